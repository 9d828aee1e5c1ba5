// The register table of the I/O page.
#include "machine/io.h"

#include "machine/apu.h"
#include "machine/machine.h"
#include "machine/ppu.h"

namespace {

bool timer_signal(uint16_t div_counter, uint8_t tac) {
    // True while the timer is enabled and the selected counter bit is set. The timer counts when
    // this falls, which is why the writes below compare before and after.
    return (tac & 4) && ((div_counter >> timer_tap(tac)) & 1);
}

uint8_t read_joypad(const Machine* m) {
    const uint8_t stored = m->s.io[kP1] & 0x30;
    uint8_t v = static_cast<uint8_t>(stored | 0xCF);
    const uint8_t keys = m->s.joypad;
    // Rows are selected by a 0 and pressed keys read as 0. With keys 0x10 and stored 0x20, the
    // result is 0xEE. If both rows are selected, their keys are merged.
    if (!(stored & 0x10)) v &= static_cast<uint8_t>(~(keys >> 4) | 0xF0);
    if (!(stored & 0x20)) v &= static_cast<uint8_t>(~(keys & 0x0F) | 0xF0);
    return v;
}

void oam_dma(Machine* m, uint8_t page) {
    // An observer replaces the copy altogether.
    if (m->dma_observer) {
        m->dma_observer(m, page, m->dma_observer_user);
        return;
    }
    uint8_t* oam = m->s.sets[m->s.write_set & 1].oam;
    // Copies in one go without charging clocks; page 0xC1 reads 0xC100 to 0xC19F.
    for (int i = 0; i < 160; i++) oam[i] = bus_read(m, static_cast<uint16_t>((page << 8) + i));
}

}  // namespace

uint8_t io_read(Machine* m, uint8_t r) {
    MachineSnapshot& s = m->s;
    switch (r) {
    case kP1: return read_joypad(m);
    case kSB: return s.io[kSB];
    // Bits that do not exist read as 1, here and in the registers below.
    case kSC: return static_cast<uint8_t>(s.io[kSC] | 0x7C);
    case kDIV: return static_cast<uint8_t>(s.div_counter >> 8);
    case kTIMA: return s.tima;
    case kTMA: return s.tma;
    case kTAC: return static_cast<uint8_t>(s.tac | 0xF8);
    case kIF: return static_cast<uint8_t>(s.if_ | 0xE0);
    case kLCDC:
    case kSTAT:
    case kLY:
    case kLYC:
    case kBCPS:
    case kBCPD:
    case kOCPS:
    case kOCPD: return ppu_read(m, r);
    case kSCY:
    case kSCX:
    case kDMA:
    case kBGP:
    case kOBP0:
    case kOBP1:
    case kWY:
    case kWX: return s.io[r];
    case kKEY1: return static_cast<uint8_t>((s.speed_shift << 7) | (s.io[kKEY1] & 1) | 0x7E);
    case kVBK: return static_cast<uint8_t>(s.vbk | 0xFE);
    case kRP: return static_cast<uint8_t>(s.io[kRP] | 0x3E);
    case kSVBK: return static_cast<uint8_t>(s.io[kSVBK] | 0xF8);
    default: break;
    }
    if (r >= 0x10 && r < 0x40) return apu_read(m, static_cast<uint16_t>(0xFF00 + r));
    return 0xFF;
}

void io_write(Machine* m, uint8_t r, uint8_t value) {
    MachineSnapshot& s = m->s;
    if (r >= 0x10 && r < 0x40) {
        apu_write(m, static_cast<uint16_t>(0xFF00 + r), value);
        return;
    }
    switch (r) {
    case kP1: s.io[kP1] = value & 0x30; return;
    case kSC:
        s.io[kSC] = value;
        // Needs both the start bit and the internal clock. 0x83 finishes after 128 clocks, 0x81
        // after 4096.
        if ((value & 0x81) == 0x81) {
            if (m->serial_observer) m->serial_observer(m, s.io[kSB], m->serial_observer_user);
            s.serial_pending = 1;
            s.serial_done = s.now + ((value & 2) ? 128 : 4096);
        }
        return;
    case kDIV:
        // Clearing the counter makes a high signal fall, which counts as a tick, so the test must
        // come first.
        if (timer_signal(s.div_counter, s.tac)) timer_tick(m);
        s.div_counter = 0;
        return;
    case kTIMA: s.tima = value; return;
    case kTMA: s.tma = value; return;
    case kTAC:
        // Disabling the timer or choosing another bit can make the signal fall too; s.tac must
        // still hold the old value here.
        if (timer_signal(s.div_counter, s.tac) && !timer_signal(s.div_counter, value)) timer_tick(m);
        s.tac = value & 7;
        return;
    case kIF: s.if_ = value & 0x1F; return;
    case kLCDC:
    case kSTAT:
    case kLY:
    case kLYC:
    case kBCPS:
    case kBCPD:
    case kOCPS:
    case kOCPD: ppu_write(m, r, value); return;
    case kDMA:
        s.io[kDMA] = value;
        oam_dma(m, value);
        return;
    case kKEY1: s.io[kKEY1] = value & 1; return;
    case kVBK:
        s.vbk = value & 1;
        ram_journal_reach(m);
        return;
    case kSVBK:
        s.io[kSVBK] = value & 7;
        // Bank 0 cannot be selected: it maps bank 1, while the register keeps the 0.
        s.wram_bank = (value & 7) != 0 ? (value & 7) : 1;
        ram_journal_reach(m);
        return;
    default: s.io[r] = value; return;
    }
}

void serial_complete(Machine* m) {
    MachineSnapshot& s = m->s;
    s.serial_pending = 0;
    s.io[kSC] &= 0x7F;
    // No partner is connected, so the byte received is all ones.
    s.io[kSB] = 0xFF;
    s.if_ |= 0x08;
}

void set_buttons(Machine* m, uint8_t state) {
    // Just new presses request the interrupt: 0x01 to 0x03 does, 0x03 to 0x01 does not. The old
    // state is needed, so it is replaced afterwards.
    if (state & ~m->s.joypad) m->s.if_ |= 0x10;
    m->s.joypad = state;
}
