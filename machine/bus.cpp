// Address decoding, page tables, machine time and snapshots.
#include <cstring>

#include "machine/apu.h"
#include "machine/io.h"
#include "machine/machine.h"
#include "machine/ppu.h"

namespace {

// Page pointers are pre-biased so that page[a] is the byte for address a. The
// arithmetic is done on integers: the biased pointer itself points outside its
// buffer and is only ever indexed back into it.
template <typename T>
T* biased(T* base, uint32_t first_address) {
    // Unsigned subtraction may wrap, and adding the address undoes it: work RAM biased by 0xC000
    // and indexed with 0xC123 gives byte 0x123 of the buffer.
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) - first_address);
}

// The masks keep the indices in range but hide a "no set" value: -1 & 1 is 1, so a caller must
// test for a negative set before it comes here.
uint8_t* vram_of(Machine* m, int set, int bank) {
    return m->s.sets[set & 1].vram[bank & 1];
}

// Gives -1, no mirroring, once the synthetic status depth passes its limit. vram_route_write tests
// the same condition by itself, so the two must change together.
int effective_mirror_set(const Machine* m) {
    return m->synthetic_status_depth > m->mirror_depth_limit ? -1 : m->mirror_set;
}

}  // namespace

// bank_mask is nonzero only for a power-of-two bank count, where the AND equals the remainder.
// Bank 70 becomes 70 & 63 = 6 with 64 banks, and 70 % 48 = 22 with 48 banks. The zero test keeps
// the division from failing before a ROM is loaded.
uint32_t effective_rom_bank(const Machine* m) {
    if (m->bank_mask != 0) return m->s.rom_bank & m->bank_mask;
    if (m->bank_count == 0) return 0;
    return m->s.rom_bank % m->bank_count;
}

// Remakes the fetch pages of the read pages that changed since they were made.
void sync_code_pages(Machine* m, int first, int end) {
    Bus& bus = m->bus;
    for (int g = first; g < end; g++) {
        const uint8_t* page = bus.read_pages[g];
        // One read page covers 4096 bytes and so 64 fetch pages of 64 bytes. Only a changed
        // pointer is noticed here; a changed hook or stop flag under the same pointer needs
        // refresh_code_page.
        if (page == bus.code_sources[g]) continue;
        bus.code_sources[g] = page;
        for (int i = g * 64; i < g * 64 + 64; i++) bus.code_pages[i] = m->flagged_pages[i] ? nullptr : page;
    }
}

void repoint_rom_pages(Machine* m) {
    // Bank 3 starts at ROM offset 0xC000, and the bias makes address 0x4000 land on it. All four
    // pages share one pointer because the bank is contiguous.
    const uint8_t* page = biased(m->rom + size_t{effective_rom_bank(m)} * 16384, 0x4000);
    for (int i = 4; i < 8; i++) m->bus.read_pages[i] = page;
    sync_code_pages(m, 4, 8);
}

void refresh_code_page(Machine* m, uint16_t address) {
    const int p = address >> 6;
    uint8_t any = 0;
    // All 64 addresses are scanned again, so clearing one flag cannot unflag a page that holds
    // another. The address_flags entry must be updated before this runs. A null fetch page makes
    // the fast dispatch test the flags of each address.
    for (int i = 0; i < 64; i++) any |= m->address_flags[p * 64 + i] & (kAddrHook | kAddrStop);
    m->flagged_pages[p] = any;
    Bus& bus = m->bus;
    bus.code_pages[p] = any ? nullptr : bus.code_sources[p >> 6];
}

void vram_route_write(Machine* m, uint16_t address, uint8_t value) {
    const uint32_t o = address & 0x1FFFu;
    const int b = m->s.vbk & 1;
    // Writes from 0x9C00 up can be diverted to another set; bus_read does not follow this and
    // takes write_set for the whole of video RAM.
    const int t = (address >= 0x9C00 && m->upper_map_set >= 0) ? m->upper_map_set : m->s.write_set;
    vram_of(m, t, b)[o] = value;
    // The mirror bounds are offsets from 0x8000, with mirror_hi itself excluded. A mirror equal to
    // the target is skipped, as the byte is already there.
    if (m->mirror_set >= 0 && m->mirror_set != t &&
        m->synthetic_status_depth <= m->mirror_depth_limit && m->mirror_lo <= o && o < m->mirror_hi) {
        vram_of(m, m->mirror_set, b)[o] = value;
    }
}

uint8_t bus_read(Machine* m, uint16_t address) {
    MachineSnapshot& s = m->s;
    if (address < 0x4000) return m->rom[address];
    if (address < 0x8000) {
        return m->rom[size_t{effective_rom_bank(m)} * 16384 + (address & 0x3FFFu)];
    }
    if (address < 0xA000) return vram_of(m, s.write_set, s.vbk)[address & 0x1FFF];
    if (address < 0xC000) {
        if (s.ram_enable == 1 && s.cart_ram_size != 0) {
            // Masking with size - 1 needs a power-of-two size, which ram_size_for_code provides.
            // With 32768 bytes, bank 5 gives 0xA000 & 0x7FFF = 0x2000, the start of bank 1; with
            // 2048 bytes, 0xA900 reads byte 0x100.
            const uint32_t i = ((uint32_t{s.ram_bank} << 13) | (address & 0x1FFFu)) & (s.cart_ram_size - 1);
            return s.cart_ram[i];
        }
        return 0xFF;
    }
    if (address < 0xD000) return s.wram[0][address & 0xFFF];
    if (address < 0xE000) return s.wram[s.wram_bank & 7][address & 0xFFF];
    // From 0xE000 to 0xFDFF the work RAM at 0xC000-0xDDFF appears again, so the same masks apply.
    if (address < 0xF000) return s.wram[0][address & 0xFFF];
    if (address < 0xFE00) return s.wram[s.wram_bank & 7][address & 0xFFF];
    if (address < 0xFEA0) return s.sets[s.write_set & 1].oam[address - 0xFE00];
    if (address < 0xFF00) return 0;
    if (address < 0xFF80) return io_read(m, static_cast<uint8_t>(address & 0x7F));
    if (address < 0xFFFF) return s.hram[address - 0xFF80];
    return s.ie;
}

void bus_write(Machine* m, uint16_t address, uint8_t value) {
    MachineSnapshot& s = m->s;
    if (address < 0x8000) {
        // Changes the bank number in the snapshot but not the page pointers; slow_write calls
        // rebuild_pages afterwards, or repoint_rom_pages for an inline bank switch.
        cartridge_write(m, address, value);
        return;
    }
    if (address < 0xA000) {
        vram_route_write(m, address, value);
        return;
    }
    if (address < 0xC000) {
        if (s.ram_enable == 1 && s.cart_ram_size != 0) {
            const uint32_t i = ((uint32_t{s.ram_bank} << 13) | (address & 0x1FFFu)) & (s.cart_ram_size - 1);
            s.cart_ram[i] = value;
        }
        return;
    }
    if (address < 0xE000) {
        if (address < 0xD000) {
            s.wram[0][address & 0xFFF] = value;
        } else {
            s.wram[s.wram_bank & 7][address & 0xFFF] = value;
        }
        // Routines run after the store, so they find the new value in memory. Two watches on one
        // address both run, in the order they were added. Writes through the echo at 0xE000 do not
        // come here.
        for (int i = 0; i < m->watch_count; i++) {
            if (m->watch_address[i] == address) {
                m->watch_routine[i](m, address, value, m->watch_user[i]);
            }
        }
        return;
    }
    if (address < 0xF000) {
        s.wram[0][address & 0xFFF] = value;
        return;
    }
    if (address < 0xFE00) {
        s.wram[s.wram_bank & 7][address & 0xFFF] = value;
        return;
    }
    if (address < 0xFEA0) {
        s.sets[s.write_set & 1].oam[address - 0xFE00] = value;
        return;
    }
    if (address < 0xFF00) return;
    if (address < 0xFF80) {
        io_write(m, static_cast<uint8_t>(address & 0x7F), value);
        return;
    }
    if (address < 0xFFFF) {
        s.hram[address - 0xFF80] = value;
        return;
    }
    s.ie = value;
}

// ROM pages are renewed on each call, which is why rom_bank is missing from the key below. The
// other tables are remade only when the key or the owner differs, and the deadline is recomputed
// in either case.
void rebuild_pages(Machine* m) {
    MachineSnapshot& s = m->s;
    Bus& bus = m->bus;

    repoint_rom_pages(m);

    const int em = effective_mirror_set(m);
    // Whatever the cached tables depend on must have its own bits here, or a change would leave
    // stale pointers. Sets are stored plus one so that -1 packs as 0. The mirror bounds get 14
    // bits because an end of 0x2000 does not fit in 13.
    const uint64_t key = (uint64_t(m->watch_count) & 0xF) | (uint64_t(m->mirror_set + 1) & 0x3) << 4 |
                         (uint64_t(s.wram_bank) & 0x7) << 6 | (uint64_t(m->mirror_hi) & 0x3FFF) << 9 |
                         (uint64_t(m->mirror_lo) & 0x3FFF) << 23 | (uint64_t(em + 1) & 0x3) << 37 |
                         (uint64_t(m->upper_map_set + 1) & 0x3) << 39 | (uint64_t(s.vbk) & 1) << 41 |
                         (uint64_t(s.write_set) & 1) << 42;
    if (key != bus.cache_key || bus.cache_owner != m) {
        const int ws = s.write_set & 1;
        const int vbk = s.vbk & 1;
        const int high_set = m->upper_map_set >= 0 ? (m->upper_map_set & 1) : ws;
        uint8_t* vram_low = biased(vram_of(m, ws, vbk), 0x8000);
        uint8_t* vram_high = biased(vram_of(m, high_set, vbk), 0x8000);
        uint8_t* wram0 = s.wram[0];
        uint8_t* wramn = s.wram[s.wram_bank & 7];

        for (int i = 0; i < 4; i++) bus.read_pages[i] = biased(m->rom, 0);
        bus.read_pages[0x8] = bus.read_pages[0x9] = vram_low;
        // Left null because cartridge RAM depends on its enable flag, bank and size, which
        // bus_read checks on each access.
        bus.read_pages[0xA] = bus.read_pages[0xB] = nullptr;
        bus.read_pages[0xC] = biased(wram0, 0xC000);
        bus.read_pages[0xD] = biased(wramn, 0xD000);
        bus.read_pages[0xE] = biased(wram0, 0xE000);
        // This page mixes echo RAM, OAM, registers and high RAM, so no single pointer can serve
        // it.
        bus.read_pages[0xF] = nullptr;

        for (int i = 0; i < 8; i++) bus.write_pages[i] = nullptr;
        const bool plain_vram = m->upper_map_set == -1 && m->mirror_set == -1;
        bus.write_pages[0x8] = bus.write_pages[0x9] = plain_vram ? vram_low : nullptr;
        bus.write_pages[0xA] = bus.write_pages[0xB] = nullptr;
        bus.write_pages[0xC] = biased(wram0, 0xC000);
        bus.write_pages[0xD] = biased(wramn, 0xD000);
        bus.write_pages[0xE] = biased(wram0, 0xE000);
        bus.write_pages[0xF] = nullptr;

        bus.oam = s.sets[ws].oam;
        bus.oam_biased = biased(bus.oam, 0xFE00);
        bus.hram_base = biased(s.hram, 0xFF80);
        bus.watch_table = m->watch_count > 0 ? m->watch_flags : nullptr;
        bus.address_flags = m->address_flags;
        bus.vram_write_low = vram_low;
        bus.vram_write_high = vram_high;
        // Null also when the mirror is the set already written, which saves a second store of the
        // same byte.
        bus.mirror_write_low = (em < 0 || em == ws) ? nullptr : biased(vram_of(m, em, vbk), 0x8000);
        bus.mirror_write_high =
            (em < 0 || em == high_set) ? nullptr : biased(vram_of(m, em, vbk), 0x8000);
        bus.mirror_first = uint32_t{m->mirror_lo} + 0x8000;
        bus.mirror_end = uint32_t{m->mirror_hi} + 0x8000;
        // Lets slow_write handle 0x2000-0x3FFF with a bank change and new ROM pages alone, without
        // a full rebuild.
        bus.inline_rom_bank = (m->bank_mask != 0 && !(m->rom[0x147] >= 1 && m->rom[0x147] <= 3)) ? 1 : 0;

        for (int i = 0; i < 256; i++) bus.fine_write_pages[i] = bus.write_pages[i >> 4];
        for (uint32_t i = 0x80; i < 0xA0; i++) {
            const bool high = i >= 0x9C;
            uint8_t* mirror = high ? bus.mirror_write_high : bus.mirror_write_low;
            const uint32_t first = i << 8;
            // Only the 256-byte pages the mirror touches lose their direct pointer. With mirror_lo
            // 0x1800 and mirror_hi 0x1C00, pages 0x98 to 0x9B go to slow_write and the rest of
            // video RAM is still written directly.
            const bool overlaps = first < bus.mirror_end && bus.mirror_first < first + 256;
            bus.fine_write_pages[i] = (mirror != nullptr && overlaps) ? nullptr : (high ? vram_high : vram_low);
        }
        for (int i = 0; i < m->watch_count; i++) {
            const uint16_t a = m->watch_address[i];
            // The whole 256-byte page turns slow for one watched address; slow_write then uses
            // watch_table to store its unwatched bytes directly.
            if (a >= 0xC000 && a < 0xE000) bus.fine_write_pages[a >> 8] = nullptr;
        }

        bus.cache_key = key;
        bus.cache_owner = m;
        sync_code_pages(m, 0, 16);
    }
    update_deadline(m);
}

int timer_tap(uint8_t tac) {
    // The divider bit whose fall steps TIMA. A tap of 9 gives a tick each 2 << 9 = 1024 clocks,
    // and taps 3, 5 and 7 give 16, 64 and 256.
    static constexpr int kTaps[4] = {9, 3, 5, 7};
    return kTaps[tac & 3];
}

void timer_tick(Machine* m) {
    if (m->s.tima == 0xFF) {
        m->s.tima = m->s.tma;
        m->s.if_ |= 0x04;
    } else {
        m->s.tima++;
    }
}

void timer_run(Machine* m, uint32_t counter, uint64_t clocks) {
    MachineSnapshot& s = m->s;
    const int k = timer_tap(s.tac) + 1;
    // Counts the falls of the tapped bit, so counter must be the divider before the clocks are
    // added. With k = 4, counter 10 and 30 clocks, (40 >> 4) - (10 >> 4) gives 2 ticks.
    uint64_t ticks = ((uint64_t{counter} + clocks) >> k) - (uint64_t{counter} >> k);
    // One pass for each overflow: the same TIMA and IF as that many timer_tick calls.
    while (ticks > 0) {
        // Ticks up to and including the overflow. From TIMA 0xFE with TMA 0xF0, 5 ticks use 2 to
        // overflow and the other 3 leave 0xF3. Room is at least 1, so the loop ends even with TMA
        // 0xFF.
        const uint64_t room = 0x100u - s.tima;
        if (ticks < room) {
            s.tima = static_cast<uint8_t>(s.tima + ticks);
            return;
        }
        ticks -= room;
        s.tima = s.tma;
        s.if_ |= 0x04;
    }
}

void update_deadline(Machine* m) {
    MachineSnapshot& s = m->s;
    Bus& bus = m->bus;
    const uint64_t now = s.now;
    if (m->synthetic_status_depth > 0) {
        bus.event_deadline = kNever;
    } else {
        uint64_t d = s.next_event;
        if (s.serial_pending && s.serial_done < d) d = s.serial_done;
        if (s.tac & 4) {
            // The tick that overflows TIMA; the ones before it change nothing but TIMA.
            const uint32_t period = 2u << timer_tap(s.tac);
            // Clocks to the next tick, then one period for each tick still needed. With divider
            // 10, period 16 and TIMA 0xFE that is 6 + 16 = 22 clocks.
            const uint64_t t = now + (period - (s.div_counter & (period - 1))) + uint64_t{0xFFu - s.tima} * period;
            if (t < d) d = t;
        }
        bus.event_deadline = d;
    }
    // An instruction that starts below this margin ends before the deadline even if it takes 24
    // clocks. The clamp keeps an early deadline from wrapping to a huge value.
    bus.deadline_margin = bus.event_deadline > 24 ? bus.event_deadline - 24 : 0;
    bus.frozen = m->synthetic_status_depth != 0 ? 1 : 0;

    const uint8_t lcdc = s.io[kLCDC];
    uint8_t status = 0;
    if ((lcdc & 0x80) && !m->lcd_hidden) {
        bus.cached_ly = s.ly;
        status = static_cast<uint8_t>((s.ly == s.io[kLYC] ? 0x04 : 0) | (s.ppu_mode & 3));
    } else {
        bus.cached_ly = 0;
    }
    bus.cached_stat = static_cast<uint8_t>((s.io[kSTAT] & 0xF8) | status | 0x80);

    // A screen that is off completes no frame, so a frame run is ended after one frame's length:
    // 70224 clocks, or 140448 at double speed.
    bus.lcd_off_frame_end =
        (bus.run_mode == 0 && !(lcdc & 0x80)) ? bus.run_start + (uint64_t{70224} << s.speed_shift) : kNever;

    const bool precise = s.halted || s.ei_pending || s.halt_repeat ||
                         (s.ime == 1 && (s.ie & s.if_ & 0x1F) != 0 && m->synthetic_status_depth == 0) ||
                         (bus.run_mode == 0 && (m->frame_complete || m->synthetic_status_depth > 0));
    if (precise) {
        bus.needs_precise = 1;
        // With a limit of 0 the first comparison in the fast dispatch fails, which leads to the
        // check that hands over to the precise interpreter.
        bus.fast_limit = 0;
    } else {
        bus.needs_precise = 0;
        bus.fast_limit = bus.deadline_margin < bus.lcd_off_frame_end ? bus.deadline_margin : bus.lcd_off_frame_end;
    }
}

void advance(Machine* m, uint32_t clocks) {
    if (m->synthetic_status_depth > 0) return;
    MachineSnapshot& s = m->s;
    // Time moves first so that both tests below see the new clock. event_deadline is not renewed
    // here; the fast interpreter's event calls update_deadline right after.
    move_time(m, s.now + clocks);
    if (s.now >= s.next_event) ppu_catch_up(m);
    if (s.serial_pending && s.now >= s.serial_done) serial_complete(m);
}

void speed_switch(Machine* m) {
    MachineSnapshot& s = m->s;
    const int sh = s.speed_shift;
    // Keeps a duration the same in real time: 100 clocks become 200 on entering double speed, and
    // 200 become 100 on leaving it.
    auto reexpress = [sh](uint64_t duration) { return (duration >> sh) << (1 - sh); };
    const uint64_t now = s.now;

    // Must come before the epoch and speed_shift change, while the clocks already passed still
    // match the old speed.
    apu_catch_up(m);
    if (s.next_event != kNever) {
        const uint64_t remaining = s.next_event > now ? s.next_event - now : 0;
        s.next_event = now + reexpress(remaining);
        const uint64_t elapsed = s.line_start < now ? now - s.line_start : 0;
        const uint64_t back = reexpress(elapsed);
        // Clamped because doubling the elapsed part early in a run could reach back before time 0.
        s.line_start = back > now ? 0 : now - back;
    }
    if (s.serial_pending && s.serial_done > now) {
        s.serial_done = now + reexpress(s.serial_done - now);
    }
    s.io[kKEY1] &= static_cast<uint8_t>(~1u);
    // The sound unit's clock runs at normal speed whatever the CPU does.
    s.sound_epoch_time += (now - s.sound_epoch_now) >> sh;
    s.sound_epoch_now = now;
    // The deadline and the end of a frame with the screen off depend on what changed here, so
    // stop_effect follows with rebuild_pages.
    s.speed_shift = static_cast<uint8_t>(1 - sh);
}

void snapshot_save(const Machine* m, uint8_t* destination) {
    std::memcpy(destination, &m->s, kSnapshotSize);
}

int snapshot_load(Machine* m, const uint8_t* source, size_t length) {
    // A wrong length leaves the machine untouched. A successful load replaces only the snapshot,
    // so rebuild_pages must run before the page tables and deadlines in Bus match it.
    if (length != kSnapshotSize) return -1;
    std::memcpy(&m->s, source, kSnapshotSize);
    return 0;
}

int add_hook(Machine* m, int bank, uint16_t address, HookFn routine, void* user) {
    if (m->hook_count >= kMaxHooks || address >= 0x8000) return -1;
    HookEntry& h = m->hooks[m->hook_count++];
    // The flag table has no bank: a hook at 0x4100 for bank 3 makes run_fast hand over at 0x4100
    // in each bank. Below 0x4000 the bank given is ignored.
    h.bank = address < 0x4000 ? -1 : bank;
    h.address = address;
    h.routine = routine;
    h.user = user;
    m->address_flags[address] |= kAddrHook;
    refresh_code_page(m, address);
    return 0;
}

int add_write_watch(Machine* m, uint16_t address, WatchFn routine, void* user) {
    if (m->watch_count >= kMaxWatches) return -1;
    const int i = m->watch_count++;
    m->watch_address[i] = address;
    m->watch_routine[i] = routine;
    m->watch_user[i] = user;
    // Only work RAM addresses get a flag. The page tables follow at the next rebuild_pages, which
    // sees the new watch_count in its key.
    if (address >= 0xC000 && address < 0xE000) m->watch_flags[address & 0x1FFF] = 1;
    return 0;
}

void build_flag_tables(Machine* m) {
    Bus& bus = m->bus;
    for (int i = 0; i < 256; i++) {
        // Index layout of the x86-64 low flags byte: carry bit 0, half carry bit 4, zero bit 6.
        const uint8_t arith = static_cast<uint8_t>(((i & 0x40) ? 0x80 : 0) | ((i & 0x10) ? 0x20 : 0) |
                                                   ((i & 0x01) ? 0x10 : 0));
        // Adding 1 to 0xFF gives index 0x51, carry, half carry and zero, and this table turns it
        // into F = 0xB0. Subtraction uses the same bits plus N.
        bus.flag_tables[kFlagsAdd][i] = arith;
        bus.flag_tables[kFlagsSub][i] = static_cast<uint8_t>(arith | 0x40);
        // Indexed by the result, not by host flags: a low nibble of 0 after INC, or of 0x0F after
        // DEC, means bit 4 was carried into or borrowed from. C is absent because inc8 and dec8
        // keep the old one.
        bus.flag_tables[kFlagsInc][i] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | ((i & 0x0F) == 0 ? 0x20 : 0));
        bus.flag_tables[kFlagsDec][i] =
            static_cast<uint8_t>(0x40 | (i == 0 ? 0x80 : 0) | ((i & 0x0F) == 0x0F ? 0x20 : 0));
        bus.flag_tables[kFlagsZero][i] = i == 0 ? 0x80 : 0;
        bus.flag_tables[kFlagsAnd][i] = static_cast<uint8_t>(0x20 | (i == 0 ? 0x80 : 0));
    }
    bus.flag_tables_built = 1;
}
