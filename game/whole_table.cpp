// The whole-table view: routing of video writes, the picture layouts, the sandboxed refreshes of the
// inactive half, the OAM DMA split and the seam sprites, the scroll.
#include "game/whole_table.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "game/context.h"
#include "game/picture_sizes.h"
#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/run.h"

namespace {

// Offsets in the MachineSnapshot.
constexpr size_t kCartRamAt = offsetof(MachineSnapshot, cart_ram);
constexpr size_t kCartRamSizeAt = offsetof(MachineSnapshot, cart_ram_size);
constexpr size_t kAfterCartRam = offsetof(MachineSnapshot, reserved_a);  // 32797
constexpr size_t kWramAt = offsetof(MachineSnapshot, wram);
constexpr size_t kHramAt = offsetof(MachineSnapshot, hram);
constexpr size_t kHramBlock = 128;  // 0xFF80-0xFFFE and the reserved byte after it
constexpr size_t kSetsAt = offsetof(MachineSnapshot, sets);
constexpr size_t kAfterSets = offsetof(MachineSnapshot, reserved_c);               // 99193
// copy_state_regions copies nothing between kFullEnd and kTailAt. Those 65536 bytes inside apu
// keep their contents through every save and restore made here.
constexpr size_t kFullEnd = offsetof(MachineSnapshot, apu) + 360;                  // 99640
constexpr size_t kTailAt = offsetof(MachineSnapshot, apu) + sizeof(ApuState) - 8;  // 165176
constexpr size_t kTailSize = kSnapshotSize - kTailAt;                              // 48
static_assert(kAfterCartRam == 32797 && kAfterSets == 99193 && kFullEnd == 99640);
static_assert(kTailAt == 165176 && kTailSize == 48);
static_assert(kCartRamAt == 29);

constexpr size_t kWramSize = sizeof(MachineSnapshot::wram);
constexpr size_t kBankSize = sizeof(MachineSnapshot::wram[0]);
constexpr size_t kAfterWram = kWramAt + kWramSize;
constexpr size_t kVramBank1 = 8192;
constexpr uint16_t kSharedTilesFirst = 0x0810;  // tiles of VideoSet 0 the upper half also writes
constexpr uint16_t kSharedTilesEnd = 0x0900;
constexpr uint16_t kSecondMap = 0x1C00;  // the second tile map and its attributes
constexpr uint16_t kSecondMapSize = 0x0400;

// Game RAM, the same in both editions.
constexpr uint16_t kJobQueueAt = 0xCA00;  // one slot per job index
constexpr uint16_t kJobQueueSize = 0x0600;
constexpr uint16_t kJobRoutineLowAt = 0xCE00;  // the jobs' routines, low and high bytes
constexpr uint16_t kJobRoutineHighAt = 0xCF00;
constexpr uint16_t kPaletteBufferAt = 0xD200;
constexpr uint16_t kBankCallSavedA = 0xFF8A;  // the bank-call routine's saved A
constexpr uint16_t kScrollXAt = 0xFFA1;       // the game's own scroll, copied to the registers
constexpr uint16_t kScrollYAt = 0xFFA0;
// The ball's screen x from which the narrow table pans right.
constexpr uint8_t kPanRightFromX = 154;

uint8_t* machine_bytes(GameContext* ctx) { return reinterpret_cast<uint8_t*>(&ctx->machine.s); }

// Work-RAM offset of a game RAM address.
size_t wram_offset(uint16_t address) { return static_cast<size_t>(address - 0xC000u) & 0x1FFFu; }

const uint8_t* snapshot_wram(const uint8_t* snapshot) { return snapshot + kWramAt; }
uint8_t* snapshot_wram(uint8_t* snapshot) { return snapshot + kWramAt; }

// The address is not checked: it must be 0xFF80 or above, so 0xFFA1 gives index 0x21.
uint8_t& hram_byte(GameContext* ctx, uint16_t address) { return ctx->machine.s.hram[address - 0xFF80u]; }

// The three bytes of the job queue that stay live across refreshes.
void copy_job_bytes(GameContext* ctx, uint8_t* to_wram, const uint8_t* from_wram) {
    const GameProfile* p = ctx->profile;
    for (uint16_t a : {p->job_ctl_addr, p->job_write_addr, p->job_read_addr}) {
        to_wram[wram_offset(a)] = from_wram[wram_offset(a)];
    }
}

// The 0x600 bytes from 0xCA00 run to 0xCFFF, so the copy takes in both routine tables at 0xCE00
// and 0xCF00 along with the slots.
void copy_job_queue(GameContext* ctx, uint8_t* to_wram, const uint8_t* from_wram) {
    std::memcpy(to_wram + wram_offset(kJobQueueAt), from_wram + wram_offset(kJobQueueAt), kJobQueueSize);
    copy_job_bytes(ctx, to_wram, from_wram);
}

void fix_half_state(GameContext* ctx, uint32_t o) {
    const GameProfile* p = ctx->profile;
    if (!is_upper(ctx, o)) return;
    const int8_t table = p->stage_tables[o];
    if (table != 0 && table != 2 && table != 4) return;
    const uint8_t v = game_byte(ctx, p->half_state_src_addr);
    // A source byte of 0x80 or more leaves the state alone. Below that it replaces the state but
    // keeps a set bit 0: source 0x04 with state 0x09 gives 0x05.
    if (v < 0x80) {
        uint8_t& state = game_byte(ctx, p->half_state_addr);
        state = static_cast<uint8_t>(v | (state & 1));
    }
}

// Class-0 bytes: a change only the refresh made survives, one the live game made wins.
void merge_class_zero(GameContext* ctx, const uint8_t* refreshed, const uint8_t* before) {
    const uint8_t* map = wram_class_map(ctx->profile);
    uint8_t* live = game_wram(ctx);
    for (size_t block = 0; block < kWramClassMapSize; block += 16) {
        if (std::memcmp(refreshed + block, before + block, 16) == 0) continue;
        for (size_t i = block; i < block + 16; i++) {
            // With 5 before and 7 after the refresh, a live 5 becomes 7, but a live 6 stays 6.
            if (map[i] == 0 && refreshed[i] != before[i] && live[i] == before[i]) live[i] = refreshed[i];
        }
    }
}

// Replaces only the routine address, so the entry keeps its place and the queue's read and write
// indexes stay valid.
void set_job_noop(GameContext* ctx, uint8_t index) {
    const uint16_t noop = ctx->profile->job_noop;
    game_byte(ctx, static_cast<uint16_t>(kJobRoutineLowAt + index)) = static_cast<uint8_t>(noop);
    game_byte(ctx, static_cast<uint16_t>(kJobRoutineHighAt + index)) = static_cast<uint8_t>(noop >> 8);
}

// Qualifying sprites of the lower half for the seam: palette 7, bank 0, no vertical flip.
bool seam_sprite(const uint8_t* e) {
    if (e[0] == 0 || (e[3] != 0x17 && e[3] != 0x37)) return false;
    // Tall sprites ignore the low bit of the tile number, so it is dropped before the range test:
    // 0x2F counts as 0x2E and passes.
    const uint8_t t = e[2] & 0xFE;
    return (t >= 0x1A && t <= 0x2E) || t == 0x38;
}

// The work-RAM banks whose bits (0-7) are set, neighbouring banks in one copy each.
void copy_wram_banks(uint8_t* to_wram, const uint8_t* from_wram, uint16_t banks) {
    // For banks 0x4E this makes two copies: banks 1 to 3 together, then bank 6 alone.
    for (size_t bank = 0; bank < 8;) {
        if (!(banks & (1u << bank))) {
            bank++;
            continue;
        }
        size_t end = bank + 1;
        while (end < 8 && (banks & (1u << end))) end++;
        std::memcpy(to_wram + bank * kBankSize, from_wram + bank * kBankSize, (end - bank) * kBankSize);
        bank = end;
    }
}

}  // namespace

void copy_state(uint8_t* destination, const uint8_t* source, bool full) {
    copy_state_regions(destination, source, full, kJournalAll);
}

// The region bits choose only among cartridge RAM, work-RAM banks and video-RAM banks; the small
// fields around them are copied on every call. Without full, both VideoSets are left out whole,
// their OAM included, whatever the bits say.
void copy_state_regions(uint8_t* destination, const uint8_t* source, bool full, uint16_t regions) {
    uint32_t ram_size = 0;
    std::memcpy(&ram_size, source + kCartRamSizeAt, sizeof ram_size);
    // The size comes out of the source block itself, so it is capped before it serves as a copy
    // length.
    if (ram_size > kCartRamMax) ram_size = kCartRamMax;
    std::memcpy(destination, source, kCartRamAt);
    if (regions & kJournalCartRam) std::memcpy(destination + kCartRamAt, source + kCartRamAt, ram_size);
    if ((regions & 0xFF) == 0xFF) {
        std::memcpy(destination + kAfterCartRam, source + kAfterCartRam, kAfterWram - kAfterCartRam);
    } else {
        std::memcpy(destination + kAfterCartRam, source + kAfterCartRam, kWramAt - kAfterCartRam);
        copy_wram_banks(destination + kWramAt, source + kWramAt, regions);
    }
    if (full && (regions & kJournalVram) == kJournalVram) {
        std::memcpy(destination + kAfterWram, source + kAfterWram, kFullEnd - kAfterWram);
    } else if (full) {
        std::memcpy(destination + kAfterWram, source + kAfterWram, kSetsAt - kAfterWram);
        for (int set = 0; set < 2; set++) {
            const size_t at = kSetsAt + static_cast<size_t>(set) * sizeof(VideoSet);
            const bool b0 = regions & journal_vram_bit(set, 0);
            const bool b1 = regions & journal_vram_bit(set, 1);
            if (b0 || b1) {
                // Both banks make one copy of 16384 bytes from offset 0; bank 1 alone makes 8192
                // bytes from offset 8192.
                const size_t first = b0 ? 0 : kVramBank1;
                std::memcpy(destination + at + first, source + at + first,
                            (b1 ? 2 * kVramBank1 : kVramBank1) - first);
            }
            // The region bits say nothing about OAM and what follows it in the set, so a full copy
            // takes that part each time.
            const size_t rest = at + offsetof(VideoSet, oam);
            std::memcpy(destination + rest, source + rest, sizeof(VideoSet) - offsetof(VideoSet, oam));
        }
        std::memcpy(destination + kAfterSets, source + kAfterSets, kFullEnd - kAfterSets);
    } else {
        std::memcpy(destination + kAfterWram, source + kAfterWram, kSetsAt - kAfterWram);
        std::memcpy(destination + kAfterSets, source + kAfterSets, kFullEnd - kAfterSets);
    }
    std::memcpy(destination + kTailAt, source + kTailAt, kTailSize);
}

void save_machine(GameContext* ctx, uint8_t* buffer) {
    Machine* m = &ctx->machine;
    // Saved again before its end: a run inside the one that saved it first reuses it, and that
    // outer run's undo must find this save whole, as it always did.
    const bool reused = ram_journal_is_open(m, buffer);
    if (ctx->sandbox_full_copies || reused || !ram_journal_open(m, buffer)) {
        ram_journal_forget(m, buffer);
        copy_state(buffer, machine_bytes(ctx), true);
        return;
    }
    // Region bits 0 leave cartridge RAM, work RAM and video RAM out of the copy. The journal just
    // opened covers them, and restore_machine asks ram_journal_saved which of them the buffer
    // holds. The buffer must therefore not be read as a complete snapshot.
    copy_state_regions(buffer, machine_bytes(ctx), true, 0);
}

// Copies back only the regions the buffer holds. The journal for the buffer stays open, so the
// caller still has to call end_save when it no longer needs the save.
void restore_machine(GameContext* ctx, const uint8_t* buffer, bool full) {
    Machine* m = &ctx->machine;
    uint16_t regions = ram_journal_saved(m, buffer);
    // Without full the video RAM stays as it is now, which is how the drawing of a refresh
    // outlives the undo of its RAM changes.
    if (!full) regions = static_cast<uint16_t>(regions & ~kJournalVram);
    // The other journals keep what these regions held before.
    ram_journal_save(m, regions);
    copy_state_regions(machine_bytes(ctx), buffer, full, regions);
    ram_journal_reach(m);
}

void end_save(GameContext* ctx, const uint8_t* buffer) { ram_journal_forget(&ctx->machine, buffer); }

// lcd_hidden and the routing lie outside the copied snapshot, so they are put right by hand. The
// persisted block is not rolled back either, which lets the lost call be counted. The caller ends
// the save afterwards.
void undo_call(GameContext* ctx, const uint8_t* buffer) {
    restore_machine(ctx, buffer, true);
    ctx->machine.lcd_hidden = 0;
    ctx->persist.stat_lost_calls++;
    route_video(ctx);
}

// Derives the write routing from the set stack, the stage and whole_active. It has to run again
// after a change to any of them, because the Machine works from the results stored here.
void route_video(GameContext* ctx) {
    Machine* m = &ctx->machine;
    GamePersisted& g = ctx->persist;
    if (g.set_stack_depth < 0 || g.set_stack_depth > 16) g.set_stack_depth = 0;
    const int d = g.set_stack_depth;
    // The top of the stack wins over the stage. With an empty stack, an upper stage writes to set
    // 1 and any other to set 0.
    const int ws = d > 0 ? (g.set_stack[d - 1] & 1) : (is_upper(ctx, game_stage(ctx)) ? 1 : 0);
    m->s.write_set = ws;
    m->upper_map_set = g.whole_active ? 0 : -1;
    // The shared tiles are mirrored into set 0 only when the stage itself chose set 1. A set 1
    // that came from push_set is written without the mirror.
    m->mirror_set = (g.whole_active && d == 0 && ws == 1) ? 0 : -1;
    m->mirror_lo = kSharedTilesFirst;
    m->mirror_hi = kSharedTilesEnd;
    rebuild_pages(m);
}

void push_set(GameContext* ctx, int set) {
    GamePersisted& g = ctx->persist;
    // A full stack starts again at entry 0, so the index stays within the 16 entries.
    if (g.set_stack_depth >= 16 || g.set_stack_depth < 0) g.set_stack_depth = 0;
    g.set_stack[g.set_stack_depth++] = static_cast<uint8_t>(set);
    route_video(ctx);
}

void pop_set(GameContext* ctx) {
    if (ctx->persist.set_stack_depth > 0) ctx->persist.set_stack_depth--;
    route_video(ctx);
}

void set_picture_layout(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    if (ctx->persist.whole_active) {
        const LineRoute routes[3] = {
            {1, 0, 136, 0, kRouteNoWindow | kRouteFrameLcdc, 0},
            {0, 0, kScreenHeight, 136, kRouteClipWindow | kRouteWindowBelowParam, 134},
            {0, 143, kStatusBandRows, kWholeTableHeight - kStatusBandRows, kRouteWindowBlock, 134},
        };
        ppu_set_line_routes(m, routes, 3, ctx->narrow_table ? kNarrowTableWidth : kWholeTableWidth,
                            kWholeTableHeight);
        return;
    }
    const uint8_t stage = game_stage(ctx);
    if (in_play(ctx) && p->band_first <= stage && stage <= p->band_last) {
        const LineRoute routes[2] = {
            {0, 0, kScreenHeight, 0, kRouteWindowBelowParam, 134},
            {0, 143, kStatusBandRows, kScreenHeight, kRouteWindowBlock, 134},
        };
        ppu_set_line_routes(m, routes, 2, kScreenWidth, kScreenWithBandHeight);
        return;
    }
    const LineRoute plain = {0, 0, kScreenHeight, 0, 0, 0};
    ppu_set_line_routes(m, &plain, 1, kScreenWidth, kScreenHeight);
}

// whole_active is set first because the layout and the routing both read it. With
// other_sprites_valid cleared, split_oam_dma blanks the other half's sprites in the normal case
// until a sprite refresh has filled the table again.
void whole_table_reset(GameContext* ctx, bool active) {
    GamePersisted& g = ctx->persist;
    g.whole_active = active ? 1 : 0;
    g.set_stack_depth = 0;
    g.other_sprites_valid = 0;
    ctx->sprite_stage = 0xFFFF;
    set_picture_layout(ctx);
    route_video(ctx);
}

// Runs the game's own routines for stage o while the live game is in stage s, then takes the live
// state back. Set-up and sprite refreshes start from the RAM in snapshot, a redraw from the live
// RAM. After success the live state returns without its video memory, and selected RAM is carried
// over: the job queue, for an odd o the first 0x200 bytes, and merged class-0 bytes. After failure
// everything returns, video included.
void refresh_other_half(GameContext* ctx, const uint8_t* snapshot, uint32_t s, uint32_t o, int kind) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    uint8_t* wram = game_wram(ctx);
    uint8_t* live = ctx->live_snapshot;

    save_machine(ctx, live);
    if (kind != kRefreshRedraw) {
        // The banks a journaled snapshot did not save are still the Machine's own.
        const uint16_t banks = ram_journal_saved(m, snapshot) & 0xFF;
        // The live save has to receive these banks before the snapshot overwrites them; otherwise
        // the restore below could not bring the live RAM back.
        ram_journal_save(m, banks);
        copy_wram_banks(wram, snapshot_wram(snapshot), banks);
        std::memcpy(machine_bytes(ctx) + kHramAt, snapshot + kHramAt, kHramBlock);
        copy_job_queue(ctx, wram, snapshot_wram(live));
    }

    game_byte(ctx, p->stage_addr) = static_cast<uint8_t>(o);
    route_video(ctx);

    // Positions are relative to their half; the lower half begins 136 rows below the upper one.
    uint8_t& pos_y = game_byte(ctx, static_cast<uint16_t>(p->pos_y_addr + 1));
    // A ball at 20 in the lower half is at 156 for the upper one. One at 100 in the upper half
    // would be at -36 for the lower one, so it is hidden and its position set to 0.
    int y = pos_y + (is_upper(ctx, s) ? 0 : 136) - (is_upper(ctx, o) ? 0 : 136);
    if (y < 0 || y > 255) {
        game_byte(ctx, p->pos_shown_addr) = 0;
        y = 0;
    }
    pos_y = static_cast<uint8_t>(y);

    m->lcd_hidden = 1;
    // Stored one higher than the kind, so that 0 can mean that no refresh is running. It is
    // cleared below whether the routine succeeded or not.
    ctx->refresh_kind = kind + 1;
    bool ok;
    if (kind == kRefreshSetup) {
        for (uint16_t a : p->setup_words) {
            game_byte(ctx, a) = 0;
            game_byte(ctx, static_cast<uint16_t>(a + 1)) = 0;
        }
        game_byte(ctx, p->setup_clear_addr) = 0;
        ok = call_routine_frozen(m, p->stage_setup, true, kRoutineBudget) == 1;
    } else {
        fix_half_state(ctx, o);
        if (kind == kRefreshSprites) {
            // Zeroed first, so that the length read after the call counts only what this build
            // added.
            game_byte(ctx, p->sprite_len_addr) = 0;
            ok = call_routine_frozen(m, p->sprite_build.address, true, kRoutineBudget) == 1;
            if (ok) {
                const uint8_t len = game_byte(ctx, p->sprite_len_addr);
                const size_t n = len < 160 ? len : 160;
                // Entries past the built length stay zero, and a sprite with Y 0 is off the
                // screen. The table lies in the persisted block, so it outlives the restore below.
                std::memset(ctx->persist.other_sprites, 0, sizeof ctx->persist.other_sprites);
                std::memcpy(ctx->persist.other_sprites, wram + 0x1000, n);
                ctx->persist.other_sprites_valid = 1;
                ctx->other_sprites_stage = static_cast<uint8_t>(o);
            }
        } else {
            ok = redraw_stage(ctx);
        }
    }
    ctx->refresh_kind = 0;
    m->lcd_hidden = 0;

    if (!ok) {
        // An unfinished routine may have drawn part of the half, so this restore includes the
        // video memory.
        restore_machine(ctx, live, true);
        end_save(ctx, live);
        ctx->persist.stat_lost_calls++;
        route_video(ctx);
        return;
    }

    // Only the two banks seen at 0xC000-0xDFFF are read back below; the call buffer is scratch here.
    uint8_t* refreshed = snapshot_wram(ctx->call_snapshot);
    std::memcpy(refreshed, wram, kWramClassMapSize);
    if (kind == kRefreshSprites) {
        const size_t hs = wram_offset(p->half_state_addr);
        // fix_half_state changed this byte only for the benefit of the sprite build. Putting the
        // snapshot's value back makes it look unchanged to merge_class_zero, so the change does
        // not reach the live game.
        refreshed[hs] = snapshot_wram(snapshot)[hs];
    }
    restore_machine(ctx, live, false);

    // VideoSet 0's second tile map and shared tiles belong to the live half. A bank the live save
    // did not take was never writable during the refresh: it still holds them.
    uint8_t* set0 = machine_bytes(ctx) + kSetsAt;
    const uint8_t* live_set0 = live + kSetsAt;
    const uint16_t live_banks = ram_journal_saved(m, live);
    for (int bank : {0, 1}) {
        const uint16_t bit = journal_vram_bit(0, bank);
        if (!(live_banks & bit)) continue;
        ram_journal_save(m, bit);
        const size_t at = static_cast<size_t>(bank) * kVramBank1;
        std::memcpy(set0 + at + kSecondMap, live_set0 + at + kSecondMap, kSecondMapSize);
        if (bank == 0) {
            std::memcpy(set0 + kSharedTilesFirst, live_set0 + kSharedTilesFirst,
                        kSharedTilesEnd - kSharedTilesFirst);
        }
    }

    // Jobs queued during the refresh would vanish with the restore, so the queue as the refresh
    // left it replaces the live one.
    copy_job_queue(ctx, wram, refreshed);
    if (o & 1) {
        if (std::memcmp(wram, refreshed, 0x200) != 0) {
            std::memcpy(wram, refreshed, 0x200);
            ctx->persist.stat_low_ram_copies++;
        }
    }
    end_save(ctx, live);
    // Has to follow the restore, since it compares against live RAM. A redraw started from that
    // same RAM and has no earlier snapshot to compare with.
    if (kind != kRefreshRedraw) merge_class_zero(ctx, refreshed, snapshot_wram(snapshot));
    route_video(ctx);
}

bool redraw_stage(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    const uint8_t write_index = game_byte(ctx, p->job_write_addr);
    // The index is a byte and wraps: from 254 to a write index of 2 it visits 254, 255, 0 and 1.
    // Waiting jobs for the set about to be redrawn become no-ops, so they cannot draw over the new
    // picture later.
    for (uint8_t i = game_byte(ctx, p->job_read_addr); i != write_index; i++) {
        if (ctx->persist.job_sets[i] == m->s.write_set) set_job_noop(ctx, i);
    }

    uint8_t shared[kSharedTilesEnd - kSharedTilesFirst];
    uint8_t* tiles = m->s.sets[0].vram[0] + kSharedTilesFirst;
    std::memcpy(shared, tiles, sizeof shared);

    m->hook_skip_once = p->stage_redraw.address;
    // Noted before the call, so that run_new_jobs handles only what the redraw itself queues.
    const uint8_t e = game_byte(ctx, p->job_write_addr);
    // The bank-call routine gets the bank in A and the target address in HL, so the A of the
    // interrupted code is put away before it is overwritten.
    hram_byte(ctx, kBankCallSavedA) = m->s.a;
    m->s.a = static_cast<uint8_t>(p->stage_redraw.bank);
    m->s.h = static_cast<uint8_t>(p->stage_redraw.address >> 8);
    m->s.l = static_cast<uint8_t>(p->stage_redraw.address);
    bool ok = call_routine_frozen(m, p->bank_call, false, kRoutineBudget) == 1;
    m->hook_skip_once = -1;
    if (ok) ok = run_new_jobs(ctx, e);

    // Unchanged tiles are not written back: their bank may be one no journal has saved.
    if (std::memcmp(tiles, shared, sizeof shared) != 0) {
        ram_journal_save(m, journal_vram_bit(0, 0));
        std::memcpy(tiles, shared, sizeof shared);
    }
    return ok;
}

// Runs the jobs from first up to the write index at once, then hands the queue back with its old
// read index and control byte. Jobs that were waiting before first are not run here.
bool run_new_jobs(GameContext* ctx, uint8_t first) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    const uint8_t e = game_byte(ctx, p->job_write_addr);
    if (first == e) return true;

    uint8_t& slot_e = game_byte(ctx, static_cast<uint16_t>(kJobQueueAt + e));
    uint8_t& read_index = game_byte(ctx, p->job_read_addr);
    uint8_t& control = game_byte(ctx, p->job_ctl_addr);
    const uint8_t saved_slot = slot_e;
    const uint8_t saved_read = read_index;
    const uint8_t saved_control = control;
    const int32_t saved_depth = ctx->persist.set_stack_depth;

    // Marks exactly the new slots and puts a 0 behind them. With first 250 and e 3, slots 250 to
    // 255 and 0 to 2 get 0xFF and slot 3 gets 0 until its old value returns.
    for (uint8_t i = first; i != e; i++) game_byte(ctx, static_cast<uint16_t>(kJobQueueAt + i)) = 0xFF;
    slot_e = 0;
    read_index = first;
    const bool ok = call_routine_frozen(m, p->job_run, false, kRoutineBudget) == 1;

    // A job that broke off could leave its set on the stack. The depth goes back first, so that
    // route_video below works from the caller's set.
    ctx->persist.set_stack_depth = saved_depth;
    read_index = saved_read;
    control = saved_control;
    slot_e = saved_slot;
    // The jobs ran here, into the refreshed half; the game's own pass over them finds no-ops.
    for (uint8_t i = first; i != e; i++) set_job_noop(ctx, i);
    route_video(ctx);
    return ok;
}

// Runs the routine for the live game, then in the whole-table view once more on the other half's
// palette buffer. From the second run only that buffer is kept.
void run_both_halves(GameContext* ctx, uint16_t routine) {
    Machine* m = &ctx->machine;
    MachineSnapshot& s = m->s;
    // The first run changes the registers, and the second must start from the same inputs.
    const uint8_t regs[7] = {s.a, s.b, s.c, s.d, s.e, s.h, s.l};

    save_machine(ctx, ctx->call_snapshot);
    m->split_calls = (ctx->run_ahead_enabled && in_play(ctx)) ? 1 : 0;
    const bool first = call_routine_hooked(m, routine) == 1;
    m->split_calls = 0;
    if (!first) undo_call(ctx, ctx->call_snapshot);
    end_save(ctx, ctx->call_snapshot);
    if (!first || !ctx->persist.whole_active) return;

    // Picks the half that is not being played: area 0 while the stage is upper, area 1 otherwise.
    PaletteArea& area = ctx->persist.palette_areas[is_upper(ctx, game_stage(ctx)) ? 0 : 1];
    uint8_t* buffer = game_wram(ctx) + wram_offset(kPaletteBufferAt);
    save_machine(ctx, ctx->live_snapshot);
    std::memcpy(buffer, area.bytes, sizeof area.bytes);
    s.a = regs[0];
    s.b = regs[1];
    s.c = regs[2];
    s.d = regs[3];
    s.e = regs[4];
    s.h = regs[5];
    s.l = regs[6];
    const bool second = call_routine_frozen(m, routine, true, kRoutineBudget) == 1;
    uint8_t kept[sizeof area.bytes];
    // Copied out before the restore, which puts the live palette bytes back into this buffer. The
    // area takes the result only if the run succeeded.
    std::memcpy(kept, buffer, sizeof kept);
    restore_machine(ctx, ctx->live_snapshot, true);
    end_save(ctx, ctx->live_snapshot);
    if (second) {
        std::memcpy(area.bytes, kept, sizeof kept);
    } else {
        ctx->persist.stat_lost_calls++;
        route_video(ctx);
    }
}

// Takes the place of the plain OAM copy. Outside the whole-table view all 160 bytes go to set 0;
// inside it, the game's table and the last refreshed one are shared out between the halves by the
// stage each was built for.
void split_oam_dma(Machine* m, uint8_t page, void* user) {
    GameContext* ctx = static_cast<GameContext*>(user);
    uint8_t b[160];
    for (int i = 0; i < 160; i++) b[i] = bus_read(m, static_cast<uint16_t>((page << 8) + i));
    GamePersisted& g = ctx->persist;
    if (!g.whole_active) {
        m->extra_sprites[1].count = 0;
        std::memcpy(m->s.sets[0].oam, b, sizeof b);
        return;
    }
    const uint32_t s = game_stage(ctx);
    // The two halves of a table are stages that differ in bit 0, such as 4 and 5.
    const uint32_t o = s ^ 1;
    uint8_t* current = m->s.sets[is_upper(ctx, s) ? 1 : 0].oam;
    uint8_t* other = m->s.sets[is_upper(ctx, s) ? 0 : 1].oam;
    const uint8_t* refreshed = g.other_sprites_valid ? g.other_sprites : nullptr;
    const bool refreshed_is_current = refreshed && ctx->other_sprites_stage == s;
    const bool game_built_other = ctx->sprite_stage == o;
    const bool running = ctx->sprite_routine_running != 0;

    if (!game_built_other) {
        // The normal case: the game's table is the current half's.
        std::memcpy(current, b, sizeof b);
        if (!refreshed_is_current) {
            if (refreshed) {
                std::memcpy(other, refreshed, 160);
            } else {
                std::memset(other, 0, 160);
            }
        }
    } else if (refreshed_is_current) {
        // Around a change of half the two tables belong to swapped halves.
        std::memcpy(current, refreshed, 160);
        // While the sprite routine is still running its table may be incomplete, so the other half
        // keeps the sprites it had.
        if (!running) std::memcpy(other, b, sizeof b);
    } else if (refreshed) {
        // Neither table was built for the current half here, so its OAM is left as it was.
        std::memcpy(other, refreshed, 160);
    } else if (!running) {
        std::memcpy(other, b, sizeof b);
    }
    build_upper_sprites(ctx);
}

// Builds extra sprites for the upper picture from the part of the lower half's seam sprites that
// its top edge cuts off. The sprites are drawn into a small grid, gaps are filled, and the rows
// above the seam are cut into 8x16 tiles. It reads set 0's OAM, so split_oam_dma calls it after
// filling that.
void build_upper_sprites(GameContext* ctx) {
    Machine* m = &ctx->machine;
    ExtraSpriteList& extra = m->extra_sprites[1];
    extra.count = 0;
    // LCDC bit 2 selects 8x16 sprites, the only size this code draws. The count is already 0, so
    // leaving early also removes the previous list.
    if (!(m->s.io[kLCDC] & 0x04)) return;

    const VideoSet& lower = m->s.sets[0];
    int n = 0;
    int top = 255;
    int left = 255;
    for (int i = 0; i < 40; i++) {
        const uint8_t* e = lower.oam + 4 * i;
        if (!seam_sprite(e)) continue;
        n++;
        // OAM holds Y plus 16 and X plus 8. Grid row 0 and column 0 are the smallest screen
        // positions found, so no grid index below can be negative.
        if (e[0] - 16 < top) top = e[0] - 16;
        if (e[1] - 8 < left) left = e[1] - 8;
    }
    if (n < 6 || top < -8 || top > 8) return;

    uint8_t grid[32][48] = {};
    for (int i = 0; i < 40; i++) {
        const uint8_t* e = lower.oam + 4 * i;
        if (!seam_sprite(e)) continue;
        const uint8_t* tile = lower.vram[(e[3] >> 3) & 1] + (e[2] & 0xFE) * 16;
        const bool hflip = (e[3] & 0x20) != 0;
        for (int k = 0; k < 16; k++) {
            const int row = e[0] - 16 - top + k;
            if (row > 31) break;
            const int tr = (e[3] & 0x40) ? 15 - k : k;
            const uint8_t lo = tile[2 * tr];
            const uint8_t hi = tile[2 * tr + 1];
            for (int px = 0; px < 8; px++) {
                const int bit = hflip ? px : 7 - px;
                const uint8_t colour = static_cast<uint8_t>(((lo >> bit) & 1) | (((hi >> bit) & 1) << 1));
                const int col = e[1] - 8 - left + px;
                if (colour != 0 && col >= 0 && col < 48) grid[row][col] = colour;
            }
        }
    }

    // Close the gaps between the sprites in the lower rows so the cut-off part reads as one shape.
    for (int r = 15; r < 32; r++) {
        int l = -1;
        for (int c = 0; c < 48; c++) {
            if (grid[r][c] == 0) continue;
            if (l >= 0 && c - l > 3) {
                for (int t = 0; l + 2 + 2 * t < c; t++) {
                    // Fills every second column with the colour of the nearer edge, the left one
                    // on a tie. For pixels at 10 and 17, column 12 takes the left colour, and 14
                    // and 16 the right one.
                    const bool right = 2 + 2 * t > c - l - 2 - 2 * t;
                    grid[r][l + 2 + 2 * t] = right ? grid[r][c] : grid[r][l];
                }
            }
            l = c;
        }
    }

    int count = 0;
    for (int b = 0; 16 * b < 32 - top; b++) {
        for (int j = 0; j < 6; j++) {
            uint8_t image[32] = {};
            bool any = false;
            for (int row = 0; row < 16; row++) {
                // k is a row relative to the top of the shape, starting 32 rows above it. Rows
                // with k + top of 0 or more lie inside the lower picture and are skipped.
                const int k = 16 * b - 32 + row;
                if (k + top >= 0) continue;
                // Rows above the shape are mirrored from its lower part: k = -1 reads grid row 15
                // and k = -17 reads row 31. Anything higher falls outside the grid and stays
                // empty.
                const int r = k >= 0 ? k : 46 - 16 * b - row;
                if (r > 31) continue;
                uint8_t lo = 0;
                uint8_t hi = 0;
                for (int px = 0; px < 8; px++) {
                    const uint8_t colour = grid[r][8 * j + px];
                    lo = static_cast<uint8_t>(lo | ((colour & 1) << (7 - px)));
                    hi = static_cast<uint8_t>(hi | (((colour >> 1) & 1) << (7 - px)));
                }
                image[2 * row] = lo;
                image[2 * row + 1] = hi;
                if (lo | hi) any = true;
            }
            // Empty tiles take no entry. With top at -8 there are three strips of six, so at most
            // 18 sprites arise.
            if (!any || count >= 40) continue;
            std::memcpy(extra.tiles + 32 * count, image, sizeof image);
            uint8_t* e = extra.oam + 4 * count;
            // The upper half is 136 rows high, so the OAM value is 136 - 32 + 16 + 16 * b + top,
            // which equals this modulo 256. With b = 1 and top = 0 it is 136, covering rows 120 to
            // 135.
            e[0] = static_cast<uint8_t>(16 * b + top - 136);
            e[1] = static_cast<uint8_t>(8 * (j + 1) + left);
            e[2] = static_cast<uint8_t>(count);
            e[3] = 7;
            count++;
        }
    }
    extra.count = static_cast<uint8_t>(count);
    extra.source_set = 0;
    extra.private_tiles = 1;
}

void table_scroll(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    uint8_t h;
    if (ctx->narrow_table) {
        uint8_t x = game_byte(ctx, p->pan_addr);
        if (game_byte(ctx, p->pan_hold_addr) == 0) {
            const int step =
                game_byte(ctx, static_cast<uint16_t>(p->pos_x_addr + 1)) >= kPanRightFromX ? 2 : -2;
            const uint8_t next = static_cast<uint8_t>(x + step);
            // An even pan value moves by 2 between 0 and 32. A step up to 34 is refused, and a
            // step down from 0 wraps to 254 and fails the second test.
            if (next != 34 && next < 128) x = next;
        }
        game_byte(ctx, p->pan_addr) = x;
        h = static_cast<uint8_t>(x - game_byte(ctx, p->shake_x_addr));
    } else {
        game_byte(ctx, p->pan_addr) = 0;
        h = static_cast<uint8_t>(-game_byte(ctx, p->shake_x_addr));
    }
    // Written to the game's own copies, not to the scroll registers.
    hram_byte(ctx, kScrollXAt) = h;
    hram_byte(ctx, kScrollYAt) = static_cast<uint8_t>(-game_byte(ctx, p->shake_y_addr));
}

// h is 0 for the lower half and 1 for the upper. Entries beyond kWatchListMax are ignored, which
// keeps the writes inside the saved row.
void save_watch(GameContext* ctx, int h) {
    const WatchList& list = h ? ctx->profile->watch_upper : ctx->profile->watch_lower;
    for (int i = 0; i < list.count && i < kWatchListMax; i++) {
        ctx->persist.watch_saved[h & 1][i] = game_byte(ctx, list.addresses[i]);
    }
}
