// The hooks on the game's code, run through the processor's hook dispatch where they can be.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/hooks.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/game_rig.h"

namespace {

// Exercises the hooks by staging game RAM and host state, running a routine at a hooked address or
// calling a hook function directly, and then reading back RAM, VRAM and the persist fields. A test
// usually starts with play_stage, which writes mode and stage and then resets the whole-table
// state, and continues with call_game, which maps the bank and runs the routine. SetUp opens
// edition 1, and a test that needs edition 0 calls open again. The rig, ctx, m and p are shared by
// the helpers, and ctx, m and p are valid only for the rig opened last. In the halves used here
// stage 2 is an upper half drawn in VideoSet 1, and stage 3 is a lower half drawn in VideoSet 0.
class HooksRig : public ::testing::Test {
protected:
    void SetUp() override { open(1); }
    void TearDown() override { rig_close(&rig); }

    // Closes the current rig first, so a test can change edition halfway through. The three
    // pointers are then read again from the new rig, so values copied from the old profile must
    // not be used afterwards. A failed ASSERT leaves only this function, not the test that called
    // it.
    void open(int edition) {
        rig_close(&rig);
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain, edition)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        p = ctx->profile;
        rig_frames(&rig, 2);
    }
    // Mode 4 is the mode the tests treat as play. The reset comes after both RAM writes, so it
    // runs with the new stage in place, and active chooses whether the whole-table view starts on.
    void play_stage(uint8_t stage, bool active = true) {
        ram(p->mode_addr) = 4;
        ram(p->stage_addr) = stage;
        whole_table_reset(ctx, active);
    }
    // Calls a game routine the way the game would, with its bank mapped: hooks at its entry fire.
    int call_game(BankedAddress at) {
        // The bank stays mapped after the call; a test that compares the whole Machine has to map
        // it before taking its first copy.
        m->s.rom_bank = at.bank;
        return call_routine(m, at.address);
    }
    uint8_t& ram(uint16_t address) { return game_byte(ctx, address); }
    uint8_t& pos_y() { return ram(static_cast<uint16_t>(p->pos_y_addr + 1)); }

    GameRig rig;
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
    const GameProfile* p = nullptr;
};

TEST_F(HooksRig, RegistrationOrderAndCount) {
    const std::vector<uint16_t> bank0 = {p->stage_setup, p->wait_entry, p->skip_from,  p->effect_call,
                                         p->job_queued,  p->job_begin,  p->job_end,    p->pal_whiten,
                                         p->pal_save,    p->pal_step_a, p->pal_step_b, p->pal_load};
    // ASSERT rather than EXPECT: the checks below index fixed slots up to 19 and mean nothing if
    // the count differs.
    ASSERT_EQ(m->hook_count, 20);
    EXPECT_EQ(m->hooks[0].address, p->stage_setup);
    EXPECT_EQ(m->hooks[0].routine, &on_stage_setup);
    EXPECT_EQ(m->hooks[3].routine, &on_half_check);
    EXPECT_EQ(m->hooks[3].bank, p->half_check.bank);
    EXPECT_EQ(m->hooks[19].routine, &on_lower_draw);
    EXPECT_EQ(m->hooks[19].bank, p->lower_draw.bank);
    for (uint16_t a : bank0) EXPECT_TRUE(m->address_flags[a] & kAddrHook) << a;
    EXPECT_EQ(m->watch_address[0], p->stage_addr);

    // Edition 0 adds four hooks in slots 20 to 23. The reopen has replaced m and p, while bank0
    // still holds edition 1 addresses and is not used again.
    open(0);
    ASSERT_EQ(m->hook_count, 24);
    EXPECT_EQ(m->hooks[20].address, 0x038E);  // the US edition's places
    EXPECT_EQ(m->hooks[21].bank, 3);
    EXPECT_EQ(m->hooks[21].address, 0x6EEF);
    EXPECT_EQ(m->hooks[22].bank, 20);
    EXPECT_EQ(m->hooks[22].address, 0x5F56);
    EXPECT_EQ(m->hooks[23].address, 0x4054);
}

// One position and the expected outcome. A crossing turns 250, which is -6 as a signed byte, into
// -6 + 136 = 130 going up, and 168 into 168 - 136 = 32 going down. dirty_half uses the VideoSet
// numbering, 0 for the lower half and 1 for the upper, and names the half just left.
struct HalfCheckCase {
    const char* name;
    uint8_t stage;
    uint8_t pos;
    uint8_t want_stage;
    uint8_t want_pos;
    bool edge_exit;
    int dirty_half;  // -1 none
};

TEST_F(HooksRig, HalfCheckAtTheEdgesAndInTheMiddle) {
    const HalfCheckCase cases[] = {
        {"top of a lower half", 3, 250, 2, 130, false, 0},
        {"bottom of an upper half", 2, 168, 3, 32, false, 1},
        {"top of an upper half", 2, 250, 2, 250, true, -1},
        {"bottom of a lower half", 3, 168, 3, 168, true, -1},
        {"middle of a half", 3, 100, 3, 100, false, -1},
        {"just inside the top", 3, 8, 3, 8, false, -1},
        {"just inside the bottom", 2, 167, 2, 167, false, -1},
    };
    // The limits are exact: 8 and 167 stay put, while 168 and 250 count as past an edge. Past an
    // edge with no half beyond it, stage and position stay and the edge flag is set instead.
    for (const HalfCheckCase& c : cases) {
        play_stage(c.stage);
        pos_y() = c.pos;
        // Marker bytes: 0xD120 becomes 0xAB when a half is entered, 0xD121 becomes 0xCD on an edge
        // exit, and 0xD124 would show that the game's own routine ran. They are cleared for each
        // case so an earlier case cannot satisfy a check.
        ram(0xD120) = ram(0xD121) = ram(0xD124) = 0;
        ram(p->edge_flag_addr) = 0;
        ctx->persist.half_dirty[0] = ctx->persist.half_dirty[1] = 0;
        // With -1 here and frame 50 below, a refresh stamp written by the hook can be told from an
        // untouched one.
        ctx->persist.half_refreshed[0] = ctx->persist.half_refreshed[1] = -1;
        ctx->persist.frame_number = 50;
        m->s.sets[0].vram[0][0x1800] = m->s.sets[1].vram[0][0x1800] = 0;
        const uint16_t pc = m->s.pc;

        ASSERT_EQ(call_game(p->half_check), 1) << c.name << ": back at the caller";
        EXPECT_EQ(m->s.pc, pc) << c.name;
        EXPECT_EQ(ram(0xD124), 0) << c.name << ": the game's own routine never runs";
        EXPECT_EQ(ram(p->stage_addr), c.want_stage) << c.name;
        EXPECT_EQ(pos_y(), c.want_pos) << c.name;
        EXPECT_EQ(ram(p->edge_flag_addr), c.edge_exit ? 1 : 0) << c.name;
        EXPECT_EQ(ram(0xD121), c.edge_exit ? 0xCD : 0) << c.name;
        const bool moved = c.want_stage != c.stage;
        EXPECT_EQ(ram(0xD120), moved ? 0xAB : 0) << c.name;
        if (moved) {
            // The redraw must land in the set of the half being entered: for stage 2 that is set
            // 1, whose first map byte becomes 0x80 | 2 = 0x82.
            const int set = c.want_stage == 2 ? 1 : 0;
            EXPECT_EQ(m->s.sets[set].vram[0][0x1800], 0x80 | c.want_stage) << c.name << ": new half redrawn";
            EXPECT_EQ(m->s.write_set, set) << c.name;
        }
        for (int h = 0; h < 2; h++) {
            EXPECT_EQ(ctx->persist.half_dirty[h], h == c.dirty_half ? 1 : 0) << c.name << " " << h;
            EXPECT_EQ(ctx->persist.half_refreshed[h], h == c.dirty_half ? 50 : -1) << c.name << " " << h;
        }
        EXPECT_EQ(m->lcd_hidden, 0) << c.name;
    }
}

// The counterpart of the check on 0xD124 above: with the view off the hook lets the routine run,
// and it leaves 0xEE there.
TEST_F(HooksRig, HalfCheckRunsTheGameRoutineWhenTheViewIsOff) {
    play_stage(3, false);
    ram(0xD124) = 0;
    ASSERT_EQ(call_game(p->half_check), 1);
    EXPECT_EQ(ram(0xD124), 0xEE);
}

TEST_F(HooksRig, FailedHalfChangeIsUndone) {
    play_stage(3);
    pos_y() = 250;
    ram(0xC500) = 1;  // the redraw never returns
    m->s.if_ = 0;
    // call_game maps this bank anyway; doing it before the copy keeps the bank from showing up as
    // a difference.
    m->s.rom_bank = p->half_check.bank;
    std::vector<uint8_t> before = rig_state(&rig);
    // The outer call still returns normally although the redraw inside it was abandoned, so the
    // game carries on with its old stage and position.
    ASSERT_EQ(call_game(p->half_check), 1);
    EXPECT_EQ(ram(p->stage_addr), 3);
    EXPECT_EQ(pos_y(), 250);
    EXPECT_EQ(ram(0xD120), 0) << "half_enter's write undone";
    EXPECT_EQ(ctx->persist.half_dirty[0], 0);
    EXPECT_EQ(ctx->persist.stat_lost_calls, 1u);
    EXPECT_EQ(m->lcd_hidden, 0);
    // Apart from the call itself (its sentinel below SP), the Machine is as before.
    std::vector<uint8_t> after = rig_state(&rig);
    const size_t wram = offsetof(MachineSnapshot, wram);
    // Index of the two return-address bytes within the snapshot. Work RAM bank 1 begins 0x1000
    // into wram and appears at 0xD000, so with SP at 0xDF00 the address 0xDEFE would give wram +
    // 0x1EFE. This holds while SP lies in that bank.
    const size_t sentinel = wram + 0x1000 + (m->s.sp - 2 - 0xD000);
    for (size_t i : {sentinel, sentinel + 1}) after[i] = before[i];
    EXPECT_TRUE(before == after);
}

// A routine that writes a byte into every page of video, cartridge and work RAM (work RAM bank 3
// mapped) and then never returns: its undo must give back every byte of the Machine.
TEST_F(HooksRig, UndoAfterWritesToManyPagesRestoresEveryByte) {
    // The loop stores at offset 0x10 of each page from 0x80 to 0xDF, which is 96 writes, and ends
    // when H reaches 0xE0.
    play_stage(3);
    const uint8_t routine[] = {
        0x3E, 0x03, 0xE0, 0x70,  // ld a, 3; ldh (0x70), a
        0x21, 0x10, 0x80,        // ld hl, 0x8010
        0x36, 0xA5,              // loop: ld (hl), 0xA5
        0x24,                    // inc h
        0x7C,                    // ld a, h
        0xFE, 0xE0,              // cp 0xE0
        0x20, 0xF8,              // jr nz, loop
        0x18, 0xFE,              // stuck: jr stuck
    };
    std::memcpy(&ram(0xC600), routine, sizeof routine);
    // Cartridge RAM accepts writes only while enabled, so without this the pages from 0xA0 to 0xBF
    // would not be put to the test.
    m->s.ram_enable = 1;
    const std::vector<uint8_t> before = rig_state(&rig);

    // undo_call restores from this snapshot, so it has to be taken before the routine starts. A
    // result of 0 below means the routine used up its limit without returning.
    save_machine(ctx, ctx->call_snapshot);
    ASSERT_EQ(call_routine_frozen(m, 0xC600, false, 20000), 0);
    EXPECT_EQ(ram(0xC510), 0xA5) << "the routine wrote before it was stopped";
    undo_call(ctx, ctx->call_snapshot);

    const std::vector<uint8_t> after = rig_state(&rig);
    // No bytes are exempt here, unlike in the failed half change: the call's own stack write comes
    // after the snapshot and is undone with the rest.
    size_t differing = 0;
    for (size_t i = 0; i < kSnapshotSize; i++) differing += before[i] != after[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(ctx->persist.stat_lost_calls, 1u);
}

TEST_F(HooksRig, StageRedrawSwitchesTheViewOnAndOff) {
    play_stage(3, false);
    // Fills both sets with a value that neither drawing produces, so the bytes checked below must
    // have been written by this call.
    for (int set = 0; set < 2; set++) std::memset(m->s.sets[set].vram[0], 0xA0, 0x2000);
    ASSERT_EQ(call_game(p->stage_redraw), 1);
    EXPECT_EQ(ctx->persist.whole_active, 1);
    EXPECT_EQ(m->s.picture_height, 290);
    EXPECT_EQ(m->s.sets[1].vram[0][0x1800], 0x82) << "the other half drawn in the sandbox";
    EXPECT_EQ(m->s.sets[1].vram[0][0x0020], 0x77) << "with its job";
    EXPECT_EQ(m->s.sets[0].vram[0][0x1800], 0x83) << "then the game draws its own half";
    EXPECT_EQ(ram(p->stage_addr), 3);
    // No 8-bit stage number equals 0xFFFF, so the sprite stage matches none until the next sprite
    // build.
    EXPECT_EQ(ctx->sprite_stage, 0xFFFF);
    EXPECT_EQ(ctx->persist.half_refreshed[1], ctx->persist.frame_number);

    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t stage;
    };
    for (const Case& c : {Case{"stage without a table", 4, 12}, Case{"outside play", 5, 2}}) {
        // Starts with the view on, then writes mode and stage directly. Going through play_stage
        // again would reset the state and hide whether the hook itself switches the view off.
        play_stage(3);
        ram(p->mode_addr) = c.mode;
        ram(p->stage_addr) = c.stage;
        ASSERT_EQ(call_game(p->stage_redraw), 1) << c.name;
        EXPECT_EQ(ctx->persist.whole_active, 0) << c.name;
        EXPECT_EQ(m->s.picture_width, 160) << c.name;
        EXPECT_EQ(m->s.write_set, 0) << c.name;
        EXPECT_EQ(m->upper_map_set, -1) << c.name;
    }
}

// A change in a watched value leads to a redraw once 20 frames have passed since the last refresh:
// 19 is too soon and 20 is enough. A change at urgent_a_addr does not wait, even at 0 frames.
struct SpriteWatchCase {
    const char* name;
    uint16_t changed;  // 0 none
    int32_t frames_since_refresh;
    bool redraw;
};

TEST_F(HooksRig, SpriteBuildRefreshesTheOtherHalfAndRedrawsWhenDue) {
    const SpriteWatchCase cases[] = {
        {"nothing changed", 0, 30, false},
        {"changed, refreshed lately", 0xD47E, 19, false},
        {"changed, due", 0xD47E, 20, true},
        {"urgent value changed", p->urgent_a_addr, 0, true},
    };
    for (const SpriteWatchCase& c : cases) {
        play_stage(3);
        // Records the watched values for half 1, the upper one, before the change below. In the
        // opposite order the changed value would become the reference and nothing would look
        // different.
        save_watch(ctx, 1);
        if (c.changed) ram(c.changed) = static_cast<uint8_t>(ram(c.changed) + 1);
        ctx->persist.frame_number = 100;
        ctx->persist.half_refreshed[1] = 100 - c.frames_since_refresh;
        const uint32_t redraws = ctx->persist.stat_sprite_redraws;
        m->s.sets[1].vram[0][0x1800] = 0;

        ASSERT_EQ(call_game(p->sprite_build), 1) << c.name;
        EXPECT_EQ(ram(0xD000), 3) << c.name << ": the game's own table";
        EXPECT_EQ(ctx->persist.other_sprites[0], 2) << c.name << ": the other half's table";
        EXPECT_EQ(ctx->persist.other_sprites_valid, 1) << c.name;
        EXPECT_EQ(ctx->sprite_stage, 3) << c.name;
        EXPECT_EQ(ctx->persist.stat_sprite_redraws, redraws + (c.redraw ? 1 : 0)) << c.name;
        EXPECT_EQ(m->s.sets[1].vram[0][0x1800], c.redraw ? 0x82 : 0) << c.name;
        // A redraw stamps the half with the current frame, 100. Otherwise the old stamp remains,
        // such as 100 - 19 = 81, so the wait keeps counting from the last real refresh.
        EXPECT_EQ(ctx->persist.half_refreshed[1], c.redraw ? 100 : 100 - c.frames_since_refresh) << c.name;
    }
}

TEST_F(HooksRig, SpriteBuildMarksTheHalfDirtyWhenWatchedValuesMoveBetweenBuilds) {
    play_stage(3);
    save_watch(ctx, 1);
    ctx->persist.frame_number = 10;
    ASSERT_EQ(call_game(p->sprite_build), 1);
    EXPECT_EQ(ctx->watch_seen_half, 1);
    EXPECT_EQ(ctx->persist.half_dirty[1], 0);
    // Changed between two builds, so only the comparison with what the first build saw can reveal
    // it. The dirty mark keeps the change on record until a redraw is due.
    ram(0xD47E) = static_cast<uint8_t>(ram(0xD47E) + 1);
    ASSERT_EQ(call_game(p->sprite_build), 1);
    EXPECT_EQ(ctx->persist.half_dirty[1], 1) << "not yet due for a redraw";
}

// Banked hooks fire only with their bank mapped: lower_draw (bank 4) and upper_only (bank 5) share
// one address.
TEST_F(HooksRig, LowerDrawAndUpperOnly) {
    struct Case {
        const char* name;
        uint8_t stage;
        bool active;
        int refresh_kind;
        uint16_t bank;
        int lower_set;      // where 0x66 lands, -1 nowhere
        uint8_t upper_ran;  // 0xD123
    };
    const Case cases[] = {
        {"lower_draw in an upper half goes to VideoSet 0", 2, true, 0, 4, 0, 0},
        {"lower_draw skipped during a refresh", 2, true, 2, 4, -1, 0},
        {"lower_draw in a lower half runs plainly", 3, true, 0, 4, 0, 0},
        {"upper_only in an upper half runs", 2, true, 0, 5, -1, 1},
        {"upper_only in a lower half is skipped", 3, true, 0, 5, -1, 0},
        {"upper_only with the view off runs", 3, false, 0, 5, -1, 1},
    };
    for (const Case& c : cases) {
        play_stage(c.stage, c.active);
        m->s.sets[0].vram[0][0x40] = m->s.sets[1].vram[0][0x40] = 0;
        ram(0xD123) = 0;
        ctx->refresh_kind = c.refresh_kind;
        // The lower_draw label serves both routines because they share the address; the bank in
        // the case decides which one runs.
        ASSERT_EQ(call_game(BankedAddress{c.bank, rig_label(&rig, "lower_draw")}), 1) << c.name;
        ctx->refresh_kind = 0;
        for (int set = 0; set < 2; set++) {
            EXPECT_EQ(m->s.sets[set].vram[0][0x40], set == c.lower_set ? 0x66 : 0) << c.name << " " << set;
        }
        EXPECT_EQ(ram(0xD123), c.upper_ran) << c.name;
        // A set pushed for the length of a routine must be popped again, or later writes would go
        // to the wrong VideoSet.
        EXPECT_EQ(ctx->persist.set_stack_depth, 0) << c.name;
    }
}

TEST_F(HooksRig, PaletteHooksUseTheInactiveHalfsArea) {
    play_stage(2);  // upper half current: VideoSet 0 and area 0 are the inactive ones
    VideoSet& inactive = m->s.sets[0];
    m->s.sets[1].bg_palette[0] = 0x21;
    // The 256 bytes form two blocks of 128, each with 64 background bytes followed by 64 object
    // bytes. Whitening stores the old palettes in the first block and fills the second with white;
    // save and load work on the second, hence the offsets 128 + 5 and 192 + 1.
    uint8_t* area = ctx->persist.palette_areas[0].bytes;
    for (int i = 0; i < 64; i++) {
        inactive.bg_palette[i] = static_cast<uint8_t>(i);
        inactive.obj_palette[i] = static_cast<uint8_t>(0x40 + i);
    }
    on_pal_whiten(m, ctx);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(area[127], 0x7F);
    // White is 0x7FFF, stored low byte first, so the bytes alternate between 0xFF and 0x7F.
    for (int i = 128; i < 256; i += 2) {
        ASSERT_EQ(area[i], 0xFF);
        ASSERT_EQ(area[i + 1], 0x7F);
    }
    EXPECT_EQ(inactive.bg_palette[0], 0xFF);
    EXPECT_EQ(inactive.obj_palette[63], 0x7F);
    EXPECT_EQ(m->s.sets[1].bg_palette[0], 0x21) << "the current half's palettes untouched";

    inactive.bg_palette[5] = 0x12;
    on_pal_save(m, ctx);
    EXPECT_EQ(area[128 + 5], 0x12);
    area[192 + 1] = 0x34;
    on_pal_load(m, ctx);
    EXPECT_EQ(inactive.obj_palette[1], 0x34);

    ctx->persist.whole_active = 0;
    // The area now differs from the palette, so a load that ignored the view being off would turn
    // 0x12 into 0x56.
    area[128 + 5] = 0x56;
    on_pal_load(m, ctx);
    EXPECT_EQ(inactive.bg_palette[5], 0x12) << "nothing with the view off";
}

TEST_F(HooksRig, PaletteStepRunsForBothHalves) {
    play_stage(2);
    // Byte 0 of the area stands for 0xD200. Different starting values keep the two runs apart: the
    // live one goes from 10 to 11, the inactive one from 40 to 41, and neither may leak into the
    // other.
    ram(0xD200) = 10;
    ctx->persist.palette_areas[0].bytes[0] = 40;
    ASSERT_EQ(call_routine(m, p->pal_step_a), 1);
    EXPECT_EQ(ram(0xD200), 11) << "the live half's run is kept";
    EXPECT_EQ(ctx->persist.palette_areas[0].bytes[0], 41) << "the inactive half's run updates its area";

    ctx->persist.whole_active = 0;
    ASSERT_EQ(call_routine(m, p->pal_step_b), 1);
    EXPECT_EQ(ram(0xD201), 1);
    EXPECT_EQ(ctx->persist.palette_areas[0].bytes[1], 0);
}

// The refresh happens only if the follow-up comes in the same frame as the setup or the next. At
// two frames the request is dropped, and the pending mark is cleared either way, so it cannot fire
// later. An upper half also gets its own setup, seen at 0xD122.
TEST_F(HooksRig, SetupFollowPerformsTheSetupRefresh) {
    struct Case {
        const char* name;
        uint8_t stage;
        uint64_t frames_later;
        bool refreshed;
        bool upper_setup;
    };
    const Case cases[] = {
        {"lower half, same frame", 3, 0, true, false},
        {"upper half, next frame", 2, 1, true, true},
        {"two frames later", 3, 2, false, false},
    };
    for (const Case& c : cases) {
        play_stage(c.stage);
        ram(0xD100) = 0;
        ram(0xD122) = 0;
        on_stage_setup(m, ctx);
        ASSERT_EQ(ctx->persist.setup_pending, 1) << c.name;
        m->s.frame_counter += c.frames_later;
        ASSERT_EQ(call_game(p->setup_follow), 1) << c.name;
        EXPECT_EQ(ctx->persist.setup_pending, 0) << c.name;
        EXPECT_EQ(ram(0xD100), c.refreshed ? 0x5A : 0) << c.name;
        EXPECT_EQ(ram(0xD122), c.upper_setup ? 1 : 0) << c.name;
    }
}

// On a table stage with the view on, a shake of 3 gives a scroll of -3, which is 253 as a byte. In
// the other cases the value placed here beforehand, 0x11, is still found afterwards.
TEST_F(HooksRig, ScrollUpdateIsReplacedOnTableStages) {
    struct Case {
        const char* name;
        uint8_t stage;
        bool active;
        uint8_t scx;
    };
    const Case cases[] = {
        {"table stage", 3, true, 253}, {"view off", 3, false, 0x11}, {"no table", 12, true, 0x11}};
    for (const Case& c : cases) {
        play_stage(c.stage, c.active);
        ram(p->shake_x_addr) = 3;
        m->s.hram[0x21] = 0x11;
        ASSERT_EQ(call_game(p->scroll_update), 1) << c.name;
        EXPECT_EQ(m->s.hram[0x21], c.scx) << c.name;
    }
}

// L selects the job's entry, and entry 5 names set 1. With the view off the stack's first entry is
// 0 in spite of that; with it on, set 1 is pushed and also becomes the write set.
TEST_F(HooksRig, JobBeginPushesTheJobsSet) {
    ctx->persist.job_sets[5] = 1;
    m->s.l = 5;
    play_stage(2, false);
    on_job_begin(m, ctx);
    EXPECT_EQ(ctx->persist.set_stack[0], 0);
    play_stage(3, true);
    on_job_begin(m, ctx);
    EXPECT_EQ(ctx->persist.set_stack[0], 1);
    EXPECT_EQ(m->s.write_set, 1);
    on_job_end(m, ctx);
    EXPECT_EQ(ctx->persist.set_stack_depth, 0);
}

// While synthetic_status_depth is nonzero the hooks leave the wait SP and the budget alone and
// on_skip_from returns 0. At depth 0 they record SP, empty the budget to end the slice, and move
// PC to skip_to, returning 1.
TEST_F(HooksRig, RunAheadHooksActOnlyInsideTheRunAhead) {
    int64_t budget = 100;
    ctx->slice_budget = &budget;
    m->s.sp = 0xDF00;
    m->synthetic_status_depth = 1;
    on_wait_entry(m, ctx);
    EXPECT_EQ(ctx->wait_sp, 0) << "host calls do not count";
    on_slice_stop(m, ctx);
    EXPECT_EQ(budget, 100);
    EXPECT_EQ(on_skip_from(m, ctx), 0);

    m->synthetic_status_depth = 0;
    on_wait_entry(m, ctx);
    EXPECT_EQ(ctx->wait_sp, 0xDF00);
    m->mirror_depth_limit = 1;
    on_slice_stop(m, ctx);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(on_skip_from(m, ctx), 1);
    EXPECT_EQ(m->s.pc, p->skip_to);
    m->mirror_depth_limit = 0;
    // budget is a local variable, so the context must not keep its address beyond this test.
    ctx->slice_budget = nullptr;
}

struct SpeedHookCase {
    const char* name;
    bool double_speed;
    uint8_t a;
    uint8_t want_a;
    bool delay_handled;
};

// The timer counts up from its reload value to 256: 0xBC gives 68 steps and 0x78 gives 136. Twice
// the steps at twice the clock keep the same real time, while the reload value 0x10 is left
// unchanged.
TEST_F(HooksRig, UsSpeedHooks) {
    open(0);
    const SpeedHookCase cases[] = {
        {"normal speed changes nothing", false, 0xBC, 0xBC, false},
        {"double speed halves the timer period", true, 0xBC, 0x78, true},
        {"double speed, another value", true, 0x10, 0x10, true},
    };
    for (const SpeedHookCase& c : cases) {
        // speed_switch toggles, so it is called only when the current speed differs from the one
        // wanted; the two double-speed cases in a row need a single switch.
        if ((m->s.speed_shift == 1) != c.double_speed) speed_switch(m);
        m->s.a = c.a;
        EXPECT_EQ(on_timer_load(m, ctx), 0) << c.name;
        EXPECT_EQ(m->s.a, c.want_a) << c.name;
        m->s.b = m->s.c = 0x55;
        m->s.pc = 0x6EEF;
        EXPECT_EQ(on_delay_count(m, ctx), c.delay_handled ? 1 : 0) << c.name;
        // When handled, PC moves three bytes on and BC holds 0x0400, so the code at 0x6EEF is
        // replaced rather than run. The 0x55 fill shows that normal speed touches neither
        // register.
        EXPECT_EQ(m->s.pc, c.delay_handled ? 0x6EF2 : 0x6EEF) << c.name;
        EXPECT_EQ(m->s.b, c.delay_handled ? 0x04 : 0x55) << c.name;
        EXPECT_EQ(m->s.c, c.delay_handled ? 0x00 : 0x55) << c.name;
    }

    // Suspended for a while in double speed, resumed by the game later.
    ram(p->mode_addr) = 4;
    ctx->speed_boost = 1;
    // Relies on the last case of the loop having left the machine in double speed; reordering the
    // cases would break this part.
    ASSERT_EQ(m->s.speed_shift, 1);
    m->s.tma = 0x78;
    on_speed_suspend(m, ctx);
    EXPECT_EQ(m->s.speed_shift, 0);
    EXPECT_EQ(m->s.tma, 0xBC);
    EXPECT_EQ(ctx->persist.speed_suspended, 1);
    // A second suspend must do nothing: since the switch is a toggle, an unconditional one would
    // bring double speed back.
    on_speed_suspend(m, ctx);
    EXPECT_EQ(m->s.speed_shift, 0) << "normal speed: nothing";
    on_speed_resume(m, ctx);
    EXPECT_EQ(ctx->persist.speed_suspended, 0);
    EXPECT_EQ(m->s.speed_shift, 1);
    EXPECT_EQ(m->s.tma, 0x78);
}

}  // namespace
