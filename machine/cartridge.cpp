// The MBC5 controller (with the MBC1 bank-select subset), its RAM and rumble,
// and machine_load, which is also the reset.
#include <cstring>

#include "machine/apu.h"
#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/ppu.h"

// Turns writes into ROM space into bank, RAM and rumble settings, and builds a fresh machine from
// a ROM image. The settings go into the snapshot alone, so callers must bring the page tables up
// to date. RAM sizes are powers of two or 0, as the bus masks offsets with size - 1; an unknown
// code gives 0, and reads then return 0xFF.
uint32_t ram_size_for_code(uint8_t code) {
    switch (code) {
    case 1: return 2048;
    case 2: return 8192;
    case 3:
    case 4:
    case 5: return 32768;
    default: return 0;
    }
}

void cartridge_write(Machine* m, uint16_t address, uint8_t value) {
    MachineSnapshot& s = m->s;
    if (address < 0x2000) {
        s.ram_enable = (value & 0x0F) == 0x0A ? 1 : 0;
        ram_journal_reach(m);
        return;
    }
    const uint8_t type = m->rom[0x147];
    const bool mbc1 = type >= 1 && type <= 3;
    const bool rumble = type >= 0x1C && type <= 0x1E;
    if (address < 0x4000) {
        if (mbc1) {
            const uint8_t bank = value & 0x1F;
            // The test follows the mask, so writing 0x20 also selects bank 1.
            s.rom_bank = bank == 0 ? 1 : bank;
        } else if (address < 0x3000) {
            // The bank has nine bits set by two writes: 0x05 at 0x2000 and 1 at 0x3000 select
            // 0x105. Bank 0 stays selectable here.
            s.rom_bank = static_cast<uint16_t>((s.rom_bank & 0x100) | value);
        } else {
            s.rom_bank = static_cast<uint16_t>((s.rom_bank & 0xFF) | ((value & 1) << 8));
        }
        return;
    }
    if (address < 0x6000) {
        if (mbc1) {
            s.ram_bank = value & 3;
        } else if (rumble) {
            // Bit 3 drives the motor on these types, which leaves three bits for the bank.
            s.ram_bank = value & 7;
            s.rumble = (value >> 3) & 1;
        } else {
            s.ram_bank = value & 0x0F;
            s.rumble = 0;
        }
    }
    // 0x6000-0x7FFF: no banking mode.
}

uint8_t* cartridge_ram(Machine* m, uint32_t* size) {
    if (size) *size = m->s.cart_ram_size;
    return m->s.cart_ram;
}

void load_cartridge_ram(Machine* m, const uint8_t* bytes, size_t length) {
    // Input that is too long is cut; after a short one the remaining bytes keep their contents.
    const size_t n = length < m->s.cart_ram_size ? length : m->s.cart_ram_size;
    if (n > 0) std::memcpy(m->s.cart_ram, bytes, n);
}

int machine_load(Machine* m, const uint8_t* rom, size_t length, int sample_rate) {
    // Drops hooks and watches too, so they must be added after loading. It also clears
    // cache_owner, which forces the first rebuild_pages to fill its tables.
    std::memset(static_cast<void*>(m), 0, sizeof(Machine));
    m->options.run_fast = run_fast;
    m->options.apu_step_shortcut = 1;
    m->options.ssse3 = ppu_has_ssse3() ? 1 : 0;
    m->options.avx2 = ppu_has_avx2() ? 1 : 0;
    m->options.avx512 = ppu_has_avx512() ? 1 : 0;
    m->options.gfni = ppu_has_gfni() ? 1 : 0;
    if (length < 32768 || length % 16384 != 0 || length > 0xFFFFFFFFu) return -1;

    m->rom = rom;
    m->rom_size = static_cast<uint32_t>(length);
    m->bank_count = m->rom_size / 16384;
    // 64 banks give mask 63; 48 banks give 0, which selects the remainder in effective_rom_bank.
    m->bank_mask = (m->bank_count & (m->bank_count - 1)) == 0 ? m->bank_count - 1 : 0;
    m->hook_skip_once = -1;
    // One above the largest 16-bit address, so no PC matches until a stop point is set.
    m->bus.stop_pc = 0x10000;
    m->bus.stop_sp = 0x10000;

    build_flag_tables(m);

    m->upper_map_set = -1;
    m->mirror_set = -1;
    m->extra_sprites[0].source_set = -1;
    m->extra_sprites[1].source_set = -1;

    MachineSnapshot& s = m->s;
    s.cart_ram_size = ram_size_for_code(rom[0x149]);
    std::memset(s.cart_ram, 0xFF, sizeof s.cart_ram);

    // The value a Game Boy Color leaves in A at start, which games test to detect the model.
    s.a = 0x11;
    s.f = 0x80;
    s.b = 0x00;
    s.c = 0x00;
    s.d = 0xFF;
    s.e = 0x56;
    s.h = 0x00;
    s.l = 0x0D;
    s.sp = 0xFFFE;
    s.pc = 0x0100;
    s.rom_bank = 1;
    s.wram_bank = 1;
    s.io[kP1] = 0x30;
    s.io[kSC] = 0x7C;
    s.tac = 0;
    s.div_counter = 0x2678;
    s.if_ = 0x01;
    s.io[kLCDC] = 0x91;
    s.io[kBGP] = 0xFC;

    ppu_reset(m);
    apu_reset(m, sample_rate);
    return 0;
}
