/*
 * Opens a game on the emulated machine, steps it a frame at a time and picks which finished
 * pictures the host gets to see. Opening clears the context, allocates its buffers, loads the ROM
 * and installs the hooks; game_close undoes the allocations. A frame step runs the machine, then
 * the optional run-ahead, the queued effect calls and the whole-table upkeep, then counts the
 * frame and publishes its picture. These steps share the GameContext: its persist part holds the
 * frame counter that effect stamps are measured against, and its hold fields carry the publishing
 * decision from one frame to the next. The remaining functions are queries and settings over the
 * same context.
 */
#include "game/context.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "game/hooks.h"
#include "game/picture_scan.h"
#include "game/picture_sizes.h"
#include "game/sha1.h"
#include "game/whole_table.h"
#include "machine/apu.h"
#include "machine/io.h"
#include "machine/run.h"
#include "machine/stage_clock.h"

namespace {

// High RAM of the game, the same in both editions: bit 7 is set while the ball is in play.
constexpr uint16_t kPlayFlagsAt = 0xFFA6;
// The cut-off of the sound's high-pass filter in play, in Hz.
constexpr double kPlayHighPassHz = 200.0;

// Clears the pointers without freeing them, so a context that already owns buffers must go through
// game_close before it is opened again.
void reset_context(GameContext* ctx) {
    std::memset(static_cast<void*>(ctx), 0, sizeof(GameContext));
    // The two "none" markers that are not zero.
    ctx->watch_seen_half = -1;
    ctx->sprite_stage = 0xFFFF;
}

void set_error(GameContext* ctx, const char* text) {
    std::snprintf(ctx->error_text, sizeof ctx->error_text, "%s", text);
}

uint8_t* allocate_snapshot() { return static_cast<uint8_t*>(std::calloc(1, kSnapshotSize)); }

// Returns 0, or -1 with the reason in error_text. A failure leaves the buffers allocated so far in
// the context, so the caller still has to call game_close after -1.
int set_up(GameContext* ctx, const GameProfile* profile, const uint8_t* image, size_t size, int sample_rate) {
    // Only the pointer is kept, so the profile must outlive the context.
    ctx->profile = profile;
    wram_class_map(profile);  // built now so that no frame pays for it

    ctx->hook_snapshot = allocate_snapshot();
    ctx->live_snapshot = allocate_snapshot();
    ctx->call_snapshot = allocate_snapshot();
    ctx->setup_snapshot = allocate_snapshot();
    ctx->published_picture = static_cast<uint32_t*>(std::calloc(1, kPublishedPictureBytes));
    if (!ctx->hook_snapshot || !ctx->live_snapshot || !ctx->call_snapshot || !ctx->setup_snapshot ||
        !ctx->published_picture) {
        set_error(ctx, "memoire insuffisante");
        return -1;
    }

    if (machine_load(&ctx->machine, image, size, sample_rate) != 0) {
        set_error(ctx, "ROM invalide");
        return -1;
    }

    std::memcpy(ctx->persist.marker, "4KZG", 4);

    // From here on nothing can fail.
    install_hooks(ctx);
    set_picture_layout(ctx);
    route_video(ctx);
    return 0;
}

}  // namespace

int game_open(GameContext* ctx, const uint8_t* image, size_t size, int sample_rate) {
    reset_context(ctx);
    // A SHA-1 in hexadecimal is 40 characters, plus the terminator.
    char digest[41];
    const GameProfile* profile = game_identify(image, size, digest);
    if (!profile) {
        // A placeholder digest is no use to anyone comparing their file: such an edition is named
        // as one this build cannot recognise.
        const GameProfile& us = kGameProfiles[0];
        const GameProfile& tenvale = kGameProfiles[1];
        if (profile_digest_known(&tenvale)) {
            std::snprintf(ctx->error_text, sizeof ctx->error_text,
                          "ROM not recognised (SHA-1 %s): %s (SHA-1 %s), or %s (SHA-1 %s).", digest,
                          edition_name(us.edition), us.sha1, edition_name(tenvale.edition), tenvale.sha1);
        } else {
            std::snprintf(ctx->error_text, sizeof ctx->error_text,
                          "ROM not recognised (SHA-1 %s): %s (SHA-1 %s) is expected. %s: not recognisable "
                          "by this build.",
                          digest, edition_name(us.edition), us.sha1, edition_name(tenvale.edition));
        }
        return -1;
    }
    return set_up(ctx, profile, image, size, sample_rate);
}

// Skips the digest check, so an image that game_identify would not know can be opened with a
// profile the caller vouches for.
int game_open_with_profile(GameContext* ctx, const GameProfile* profile, const uint8_t* image, size_t size,
                           int sample_rate) {
    reset_context(ctx);
    return set_up(ctx, profile, image, size, sample_rate);
}

// Frees what the context owns, not the context itself. The pointers are cleared so that a later
// free of them does nothing, and with the hold off game_picture goes back to the machine's own
// picture.
void game_close(GameContext* ctx) {
    ram_journal_close_all(&ctx->machine);
    std::free(ctx->hook_snapshot);
    std::free(ctx->live_snapshot);
    std::free(ctx->call_snapshot);
    std::free(ctx->setup_snapshot);
    std::free(ctx->published_picture);
    ctx->hook_snapshot = nullptr;
    ctx->live_snapshot = nullptr;
    ctx->call_snapshot = nullptr;
    ctx->setup_snapshot = nullptr;
    ctx->published_picture = nullptr;
    ctx->picture_hold = 0;
}

// --- The frame step ---

namespace {

constexpr int64_t kSliceSteps = 512;
// Checked between slices, so the real ceiling is the next multiple of 512: 78 slices give 39936
// steps, and a 79th brings the total to 40448.
constexpr int64_t kRunAheadSteps = 40000;
constexpr uint8_t kDefaultKeys[14] = {0x01, 0x00, 0x20, 0x00, 0x01, 0x00, 0x80,
                                      0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0x00};

// The game's delay loops: running them ahead would only burn the slices.
struct DelayLoop {
    // How many of the bytes count; the rest of a shorter pattern is zero filling and is not
    // compared.
    uint8_t length;
    uint8_t bytes[8];
};
constexpr DelayLoop kDelayLoops[3] = {
    {5, {0x0B, 0x78, 0xB1, 0x20, 0xFB}},                    // dec bc; ld a,b; or c; jr nz
    {5, {0x1B, 0x7A, 0xB3, 0x20, 0xFB}},                    // dec de; ld a,d; or e; jr nz
    {8, {0x00, 0x00, 0x00, 0x1B, 0x7A, 0xB3, 0x20, 0xF8}},  // nops, then the same with DE
};

// Tile repair: a tile of VideoSet 0 that shows the wrong picture in the whole-table view.
constexpr uint32_t kRepairMinRom = 0xD6490;
// The 16 bytes read from here end exactly at kRepairMinRom, which is why a ROM of that size is
// enough for both tiles.
constexpr uint32_t kRepairWrongAt = 0xD6480;
constexpr uint32_t kRepairRightAt = 0x9C070;
constexpr uint32_t kRepairTile = 0x0870;

bool in_range(uint32_t v, uint32_t first, uint32_t last) { return first <= v && v <= last; }

bool mode_byte_is(GameContext* ctx, uint8_t mode) { return game_byte(ctx, ctx->profile->mode_addr) == mode; }

// Makes the queued calls of the game's effect routine on the game's own CPU, then puts its
// registers back so that the game goes on where it was. Entries are dropped, not kept for later,
// when the whole-table view is off, and a count above 8 is cut to 8.
void replay_effect_calls(GameContext* ctx) {
    Machine* m = &ctx->machine;
    MachineSnapshot& s = m->s;
    uint16_t queue[8];
    const int n = ctx->replay_count < 8 ? ctx->replay_count : 8;
    // Works from a copy with the count already back at zero, so an entry queued while these calls
    // run would not disturb the loop.
    std::memcpy(queue, ctx->replay_queue, sizeof queue);
    ctx->replay_count = 0;
    if (!ctx->persist.whole_active) return;

    for (int i = 0; i < n; i++) {
        const uint8_t e = static_cast<uint8_t>(queue[i]);
        // A stamp of 0 means no call is known. With a stamp of 100 the effect is skipped up to
        // frame 102 and runs from 103. As a successful replay stamps the effect too, the same
        // effect queued twice in one frame normally plays once.
        const int32_t stamp = ctx->effect_stamps[e];
        // The game made this call itself lately; replaying it would double it.
        if (stamp != 0 && frames_since(ctx, stamp) <= 2) continue;

        save_machine(ctx, ctx->call_snapshot);
        const uint8_t regs[8] = {s.a, s.f, s.b, s.c, s.d, s.e, s.h, s.l};
        const uint8_t halted = s.halted;
        // The game may be asleep in a halt; the routine needs a running CPU, and the old flag is
        // put back afterwards.
        s.halted = 0;
        // The high byte of an entry goes to D and the low byte, the effect number, to E: 0x0312
        // gives D = 3 and E = 0x12.
        s.d = static_cast<uint8_t>(queue[i] >> 8);
        s.e = e;
        const int r = call_routine_frozen(m, ctx->profile->effect_call, true, kRoutineBudget);
        // A result of 0 means the call did not finish, so everything it did is rolled back from
        // the snapshot. After a call that finished, only the registers and the halt flag are
        // restored, and what the routine wrote to memory stays: that is the effect.
        if (r == 0) {
            restore_machine(ctx, ctx->call_snapshot, true);
            m->lcd_hidden = 0;
            ctx->persist.stat_lost_calls++;
        } else {
            s.b = regs[2];
            s.c = regs[3];
            s.d = regs[4];
            s.e = regs[5];
            s.h = regs[6];
            s.l = regs[7];
            s.halted = halted;
            s.a = regs[0];
            s.f = regs[1];
            ctx->effect_stamps[e] = ctx->persist.frame_number;
        }
        // Closes the save_machine above on both paths; an early exit from the loop body must not
        // skip it.
        end_save(ctx, ctx->call_snapshot);
        route_video(ctx);
    }
}

// Acts only on a table stage, with the game's live flag set, its patch block byte at zero and a
// ROM long enough to hold both pictures.
void repair_tile(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    const uint8_t stage = game_stage(ctx);
    if (!is_table_stage(ctx, stage) || game_byte(ctx, p->patch_block_addr) != 0 ||
        game_byte(ctx, p->live_flag_addr) == 0 || m->rom_size < kRepairMinRom) {
        return;
    }
    uint8_t* tile = m->s.sets[0].vram[0] + kRepairTile;
    // The tile is replaced only while it holds exactly the wrong 16 bytes. Once repaired, or
    // reloaded by the game with something else, it is left alone, so running this every frame
    // costs one comparison.
    if (std::memcmp(tile, m->rom + kRepairWrongAt, 16) == 0) {
        // Has to come before the write, while the old contents are still there to be saved.
        ram_journal_save(m, journal_vram_bit(0, 0));
        std::memcpy(tile, m->rom + kRepairRightAt, 16);
    }
}

}  // namespace

// Lets the game go on past the end of the frame until it reaches its wait loop or an idle point,
// or the step allowance runs out. The two depth counters are raised only for this time and must be
// lowered again on every way out.
void run_ahead(GameContext* ctx) {
    Machine* m = &ctx->machine;
    m->synthetic_status_depth++;
    m->mirror_depth_limit++;
    int64_t granted = 0;
    do {
        int64_t budget = kSliceSteps;
        // Points at a local variable, so it is cleared as soon as the slice ends.
        ctx->slice_budget = &budget;
        const int r = run_until(m, ctx->profile->wait_loop, ctx->wait_sp, &budget);
        ctx->slice_budget = nullptr;
        granted += kSliceSteps;
        if (r == 1 || idle_point(ctx)) break;
    } while (granted < kRunAheadSteps);
    m->synthetic_status_depth--;
    m->mirror_depth_limit--;
    route_video(ctx);
}

// Does nothing when the speed is already the wanted one, so it can be called each frame.
void set_play_speed(GameContext* ctx, bool want) {
    MachineSnapshot& s = ctx->machine.s;
    if ((s.speed_shift == 1) == want) return;
    speed_switch(&ctx->machine);
    // The timer interrupt keeps its rate.
    if (s.speed_shift == 1 && s.tma == 0xBC) {
        s.tma = 0x78;
    } else if (s.speed_shift == 0 && s.tma == 0x78) {
        s.tma = 0xBC;
    }
}

// Tells whether the game is only waiting, either by the address ranges in the profile or by
// recognising a delay loop in the code around the program counter.
bool idle_point(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    Machine* m = &ctx->machine;
    const uint16_t pc = m->s.pc;
    if (in_range(pc, p->wait_entry, p->wait_loop + 4u) || in_range(pc, p->idle_a_first, p->idle_a_last) ||
        in_range(pc, p->idle_b_first, p->idle_b_last)) {
        return true;
    }
    // These ranges lie in switchable ROM, where the same address holds other code in another bank,
    // so the bank is checked first.
    if (m->s.rom_bank == p->slice_stop.bank && (in_range(pc, p->slice_stop.address, p->idle_c_last) ||
                                                in_range(pc, p->idle_d_first, p->idle_d_last))) {
        return true;
    }
    for (const DelayLoop& loop : kDelayLoops) {
        // Supposes that the program counter stands on byte j of the loop and compares from pc - j.
        // The last j tried is length - 2, the opcode of the closing jr; the byte after it is only
        // its operand. For the first loop that means j from 0 to 3.
        for (int j = 0; j + 2 <= loop.length; j++) {
            bool equal = true;
            for (int i = 0; i < loop.length && equal; i++) {
                equal = bus_read(m, static_cast<uint16_t>(pc - j + i)) == loop.bytes[i];
            }
            if (equal) return true;
        }
    }
    return false;
}

// The order matters: run-ahead and the replayed calls work on the finished frame, and the frame is
// counted before its picture is published.
void game_frame_step(GameContext* ctx, uint8_t buttons) {
    Machine* m = &ctx->machine;
    const GameProfile* p = ctx->profile;
    GamePersisted& g = ctx->persist;

    // Each frame's frozen runs see the display from the same start, whatever earlier frames polled:
    // a loaded state then goes on as the game that saved it.
    m->synthetic_ly = 0;
    m->synthetic_phase = 0;
    set_buttons(m, buttons);
    if (p->edition == 0) set_play_speed(ctx, ctx->speed_boost && in_play(ctx) && !g.speed_suspended);
    run_frame(m);

    // Run-ahead needs a complete frame with the display on, a known stack pointer for the wait
    // loop and a CPU that is neither halted nor already idling.
    if (ctx->run_ahead_enabled && m->frame_complete && ctx->wait_sp != 0 && !m->s.halted &&
        (m->s.io[kLCDC] & 0x80) && in_play(ctx) && !idle_point(ctx)) {
        run_ahead(ctx);
    }
    if (ctx->replay_count != 0) replay_effect_calls(ctx);

    if (g.whole_active && !in_play(ctx)) whole_table_reset(ctx, false);
    if (!g.whole_active) {
        const uint8_t stage = game_stage(ctx);
        const bool want = in_play(ctx) && p->band_first <= stage && stage <= p->band_last;
        // The layout is set again only when the band has to appear or go, not on every frame.
        if (want != (m->s.picture_height == kScreenWithBandHeight)) set_picture_layout(ctx);
    } else {
        repair_tile(ctx);
        g.stat_whole_frames++;
    }

    count_frame(ctx);
    // While pictures are held, publish_picture updates the status itself, and only when it
    // publishes, so that the status belongs to the picture on show. Otherwise it follows every
    // frame.
    if (ctx->picture_hold) {
        const int was = stage_switch(m, kTimedPublishing);
        publish_picture(ctx);
        stage_switch(m, was);
    } else {
        update_status(ctx);
    }
}

namespace {

// Whether the rules below will publish this frame whatever the rows not yet scanned hold: the
// level can only fall, and a pixel that differed keeps the frame from being flat.
bool publication_certain(const GameContext* ctx, int32_t level_so_far, bool differs) {
    // Uses the same limits as the rules at the end of publish_picture, and the two must change
    // together. If this answered true for a frame those rules then refuse, rows already copied
    // would leave a mix of two pictures.
    if (ctx->hold_counter != 0) {
        if (ctx->hold_counter <= 45 && level_so_far > ctx->held_level + 16) return false;
    } else if (ctx->published_count != 0 && level_so_far - ctx->held_level > 64) {
        return false;
    }
    return differs || ctx->published_count == 0 || ctx->published_flat || ctx->publish_skip;
}

}  // namespace

// Publishes the machine's picture unless it is incomplete, suddenly much brighter or suddenly a
// single colour. An early return leaves the published picture, its size and the status as they
// were.
void publish_picture(GameContext* ctx) {
    Machine* m = &ctx->machine;
    const int w = m->s.picture_width;
    const int h = m->s.picture_height;
    // Advanced before the completeness check, so incomplete frames also use up the hold.
    if (ctx->hold_counter != 0) ctx->hold_counter++;
    if (!m->frame_complete) {
        ctx->publish_skip = 0;
        return;
    }

    // The status band stays out of the brightness test. Once the rows seen settle that the frame
    // is published, the rest are copied in the same pass.
    const int rows = (h == kWholeTableHeight || h == kScreenWithBandHeight) ? h - kStatusBandRows : h;
    const uint32_t* pixels = m->picture;
    uint32_t* const published = ctx->published_picture;
    PictureScan scan;
    picture_scan_start(&scan, pixels[0]);
    int copied = 0;
    bool certain = false;
    // Rows that held only the first pixel's colour when last looked at: filled, not read again.
    int flat_rows = 0;
    // Row 0 alone, then eight rows at a time, until the outcome is settled; then the rest with the copy.
    for (int y = 0; y < rows;) {
        if (certain) {
            // The remaining rows are still scanned, because held_level and published_flat need the
            // figures for all of them.
            picture_scan_rows(&scan, pixels + 256 * y, 256, rows - y, w, published + 256 * y);
            copied = rows;
            break;
        }
        const int n = y == 0 ? 1 : std::min(8, rows - y);
        picture_scan_rows(&scan, pixels + 256 * y, 256, n, w, nullptr);
        y += n;
        bool differs_so_far = false;
        const int32_t so_far = static_cast<int32_t>(picture_scan_level(&scan, &differs_so_far));
        if (publication_certain(ctx, so_far, differs_so_far)) {
            certain = true;
            // Catches up on the rows scanned before the outcome was known. If rows 0 to 8 were
            // flat and the block up to row 16 settles it, rows 0 to 8 are filled with the first
            // colour and rows 9 to 16 copied.
            picture_fill_rows(published, 256, flat_rows, w, pixels[0]);
            for (int r = flat_rows; r < y; r++) {
                std::memcpy(published + 256 * r, pixels + 256 * r, sizeof(uint32_t) * static_cast<size_t>(w));
            }
            copied = y;
        } else if (!differs_so_far) {
            flat_rows = y;
        }
    }
    bool differs = false;
    const int32_t level = static_cast<int32_t>(picture_scan_level(&scan, &differs));
    const bool flat = !differs;

    if (ctx->hold_counter != 0) {
        // During a hold a frame passes once it is within 16 of the last published level, or when
        // the wait is over. The counter is 1 on the first refused frame and goes up by one per
        // call, so at most 45 calls are refused and the next complete frame is published whatever
        // its level.
        if (level > ctx->held_level + 16 && ctx->hold_counter <= 45) return;
        ctx->hold_counter = 0;
    } else if (ctx->published_count != 0 && level - ctx->held_level > 64) {
        ctx->hold_counter = 1;
        return;
    }
    // The first flat frame after a picture with detail is passed over once; if the next complete
    // one is flat too, publish_skip lets it through. An incomplete frame in between clears the
    // mark.
    if (flat && ctx->published_count != 0 && !ctx->published_flat && !ctx->publish_skip) {
        ctx->publish_skip = 1;
        return;
    }

    ctx->publish_skip = 0;
    ctx->held_level = level;
    // Covers the status band, which the scan left out, and any scanned rows not copied yet.
    for (int y = copied; y < h; y++) {
        std::memcpy(published + 256 * y, pixels + 256 * y, sizeof(uint32_t) * static_cast<size_t>(w));
    }
    ctx->published_width = w;
    ctx->published_height = h;
    ctx->published_flat = flat ? 1 : 0;
    update_status(ctx);
    // Counts on past a year of frames; 0 stays "nothing published yet".
    ctx->published_count = ctx->published_count < INT32_MAX ? ctx->published_count + 1 : 1;
}

void count_frame(GameContext* ctx) {
    GamePersisted& g = ctx->persist;
    // Subtracting the same amount from the counter and the stamps keeps the distances between
    // them, so frames_since gives the same answers across the fold for stamps that are recent
    // enough. A negative counter starts again from 0.
    if (g.frame_number < 0 || g.frame_number >= kFrameNumberEnd - 1) {
        auto fold = [](int32_t& n) { n = n >= kFrameNumberFold ? n - kFrameNumberFold : 0; };
        fold(g.frame_number);
        for (int32_t& n : g.half_refreshed) fold(n);
        // A stamp folded to 0 reads as "none", which is what a call that long ago amounts to.
        for (int32_t& n : ctx->effect_stamps) fold(n);
    }
    g.frame_number++;
}

// Never negative: a stamp ahead of the counter, say 500 at frame 300, gives 0. The subtraction is
// done in 64 bits so that it cannot overflow.
int32_t frames_since(const GameContext* ctx, int32_t then) {
    const int64_t d = int64_t{ctx->persist.frame_number} - then;
    return d > 0 ? static_cast<int32_t>(d) : 0;
}

void update_status(GameContext* ctx) { ctx->status = status_now(ctx); }

GameStatus status_now(GameContext* ctx) {
    GameStatus st{};
    const bool playing = in_play(ctx);
    const uint8_t stage = game_stage(ctx);
    st.mode = game_byte(ctx, ctx->profile->mode_addr);
    st.stage = playing ? stage : -1;
    // The stage is checked against the table's size because it is a byte from the game's memory
    // and indexes stage_tables directly.
    st.table = (playing && stage < kStageCount) ? ctx->profile->stage_tables[stage] : -1;
    st.in_play = playing ? 1 : 0;
    st.play_live = play_live(ctx) ? 1 : 0;
    st.lcd_on = (ctx->machine.s.io[kLCDC] & 0x80) ? 1 : 0;
    return st;
}

// --- Queries ---

PictureView game_picture(const GameContext* ctx) {
    // Until the first publication the machine's own picture is returned, even with the hold on.
    // The published view points into the context's buffer, so a later frame step can change its
    // pixels and game_close ends its life. Rows are 256 pixels apart whatever the width.
    if (ctx->picture_hold && ctx->published_count > 0 && ctx->published_picture) {
        return PictureView{ctx->published_picture, ctx->published_width, ctx->published_height, 256};
    }
    return ppu_picture(&ctx->machine);
}

// With the hold on, the number stays the same while frames are refused, so a caller can tell that
// there is nothing new to draw.
int32_t picture_serial(const GameContext* ctx) {
    return ctx->picture_hold ? ctx->published_count : ctx->persist.frame_number;
}

bool in_play(GameContext* ctx) { return mode_byte_is(ctx, 4); }

// High RAM is stored from 0xFF80 on, so the flag byte at 0xFFA6 is element 0x26.
bool play_live(GameContext* ctx) {
    return in_play(ctx) && game_byte(ctx, ctx->profile->live_flag_addr) != 0 &&
           (ctx->machine.s.hram[kPlayFlagsAt - 0xFF80u] & 0x80) != 0;
}

int32_t current_table(GameContext* ctx) {
    const uint8_t stage = game_stage(ctx);
    if (!in_play(ctx) || stage >= kStageCount) return -1;
    return ctx->profile->stage_tables[stage];
}

int32_t stage_table_of(const GameContext* ctx, int32_t s) {
    return (s >= 0 && s < kStageCount) ? ctx->profile->stage_tables[s] : -1;
}

int32_t stage_group_of(const GameContext* ctx, int32_t s) {
    return (s >= 0 && s < kStageCount) ? ctx->profile->stage_groups[s] : 0;
}

GameStatus game_status(const GameContext* ctx) { return ctx->status; }

bool rumble_on(const GameContext* ctx) { return ctx->machine.s.rumble != 0; }

uint8_t* game_battery_ram(GameContext* ctx, uint32_t* size) { return cartridge_ram(&ctx->machine, size); }

// --- Changing ---

void game_load_battery_ram(GameContext* ctx, const uint8_t* bytes, size_t n) {
    load_cartridge_ram(&ctx->machine, bytes, n);
}

void set_narrow_table(GameContext* ctx, bool on) {
    const uint8_t v = on ? 1 : 0;
    if (ctx->narrow_table == v) return;
    ctx->narrow_table = v;
    set_picture_layout(ctx);
}

void set_run_ahead(GameContext* ctx, bool on) { ctx->run_ahead_enabled = on ? 1 : 0; }

void set_speed_boost(GameContext* ctx, bool on) { ctx->speed_boost = on ? 1 : 0; }

// With the count back at 0, the next complete frame is published without being compared with the
// old level. The hold stays off if there is no buffer to publish into.
void set_picture_hold(GameContext* ctx, bool on) {
    ctx->picture_hold = (on && ctx->published_picture) ? 1 : 0;
    ctx->hold_counter = 0;
    ctx->published_count = 0;
    ctx->publish_skip = 0;
}

void set_palette_latch(GameContext* ctx, bool on) { ppu_set_palette_latch(&ctx->machine, on); }

void set_audio_filter(GameContext* ctx, double hz) { apu_set_highpass_cutoff(&ctx->machine, hz); }

// Call after a successful open, since the hold needs the buffer and the layout needs the profile
// that opening sets.
void set_up_for_play(GameContext* ctx, bool narrow) {
    set_narrow_table(ctx, narrow);
    set_run_ahead(ctx, true);
    set_speed_boost(ctx, true);
    set_palette_latch(ctx, true);
    set_picture_hold(ctx, true);
    set_audio_filter(ctx, kPlayHighPassHz);
}

void set_audio_rate(GameContext* ctx, double rate) { apu_set_output_rate(&ctx->machine, rate); }

// Returns 0 when nothing was changed, 1 when the keys were reset during play and 2 when they were
// reset in another mode. Modes 0 to 2 and 6 are left alone.
int enforce_default_keys(GameContext* ctx) {
    const GameProfile* p = ctx->profile;
    const uint8_t mode = game_byte(ctx, p->mode_addr);
    if (mode < 3 || mode == 6) return 0;
    uint8_t* config = &game_byte(ctx, p->key_config_addr);
    if (std::memcmp(config, kDefaultKeys, sizeof kDefaultKeys) == 0) return 0;
    std::memcpy(config, kDefaultKeys, sizeof kDefaultKeys);
    uint32_t size = 0;
    uint8_t* ram = cartridge_ram(&ctx->machine, &size);
    for (uint32_t k : {14u, 15u, 32u, 33u}) {
        const uint32_t at = p->key_config_offset + k;
        // An offset outside the cartridge RAM is skipped, so a small or absent RAM is not written
        // past its end.
        if (at < size) ram[at] = 0;
    }
    return in_play(ctx) ? 1 : 2;
}
