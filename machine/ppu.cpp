// Display timing and the display registers.
#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/stage_clock.h"

namespace {

// Runs the display as a state machine driven by the machine clock: next_event holds the time of
// the next mode change, and ppu_catch_up steps through each one that is due, drawing a line as its
// mode 3 ends. Register writes can restart or stop that machine, and reads report its mode and
// line. Both paths share ppu_update_stat for the STAT interrupt. Display durations are shifted
// left by speed_shift, so at shift 1 a 456-clock line takes 912 clocks of machine time.
uint64_t shifted(const Machine* m, uint64_t clocks) { return clocks << m->s.speed_shift; }

}  // namespace

void ppu_update_stat(Machine* m) {
    MachineSnapshot& s = m->s;
    bool cond = false;
    if (s.io[kLCDC] & 0x80) {
        const uint8_t stat = s.io[kSTAT];
        cond = ((stat & 0x40) && s.ly == s.io[kLYC]) || ((stat & 0x08) && s.ppu_mode == 0) ||
               ((stat & 0x10) && s.ppu_mode == 1) || ((stat & 0x20) && s.ppu_mode == 2);
    }
    // stat_line remembers the last result, so a second source that becomes true while the first
    // still holds requests nothing new.
    if (cond && !s.stat_line) s.if_ |= 0x02;
    s.stat_line = cond ? 1 : 0;
}

void ppu_restart(Machine* m) {
    MachineSnapshot& s = m->s;
    ppu_build_tables();
    s.ly = 0;
    s.window_line = 0;
    s.window_reached = 0;
    s.frame_lcdc = s.io[kLCDC];
    if (s.io[kLCDC] & 0x80) {
        s.ppu_mode = 2;
        s.line_start = s.now;
        s.next_event = s.now + shifted(m, 80);
        if (s.io[kWY] == 0) s.window_reached = 1;
    } else {
        // Mode -1 means the display is off; kNever keeps ppu_catch_up from finding an event.
        s.ppu_mode = -1;
        s.next_event = kNever;
    }
    ppu_update_stat(m);
}

void ppu_reset(Machine* m) {
    MachineSnapshot& s = m->s;
    for (VideoSet& set : s.sets) {
        for (int i = 0; i < 64; i += 2) {
            // Low byte first, each pair is 0x7FFF, white in 15-bit colour.
            set.bg_palette[i] = 0xFF;
            set.bg_palette[i + 1] = 0x7F;
            set.obj_palette[i] = 0xFF;
            set.obj_palette[i + 1] = 0x7F;
        }
    }
    store_route(&s.routes[0], LineRoute{0, 0, 144, 0, 0, 0});
    s.route_count = 1;
    s.picture_width = 160;
    s.picture_height = 144;
    // Comes last because it derives mode and deadlines from LCDC and the clock already in the
    // snapshot.
    ppu_restart(m);
}

// Deadlines are counted from line_start, not from now, so a late call adds no drift. At normal
// speed, a call 500 clocks into a line still in mode 2 passes the events at 80, 252 and 456, then
// stops with the next one at 536.
void ppu_catch_up(Machine* m) {
    MachineSnapshot& s = m->s;
    while (s.now >= s.next_event) {
        switch (s.ppu_mode) {
        case 2:
            s.ppu_mode = 3;
            s.next_event = s.line_start + shifted(m, 252);
            break;
        case 3: {
            const int was = stage_switch(m, kTimedDrawing);
            // The whole line is drawn here at once, from the registers as they stand when mode 3
            // ends.
            render_scanline(m);
            stage_switch(m, was);
            s.ppu_mode = 0;
            s.next_event = s.line_start + shifted(m, 456);
            ppu_update_stat(m);
            break;
        }
        case 0:
        case 1:
            s.line_start += shifted(m, 456);
            s.ly++;
            if (s.ly == 144) {
                s.ppu_mode = 1;
                s.if_ |= 0x01;
                m->frame_complete = 1;
                s.frame_counter++;
                s.next_event = s.line_start + shifted(m, 456);
            } else if (s.ly >= 145 && s.ly <= 153) {
                s.next_event = s.line_start + shifted(m, 456);
            } else {
                if (s.ly == 154) {
                    s.ly = 0;
                    s.window_line = 0;
                    s.window_reached = 0;
                    s.frame_lcdc = s.io[kLCDC];
                }
                s.ppu_mode = 2;
                if (s.ly == s.io[kWY]) s.window_reached = 1;
                s.next_event = s.line_start + shifted(m, 80);
            }
            ppu_update_stat(m);
            break;
        default:
            s.next_event = kNever;
            return;
        }
    }
}

uint8_t ppu_read(Machine* m, uint8_t r) {
    MachineSnapshot& s = m->s;
    const bool visible = (s.io[kLCDC] & 0x80) && !m->lcd_hidden;
    switch (r) {
    case kLCDC: return m->lcd_hidden ? (s.io[kLCDC] & 0x7F) : s.io[kLCDC];
    case kSTAT: {
        uint8_t v = static_cast<uint8_t>((s.io[kSTAT] & 0xF8) | 0x80);
        if (m->synthetic_status_depth > 0) {
            // Time stands still: make polling loops progress through the modes and lines.
            m->synthetic_phase = static_cast<uint8_t>((m->synthetic_phase + 1) % 3);
            // The line moves on every third read: from phase 0, successive reads give modes 3, 0,
            // then 2 on the next line.
            if (m->synthetic_phase == 0) m->synthetic_ly = static_cast<uint8_t>((m->synthetic_ly + 1) % 154);
            if (m->synthetic_ly == s.io[kLYC]) v |= 0x04;
            static constexpr uint8_t kPhaseMode[3] = {2, 3, 0};
            v |= m->synthetic_ly >= 144 ? 1 : kPhaseMode[m->synthetic_phase];
        } else if (visible) {
            if (s.ly == s.io[kLYC]) v |= 0x04;
            v |= static_cast<uint8_t>(s.ppu_mode & 3);
        }
        return v;
    }
    case kLY:
        if (m->synthetic_status_depth > 0) {
            m->synthetic_ly = static_cast<uint8_t>((m->synthetic_ly + 1) % 154);
            return m->synthetic_ly;
        }
        return visible ? s.ly : 0;
    case kLYC: return s.io[kLYC];
    case kBCPS: return static_cast<uint8_t>(s.bcps | 0x40);
    case kOCPS: return static_cast<uint8_t>(s.ocps | 0x40);
    // Reading palette data leaves the index where it is; only writes advance it.
    case kBCPD: return s.sets[s.write_set & 1].bg_palette[s.bcps & 0x3F];
    case kOCPD: return s.sets[s.write_set & 1].obj_palette[s.ocps & 0x3F];
    default: return s.io[r];
    }
}

void ppu_write(Machine* m, uint8_t r, uint8_t value) {
    MachineSnapshot& s = m->s;
    switch (r) {
    case kLCDC: {
        const uint8_t old = s.io[kLCDC];
        s.io[kLCDC] = value;
        if ((old & 0x80) && !(value & 0x80)) {
            s.ppu_mode = -1;
            s.ly = 0;
            s.next_event = kNever;
            // Dropping the remembered level lets the first condition met after switching on again
            // request an interrupt.
            s.stat_line = 0;
        } else if (!(old & 0x80) && (value & 0x80)) {
            ppu_restart(m);
        }
        return;
    }
    case kSTAT:
        // Only the four interrupt enables are stored; mode and the LY match are worked out on each
        // read.
        s.io[kSTAT] = value & 0x78;
        ppu_update_stat(m);
        return;
    case kLY: return;
    case kLYC:
        s.io[kLYC] = value;
        ppu_update_stat(m);
        return;
    case kBCPS: s.bcps = value & 0xBF; return;
    case kOCPS: s.ocps = value & 0xBF; return;
    case kBCPD:
        s.sets[s.write_set & 1].bg_palette[s.bcps & 0x3F] = value;
        // The index wraps inside the 64 bytes and keeps its auto-increment bit: 0xBF becomes 0x80.
        if (s.bcps & 0x80) s.bcps = static_cast<uint8_t>(((s.bcps + 1) & 0x3F) | 0x80);
        return;
    case kOCPD:
        s.sets[s.write_set & 1].obj_palette[s.ocps & 0x3F] = value;
        if (s.ocps & 0x80) s.ocps = static_cast<uint8_t>(((s.ocps + 1) & 0x3F) | 0x80);
        return;
    default: s.io[r] = value; return;
    }
}
