// Refreshes of the inactive half in the sandbox: what they keep, what they undo, and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/hooks.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"

namespace {

// Runs refresh_other_half on a live machine and checks what it leaves changed in work RAM, the two
// VideoSets, registers and context. The fixture opens a rig, runs two frames, and play_stage then
// puts the game in mode 4 on a chosen stage with the view active. Stages 2 and 3 act as the upper
// and lower half: one is played while the other is refreshed. Sprite and setup refreshes start
// from a snapshot taken beforehand, while the redraw test passes none. The last test calls
// on_effect_call directly to check which calls are queued for replay.
class RefreshRig : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but gtest still runs TearDown, so rig_close
        // is also called after a failed open.
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        rig_frames(&rig, 2);
    }
    void TearDown() override { rig_close(&rig); }

    // A sprites refresh runs from the hook inside the sprite routine, so with its bank mapped.
    void play_stage(uint8_t stage) {
        m->s.rom_bank = ctx->profile->sprite_build.bank;
        game_byte(ctx, ctx->profile->mode_addr) = 4;
        game_byte(ctx, ctx->profile->stage_addr) = stage;
        // The reset comes after the mode and stage bytes because the routing it sets up depends on
        // them.
        whole_table_reset(ctx, true);
    }
    uint8_t& ram(uint16_t address) { return game_byte(ctx, address); }

    GameRig rig;
    // Both pointers are filled in SetUp from the rig, and m points inside *ctx, so neither may be
    // used after rig_close.
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
};

// s is the stage being played and o the one refreshed. refreshed_set is the VideoSet that belongs
// to o: set 1 for stage 2, set 0 for stage 3.
struct SpritesCase {
    const char* name;
    uint8_t s;
    uint8_t o;
    int refreshed_set;
    bool low_ram_copied;
};

TEST_F(RefreshRig, SpritesRefreshKeepsTheOtherHalfsVideoAndMergesClassZero) {
    const SpritesCase cases[] = {
        {"lower half refreshes the upper", 3, 2, 1, false},
        {"upper half refreshes the lower", 2, 3, 0, true},
    };
    for (const SpritesCase& c : cases) {
        play_stage(c.s);
        for (int set = 0; set < 2; set++) {
            // 0xA0 differs from the values a refresh is expected to write here, so a cell that
            // still holds it was either left alone or put back.
            std::memset(m->s.sets[set].vram[0], 0xA0, 0x2000);
        }
        ram(0xD100) = 0;
        ram(0xD110) = 0;
        ram(0xD200) = 0;
        ram(0xC100) = 0;
        ctx->replay_count = 0;
        // The refresh runs routines on this same machine, so the clock, program counter and stack
        // pointer are noted to prove that all three come back unchanged.
        const uint64_t now = m->s.now;
        const uint16_t pc = m->s.pc;
        const uint16_t sp = m->s.sp;

        // The snapshot has to be taken while 0xD110 is still 0, since it is what the merge
        // compares with. Afterwards 0xD100 differs only on the refresh's side and takes 0x11,
        // whereas 0xD110 differs on the live side too and keeps 0x99.
        save_machine(ctx, ctx->hook_snapshot);
        ram(0xD110) = 0x99;  // the live game changes a byte the refresh also writes
        refresh_other_half(ctx, ctx->hook_snapshot, c.s, c.o, kRefreshSprites);

        const int other = 1 - c.refreshed_set;
        EXPECT_EQ(m->s.sets[c.refreshed_set].vram[0][0], c.o) << c.name;
        EXPECT_EQ(m->s.sets[other].vram[0][0], 0xA0) << c.name;
        EXPECT_EQ(m->s.sets[0].vram[0][0x1C00], 0xA0) << c.name << ": second map of VideoSet 0 undone";
        EXPECT_EQ(m->s.sets[0].vram[0][0x0810], 0xA0) << c.name << ": shared tiles of VideoSet 0 undone";
        // Shared tiles stay changed only when set 1 was refreshed. In set 0 they return to 0xA0
        // even if set 0 is the refreshed one.
        EXPECT_EQ(m->s.sets[1].vram[0][0x0810], c.refreshed_set == 1 ? 0x55 : 0xA0) << c.name;

        EXPECT_EQ(ram(0xD100), 0x11) << c.name << ": class 0 changed by the refresh alone";
        EXPECT_EQ(ram(0xD110), 0x99) << c.name << ": class 0 changed by the live game too";
        EXPECT_EQ(ram(0xD200), 0) << c.name << ": class 1 stays local";
        EXPECT_EQ(ram(0xC100), c.low_ram_copied ? 0x77 : 0) << c.name;
        EXPECT_EQ(ctx->persist.stat_low_ram_copies, c.low_ram_copied ? 1u : 0u) << c.name;

        EXPECT_EQ(ctx->persist.other_sprites_valid, 1) << c.name;
        EXPECT_EQ(ctx->other_sprites_stage, c.o) << c.name;
        EXPECT_EQ(ctx->persist.other_sprites[0], c.o) << c.name;
        EXPECT_EQ(ctx->persist.other_sprites[4], 0) << c.name << ": beyond the built length";

        EXPECT_EQ(ram(ctx->profile->stage_addr), c.s) << c.name;
        // Routing must be back on the played stage: set 1 for the upper half, set 0 for the lower.
        EXPECT_EQ(m->s.write_set, c.s == 2 ? 1 : 0) << c.name;
        EXPECT_EQ(m->s.now, now) << c.name;
        EXPECT_EQ(m->s.pc, pc) << c.name;
        EXPECT_EQ(m->s.sp, sp) << c.name;
        EXPECT_EQ(m->lcd_hidden, 0) << c.name;
        EXPECT_EQ(ctx->refresh_kind, 0) << c.name;
        ASSERT_EQ(ctx->replay_count, 1) << c.name;
        EXPECT_EQ(ctx->replay_queue[0], 0x0203) << c.name;
        // The counter adds up over refreshes, so it is cleared to let each case expect its own 0
        // or 1.
        ctx->persist.stat_low_ram_copies = 0;
    }
}

// The halves lie 136 lines apart. Going from 2 to 3 subtracts 136, so 200 becomes 64, and going
// from 3 to 2 adds it, so 100 becomes 236. Where the result leaves a byte's range, as with 100 -
// 136 or 200 + 136, the position becomes 0 and the shown byte is cleared too.
struct PositionCase {
    uint8_t s;
    uint8_t o;
    uint8_t y;
    uint8_t converted;
    bool shown_cleared;
};

TEST_F(RefreshRig, PositionConvertsBetweenHalves) {
    const PositionCase cases[] = {
        {2, 3, 200, 64, false},
        {3, 2, 200, 0, true},
        {3, 2, 100, 236, false},
        {2, 3, 100, 0, true},
    };
    const GameProfile* p = ctx->profile;
    for (const PositionCase& c : cases) {
        play_stage(c.s);
        ram(static_cast<uint16_t>(p->pos_y_addr + 1)) = c.y;
        // Any nonzero value would do: it comes out as 5 when the position converts and as 0 when
        // it does not fit.
        ram(p->pos_shown_addr) = 5;
        save_machine(ctx, ctx->hook_snapshot);
        refresh_other_half(ctx, ctx->hook_snapshot, c.s, c.o, kRefreshSprites);
        EXPECT_EQ(ctx->persist.other_sprites[1], c.converted) << int(c.y) << " " << int(c.s);
        EXPECT_EQ(ctx->persist.other_sprites[2], c.shown_cleared ? 0 : 5) << int(c.y) << " " << int(c.s);
        EXPECT_EQ(ram(static_cast<uint16_t>(p->pos_y_addr + 1)), c.y) << "the live position is kept";
    }
}

TEST_F(RefreshRig, FailedRefreshRestoresTheMachineExactly) {
    for (int kind : {kRefreshSprites, kRefreshRedraw, kRefreshSetup}) {
        play_stage(3);
        ram(0xC500) = 1;  // the stand-ins halt: time is frozen, so they never return
        m->s.if_ = 0;     // nothing pending, so the first HALT already ends the budget
        save_machine(ctx, ctx->hook_snapshot);
        // Fills setup_snapshot, which the setup kind starts from. It must run before the state is
        // captured below, or its own changes would count as damage done by the refresh.
        if (kind == kRefreshSetup) on_stage_setup(m, ctx);
        const std::vector<uint8_t> before = rig_state(&rig);
        const uint32_t lost = ctx->persist.stat_lost_calls;
        refresh_other_half(ctx, kind == kRefreshSetup ? ctx->setup_snapshot : ctx->hook_snapshot, 3, 2, kind);
        EXPECT_TRUE(rig_state(&rig) == before) << kind;
        // One trace of the failure is expected to remain: the count of lost calls goes up by one.
        EXPECT_EQ(ctx->persist.stat_lost_calls, lost + 1) << kind;
        EXPECT_EQ(m->s.write_set, 0) << kind;
        EXPECT_EQ(m->lcd_hidden, 0) << kind;
        EXPECT_EQ(ctx->refresh_kind, 0) << kind;
        ram(0xC500) = 0;
    }
}

TEST_F(RefreshRig, RedrawRunsTheNewJobsIntoTheRefreshedHalf) {
    const GameProfile* p = ctx->profile;
    play_stage(3);
    for (int set = 0; set < 2; set++) std::memset(m->s.sets[set].vram[0], 0xA0, 0x2000);
    const uint8_t e = ram(p->job_write_addr);
    const uint8_t read = ram(p->job_read_addr);
    // Equal indexes mean an empty queue, so the job found later can only come from the redraw.
    ASSERT_EQ(e, read) << "no job pending";

    refresh_other_half(ctx, nullptr, 3, 2, kRefreshRedraw);

    EXPECT_EQ(m->s.sets[1].vram[0][0x1800], 0x82) << "the upper half drawn into VideoSet 1";
    EXPECT_EQ(m->s.sets[1].vram[0][0x0020], 0x77) << "its job ran there too";
    EXPECT_EQ(m->s.sets[0].vram[0][0x0020], 0xA0);
    EXPECT_EQ(m->s.sets[0].vram[0][0x1C00], 0xA0);
    // The cast makes the expected index wrap as a byte does, from 255 to 0.
    EXPECT_EQ(ram(p->job_write_addr), static_cast<uint8_t>(e + 1)) << "the refreshed queue is kept";
    EXPECT_EQ(ram(p->job_read_addr), read);
    // A queue entry is split over two pages that share one index, low byte at 0xCE00 and high byte
    // at 0xCF00: 0x34 and 0x12 give 0x1234. The job already ran during the refresh, and since the
    // read index has not moved, the game will still visit this slot, so it must hold the no-op.
    const uint16_t slot = static_cast<uint16_t>(ram(0xCE00 + e) | ram(0xCF00 + e) << 8);
    EXPECT_EQ(slot, p->job_noop) << "the game's own pass finds a no-op";
    EXPECT_EQ(ctx->replay_count, 0) << "redraws record no effect calls";
}

TEST_F(RefreshRig, SetupRefreshStartsFromTheSetupSnapshot) {
    const GameProfile* p = ctx->profile;
    play_stage(3);
    ram(0xD100) = 0;
    ram(p->setup_words[0]) = 0x12;
    // Takes the setup snapshot and marks it pending, so 0xD100 and the setup word are given their
    // values first.
    on_stage_setup(m, ctx);
    ASSERT_EQ(ctx->persist.setup_pending, 1);
    EXPECT_EQ(ctx->persist.setup_stage, 3);
    // Cleared after the hook so that only calls made during the refresh are counted.
    ctx->replay_count = 0;

    refresh_other_half(ctx, ctx->setup_snapshot, 3, 2, kRefreshSetup);

    EXPECT_EQ(ram(0xD100), 0x5A);
    EXPECT_EQ(ram(p->setup_words[0]), 0x12) << "the setup words are cleared only inside the sandbox";
    ASSERT_EQ(ctx->replay_count, 1) << "DE = 0 is not recorded";
    EXPECT_EQ(ctx->replay_queue[0], 0x0107);
}

TEST_F(RefreshRig, EffectCallsRecordedOnlyDuringSetupAndSpriteRefreshes) {
    struct Case {
        int refresh_kind;
        uint16_t de;
        int queued_before;
        int queued_after;
        bool stamped;
    };
    // Kinds 1 and 2 append to the queue, so 3 entries become 4, but with 8 queued the call is
    // dropped. DE = 0 and kind 3 queue nothing. Kind 0, with no refresh running, stamps the frame
    // number instead.
    const Case cases[] = {
        {1, 0x0105, 0, 1, false}, {2, 0x0105, 3, 4, false}, {1, 0x0000, 0, 0, false},
        {2, 0x0105, 8, 8, false}, {3, 0x0105, 0, 0, false}, {0, 0x0105, 0, 0, true},
    };
    for (const Case& c : cases) {
        ctx->refresh_kind = c.refresh_kind;
        ctx->replay_count = c.queued_before;
        ctx->effect_stamps[5] = 0;
        ctx->persist.frame_number = 77;
        // The call's argument is DE: 0x0105 is split into D = 1 and E = 5, and 5 is also the index
        // of the stamp checked below.
        m->s.d = static_cast<uint8_t>(c.de >> 8);
        m->s.e = static_cast<uint8_t>(c.de);
        EXPECT_EQ(on_effect_call(m, ctx), 0);
        EXPECT_EQ(ctx->replay_count, c.queued_after) << c.refresh_kind;
        if (c.queued_after > c.queued_before) {
            EXPECT_EQ(ctx->replay_queue[c.queued_before], c.de);
        }
        EXPECT_EQ(ctx->effect_stamps[5], c.stamped ? 77 : 0) << c.refresh_kind;
    }
    ctx->refresh_kind = 0;
}

}  // namespace
