// The frame step's own work: replays, the speed boost, the view's switch-off, the tile repair, the
// picture publication, and the queries and setters around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "game/context.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/game_rig.h"

namespace {

// Exercises what game_frame_step does around the emulated frame, and the picture publication,
// status queries, battery RAM and key defaults beside it. FrameRig opens a rig with an idle
// program and steps it once; tests then plant values in game RAM, context or Machine, step again
// and check what changed. PublishRig builds on it but paints pictures itself and calls
// publish_picture directly, so no game code interferes. PublishModel restates the publication
// rules as simple loops, and a long random run compares the two frame by frame. Table-driven tests
// reuse one rig, so state carries over from case to case.
class FrameRig : public ::testing::Test {
protected:
    void SetUp() override { open(1); }
    void TearDown() override { rig_close(&rig); }

    // Also called by tests that need the other edition after SetUp has opened one. The old rig is
    // closed first, and ctx, m and p are fetched again because they pointed into it.
    void open(int edition) {
        rig_close(&rig);
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain, edition)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        p = ctx->profile;
        game_frame_step(ctx, 0);
    }
    // Mode 4 is play. The reset then puts the whole-table view on or off for that stage.
    void play_stage(uint8_t stage, bool active) {
        ram(p->mode_addr) = 4;
        ram(p->stage_addr) = stage;
        whole_table_reset(ctx, active);
    }
    // Returns a reference, so tests use it both to read and to plant bytes.
    uint8_t& ram(uint16_t address) { return game_byte(ctx, address); }

    GameRig rig;
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
    const GameProfile* p = nullptr;
};

struct ReplayCase {
    const char* name;
    int32_t stamp_age;  // frames since the game's own call, -1 never
    bool replayed;
};

// An effect queued for replay runs unless the game itself called it within the last two frames. At
// frame 100 an age of 3 gives stamp 97, which is replayed and stamped 100; an age of 2 gives 98
// and is left alone. The queue is emptied either way.
TEST_F(FrameRig, ReplayOfEffectCallsWithTheTwoFrameRule) {
    const ReplayCase cases[] = {
        {"never called by the game", -1, true},
        {"called this frame", 0, false},
        {"two frames ago", 2, false},
        {"three frames ago", 3, true},
    };
    for (const ReplayCase& c : cases) {
        play_stage(3, true);
        ctx->persist.frame_number = 100;
        // The low byte of the queued 0x0142 is the index into the stamps; a stamp of 0 stands for
        // never.
        ctx->effect_stamps[0x42] = c.stamp_age < 0 ? 0 : 100 - c.stamp_age;
        ctx->replay_queue[0] = 0x0142;
        ctx->replay_count = 1;
        // The rig's effect routine leaves its mark here, so 1 means the replay really ran.
        ram(0xC401) = 0;
        // Planted values: the replay runs game code in the middle of the game's own, which must
        // find its registers unchanged.
        m->s.b = 0x12;
        m->s.h = 0x34;

        game_frame_step(ctx, 0);

        EXPECT_EQ(ctx->replay_count, 0) << c.name;
        EXPECT_EQ(ram(0xC401), c.replayed ? 1 : 0) << c.name;
        EXPECT_EQ(ctx->effect_stamps[0x42], c.replayed ? 100 : (c.stamp_age < 0 ? 0 : 100 - c.stamp_age))
            << c.name;
        EXPECT_EQ(m->s.b, 0x12) << c.name << ": registers kept";
        EXPECT_EQ(m->s.h, 0x34) << c.name;
        EXPECT_EQ(ctx->persist.frame_number, 101) << c.name;
    }
}

// With the view off the queue is still emptied, so old calls can't pile up and sound when it comes
// back on.
TEST_F(FrameRig, ReplaysAreDroppedWithTheViewOff) {
    play_stage(3, false);
    ctx->replay_queue[0] = 0x0142;
    ctx->replay_count = 1;
    ram(0xC401) = 0;
    game_frame_step(ctx, 0);
    EXPECT_EQ(ctx->replay_count, 0);
    EXPECT_EQ(ram(0xC401), 0);
}

TEST_F(FrameRig, FailedReplayIsUndone) {
    // Points the replay at a routine that can be made to hang, to force the failure.
    rig.profile.effect_call = rig_label(&rig, "stage_setup");  // halts while 0xC500 is set
    play_stage(3, true);
    ram(0xC500) = 1;
    ram(0xD100) = 0;
    ctx->replay_queue[0] = 0x0142;
    ctx->replay_count = 1;
    ctx->effect_stamps[0x42] = 0;
    m->s.ie = 0;  // nothing can wake the HALT
    const uint32_t lost = ctx->persist.stat_lost_calls;
    game_frame_step(ctx, 0);
    // The failed call is counted as lost and leaves no stamp, and the Machine must not stay
    // halted, or the game itself would stop with it.
    EXPECT_EQ(ctx->persist.stat_lost_calls, lost + 1);
    EXPECT_EQ(ctx->effect_stamps[0x42], 0);
    EXPECT_EQ(m->s.halted, 0);
    EXPECT_EQ(m->lcd_hidden, 0);
}

struct SpeedCase {
    const char* name;
    bool boost;
    uint8_t mode;
    bool suspended;
    bool double_speed;
    uint8_t tma;
};

// The rows run in order on one Machine. At double speed the timer counts twice as fast, so its
// reload value must allow twice the counts: 0xBC leaves 256 - 188 = 68 and 0x78 leaves 256 - 120 =
// 136. The second row shows that the change isn't applied again while play goes on; the later ones
// that 0xBC returns when play ends, the boost is switched off or the game suspends it.
TEST_F(FrameRig, UsSpeedBoostFollowsPlay) {
    open(0);
    const SpeedCase cases[] = {
        {"in play", true, 4, false, true, 0x78},      {"still in play", true, 4, false, true, 0x78},
        {"left play", true, 5, false, false, 0xBC},   {"boost off", false, 4, false, false, 0xBC},
        {"back in play", true, 4, false, true, 0x78}, {"suspended by the game", true, 4, true, false, 0xBC},
    };
    // Set once, before the loop; from here on the steps themselves must change and restore it.
    m->s.tma = 0xBC;
    for (const SpeedCase& c : cases) {
        set_speed_boost(ctx, c.boost);
        ram(p->mode_addr) = c.mode;
        ctx->persist.speed_suspended = c.suspended ? 1 : 0;
        game_frame_step(ctx, 0);
        EXPECT_EQ(m->s.speed_shift, c.double_speed ? 1 : 0) << c.name;
        EXPECT_EQ(m->s.tma, c.tma) << c.name;
    }
}

// Runs on edition 1, which SetUp opens, with the boost on and the game in play, so the edition is
// what keeps the speed normal.
TEST_F(FrameRig, SpeedBoostIsUsOnly) {
    set_speed_boost(ctx, true);
    ram(p->mode_addr) = 4;
    game_frame_step(ctx, 0);
    EXPECT_EQ(m->s.speed_shift, 0);
}

TEST_F(FrameRig, LeavingPlaySwitchesTheViewOff) {
    play_stage(2, true);
    // Leftovers of the view that the switch-off has to clear, with values that differ from the
    // cleared ones.
    ctx->persist.set_stack_depth = 2;
    ctx->persist.other_sprites_valid = 1;
    ctx->sprite_stage = 2;
    ASSERT_EQ(m->s.picture_height, 290);
    ram(p->mode_addr) = 5;
    game_frame_step(ctx, 0);
    EXPECT_EQ(ctx->persist.whole_active, 0);
    EXPECT_EQ(ctx->persist.set_stack_depth, 0);
    EXPECT_EQ(ctx->persist.other_sprites_valid, 0);
    EXPECT_EQ(ctx->sprite_stage, 0xFFFF);
    // 160 by 144 is the console's own screen size.
    EXPECT_EQ(m->s.picture_width, 160);
    EXPECT_EQ(m->s.picture_height, 144);
    EXPECT_EQ(m->s.write_set, 0);
}

TEST_F(FrameRig, StatusBandLayoutFollowsTheStage) {
    struct Case {
        uint8_t mode;
        uint8_t stage;
        int height;
    };
    // A status band adds ten rows to the 144. Stages 12 and 21 get it and their outer neighbours
    // 11 and 22 don't; stage 21 loses it outside mode 4. The order makes the height go up and down
    // again.
    const Case cases[] = {{4, 12, 154}, {4, 22, 144}, {4, 21, 154}, {5, 21, 144}, {4, 11, 144}};
    for (const Case& c : cases) {
        ram(p->mode_addr) = c.mode;
        ram(p->stage_addr) = c.stage;
        game_frame_step(ctx, 0);
        EXPECT_EQ(m->s.picture_height, c.height) << int(c.mode) << " " << int(c.stage);
    }
}

struct RepairCase {
    const char* name;
    uint8_t stage;
    uint8_t patch_block;
    uint8_t live;
    bool wrong_tile;
    bool active;
    bool repaired;
};

// The repair compares a tile in video memory with the pattern at 0xD6480 in the ROM and, on a
// match, replaces it with the one at 0x9C070. It needs the view on, the live flag set and the
// patch block clear; each row after the first breaks one of these.
TEST_F(FrameRig, TileRepair) {
    std::vector<uint8_t>& rom = rig.as.rom;
    // The last byte written below is 0xD648F, so the image must reach at least 0xD6490.
    ASSERT_GE(rom.size(), 0xD6490u);
    for (int i = 0; i < 16; i++) {
        rom[0xD6480 + i] = static_cast<uint8_t>(0x30 + i);
        rom[0x9C070 + i] = static_cast<uint8_t>(0x60 + i);
    }
    const RepairCase cases[] = {
        {"repaired", 3, 0, 1, true, true, true},   {"another tile", 3, 0, 1, false, true, false},
        {"blocked", 3, 1, 1, true, true, false},   {"not live", 3, 0, 0, true, true, false},
        {"view off", 3, 0, 1, true, false, false},
    };
    for (const RepairCase& c : cases) {
        play_stage(c.stage, c.active);
        ram(p->patch_block_addr) = c.patch_block;
        ram(p->live_flag_addr) = c.live;
        // A tile takes 16 bytes, so offset 0x870 is tile 0x87 of the first bank.
        uint8_t* tile = m->s.sets[0].vram[0] + 0x870;
        for (int i = 0; i < 16; i++) tile[i] = static_cast<uint8_t>((c.wrong_tile ? 0x30 : 0x90) + i);
        game_frame_step(ctx, 0);
        const uint8_t first = c.repaired ? 0x60 : (c.wrong_tile ? 0x30 : 0x90);
        // The first and last byte show that the whole tile was replaced or left: 0x60 to 0x6F when
        // repaired, 0x30 to 0x3F when not.
        EXPECT_EQ(tile[0], first) << c.name;
        EXPECT_EQ(tile[15], first + 15) << c.name;
    }
}

class PublishRig : public FrameRig {
protected:
    void SetUp() override {
        FrameRig::SetUp();
        // Holding is switched on after the base set-up, so the counts start at zero for the test.
        set_picture_hold(ctx, true);
        m->s.picture_width = 160;
        m->s.picture_height = 144;
    }
    // A picture whose darkest channel is level; unless flat, one pixel is a little brighter.
    void frame(uint32_t level, bool flat = false) {
        // The level goes into all three channels: 20 becomes 0x141414.
        const uint32_t c = level << 16 | level << 8 | level;
        for (int y = 0; y < 320; y++) {
            for (int x = 0; x < 256; x++) m->picture[256 * y + x] = c;
        }
        // Level must stay below 255 here, or the added 1 would carry into the next channel and
        // make the pixel dark.
        if (!flat) m->picture[256 * 5 + 7] = c + 0x010101;
        m->frame_complete = 1;
        publish_picture(ctx);
    }
};

// A jump of more than 64 in the darkest channel starts a hold. The counter is 1 on that frame and
// rises with each further one; up to 45 the old picture stays, and at 46 the new one is shown
// although it is still bright.
TEST_F(PublishRig, FlashIsHeldForAtMostFortyFiveFrames) {
    frame(20);
    ASSERT_EQ(ctx->published_count, 1);
    frame(120);  // darkest channel 100 above the held level
    EXPECT_EQ(ctx->published_count, 1);
    EXPECT_EQ(ctx->hold_counter, 1);
    int held = 1;
    // The limit of 100 ends the loop if the hold is never released.
    while (held < 100 && ctx->published_count == 1) {
        frame(120);
        held++;
    }
    EXPECT_EQ(held, 46) << "the starting frame and 44 more are held, the 46th is shown";
    EXPECT_EQ(ctx->hold_counter, 0);
    EXPECT_EQ(ctx->held_level, 120);
}

// 100 is 80 above 20 and starts a hold, 40 is still more than 16 above, and 36 is exactly 16 above
// and is shown. The level is then 36, so 100 lies 64 above it and passes.
TEST_F(PublishRig, HoldEndsWhenTheBrightnessComesBack) {
    frame(20);
    frame(100);
    frame(40);  // 20 above: still held
    EXPECT_EQ(ctx->published_count, 1);
    frame(36);  // within 16
    EXPECT_EQ(ctx->published_count, 2);
    EXPECT_EQ(ctx->held_level, 36);
    frame(100);  // exactly 64 above: no hold
    EXPECT_EQ(ctx->published_count, 3);
}

TEST_F(PublishRig, AFrameHeldAtTheEdgesLeavesThePublishedPictureAlone) {
    // Each step: the frame's level, whether it is published, the grey the published picture shows.
    const struct {
        // From 20, 85 is 65 above and is held, 37 is 17 above and stays held, and 36 is shown. The
        // second half repeats the same edges from 100.
        uint32_t level;
        bool published;
        uint32_t shown;
    } steps[] = {{20, true, 20},   {85, false, 20},   {37, false, 20},   {36, true, 36},
                 {100, true, 100}, {165, false, 100}, {117, false, 100}, {116, true, 116}};
    for (const auto& step : steps) {
        const int32_t before = ctx->published_count;
        frame(step.level);
        EXPECT_EQ(ctx->published_count, before + (step.published ? 1 : 0)) << step.level;
        // This pixel lies away from the brighter one at column 7 of row 5, so it shows the plain
        // grey.
        EXPECT_EQ(ctx->published_picture[256 * 100 + 50], step.shown * 0x010101u) << step.level;
    }
}

// A single flat frame after a normal picture is taken for a passing blank and skipped; a second in
// a row is shown.
TEST_F(PublishRig, FirstFlatFrameAfterANormalOneIsSkippedOnce) {
    frame(50);
    frame(50, true);
    EXPECT_EQ(ctx->published_count, 1);
    EXPECT_EQ(ctx->publish_skip, 1);
    frame(50, true);
    EXPECT_EQ(ctx->published_count, 2);
    EXPECT_EQ(ctx->published_flat, 1);
    frame(50, true);
    EXPECT_EQ(ctx->published_count, 3) << "after a flat one, flat frames are shown";
}

// At height 290 the last ten rows are the band. If they counted, the darkest channel would be 0
// and no hold could start; without them it is 200 against 20.
TEST_F(PublishRig, StatusBandRowsStayOutOfTheTest) {
    m->s.picture_width = 192;
    m->s.picture_height = 290;
    frame(20);
    for (int y = 280; y < 290; y++) {
        for (int x = 0; x < 192; x++) m->picture[256 * y + x] = 0;
    }
    // Bright play field above a black band: still a flash.
    for (int y = 0; y < 280; y++) {
        // The column that is one brighter keeps the picture from being flat, so the flat rule
        // can't be what holds it back.
        for (int x = 0; x < 192; x++) m->picture[256 * y + x] = 0xC8C8C8 + (x == 3 ? 1 : 0);
    }
    m->frame_complete = 1;
    publish_picture(ctx);
    EXPECT_EQ(ctx->hold_counter, 1);
    EXPECT_EQ(ctx->published_count, 1);
}

// A call without a complete frame publishes nothing but clears the pending skip.
TEST_F(PublishRig, NothingWithoutACompleteFrame) {
    frame(50);
    frame(50, true);
    ASSERT_EQ(ctx->publish_skip, 1);
    m->frame_complete = 0;
    publish_picture(ctx);
    EXPECT_EQ(ctx->publish_skip, 0);
    EXPECT_EQ(ctx->published_count, 1);
}

// The publication rules over plain loops, to hold the real scan to.
struct PublishModel {
    // level and flat describe the last published picture, not the last one seen; a count of 0
    // means there is nothing to compare with yet.
    int32_t hold = 0, count = 0, level = 0;
    bool flat = false, skip = false;

    void frame(const uint32_t* px, int w, int h) {
        if (hold != 0) hold++;
        // Both heights that include the status band lose its ten rows.
        const int rows = (h == 290 || h == 154) ? h - 10 : h;
        uint32_t lowest = 255;
        bool f = true;
        for (int y = 0; y < rows; y++) {
            for (int x = 0; x < w; x++) {
                const uint32_t c = px[256 * y + x];
                // Shifts 0, 8 and 16 cover the colour channels and leave alpha out.
                for (int shift = 0; shift <= 16; shift += 8) lowest = std::min(lowest, (c >> shift) & 0xFF);
                // Flatness compares whole pixels, alpha included, so a difference in alpha alone
                // makes a picture not flat.
                f = f && c == px[0];
            }
        }
        const int32_t l = static_cast<int32_t>(lowest);
        if (hold != 0) {
            // Returning here leaves level unchanged, so the whole hold is measured against the
            // picture still on show.
            if (l > level + 16 && hold <= 45) return;
            // Ending the hold doesn't publish yet: the flat rule below can still skip this frame.
            hold = 0;
        } else if (count != 0 && l - level > 64) {
            hold = 1;
            return;
        }
        if (f && count != 0 && !flat && !skip) {
            skip = true;
            return;
        }
        skip = false;
        level = l;
        flat = f;
        count++;
    }
};

// Drives publish_picture and the model with the same 2000 pictures and compares their state after
// each. It fails on the first difference and names the frame.
TEST_F(PublishRig, DecidesAsThePlainRulesOverVariedPictures) {
    struct Size {
        int w, h;
    };
    // Widths that are not a multiple of four, the status-band heights, a single pixel.
    const Size sizes[] = {{160, 144}, {192, 290}, {160, 154}, {192, 144},
                          {157, 100}, {1, 1},     {3, 5},     {256, 320}};
    // Steps of 16, 17, 64 and 65 from 20 meet the edges of the rules.
    const uint32_t levels[] = {0, 12, 20, 36, 37, 40, 84, 85, 100, 130, 200, 255};
    constexpr uint32_t kLevels = sizeof levels / sizeof levels[0];
    // A fixed seed makes each run the same, and taking the remainder avoids the library's
    // distributions, whose results differ between implementations.
    std::mt19937 rng(18);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    PublishModel model;
    std::vector<uint32_t> shown(320 * 256, 0);  // what the published picture must hold
    for (int frame = 0; frame < 2000; frame++) {
        // The first 600 frames use two sizes, so a good part of the run has long stretches without
        // odd shapes.
        const Size size = sizes[pick(frame < 600 ? 2 : 8)];
        m->s.picture_width = size.w;
        m->s.picture_height = size.h;
        const uint32_t base = levels[pick(kLevels)];
        // The darkest channel is one of the three, and alpha never counts.
        const uint32_t channel = 8 * pick(3);
        // The other two channels are full and the chosen one holds base: 20 in the middle channel
        // gives 0xFF14FF.
        const uint32_t c =
            (pick(4) == 0 ? 0xFF000000u : 0) | (0xFFFFFFu & ~(0xFFu << channel)) | base << channel;
        for (int y = 0; y < 320; y++) {
            for (int x = 0; x < 256; x++) m->picture[256 * y + x] = c;
        }
        // Up to eight columns past the width, as far as the buffer goes: a pixel there lies
        // outside the picture and must not affect the outcome.
        const int x = static_cast<int>(pick(static_cast<uint32_t>(std::min(size.w + 8, 256))));
        // Half the time in the first rows, where they settle the outcome before the rest is seen.
        const int y = static_cast<int>(pick(static_cast<uint32_t>(pick(2) ? size.h : std::min(size.h, 8))));
        switch (pick(5)) {
        case 0: break;                                                               // flat
        case 1: m->picture[256 * y + x] = c ^ 0x01000000u; break;                    // differs in alpha only
        case 2: m->picture[256 * y + x] = c & ~(0xFFu << (8 * pick(3))); break;      // one dark pixel
        case 3: m->picture[256 * y + x] = levels[pick(kLevels)] * 0x010101u; break;  // one grey pixel
        // In the status-band heights this row belongs to the band and must be ignored; in the
        // others it counts.
        default: m->picture[256 * (size.h - 1) + x] = 0; break;                      // the bottom row
        }
        m->frame_complete = 1;
        const int32_t count_before = ctx->published_count;
        publish_picture(ctx);
        model.frame(m->picture, size.w, size.h);
        ASSERT_EQ(ctx->published_count, model.count) << "frame " << frame;
        ASSERT_EQ(ctx->hold_counter, model.hold) << "frame " << frame;
        ASSERT_EQ(ctx->held_level, model.level) << "frame " << frame;
        ASSERT_EQ(ctx->publish_skip != 0, model.skip) << "frame " << frame;
        // The flat flag describes a published picture, so it is compared when there is a new one.
        if (ctx->published_count != count_before) {
            ASSERT_EQ(ctx->published_flat != 0, model.flat) << "frame " << frame;
            for (int row = 0; row < size.h; row++) {
                // Copies the visible width of each row; whatever larger pictures left beside or
                // below it stays, and the published buffer must match that too.
                std::memcpy(shown.data() + 256 * row, m->picture + 256 * row,
                            sizeof(uint32_t) * static_cast<size_t>(size.w));
            }
        }
        // A frame held back or skipped leaves the last published picture untouched.
        ASSERT_EQ(std::memcmp(ctx->published_picture, shown.data(), kPublishedPictureBytes), 0)
            << "frame " << frame;
    }
    // Both bounds guard the test itself: the random pictures must lead to many publications and
    // also to many held or skipped frames.
    EXPECT_GT(model.count, 300);
    EXPECT_LT(model.count, 1900) << "holds and skips must have happened";
}

TEST_F(PublishRig, GamePictureShowsThePublishedOne) {
    PictureView live = game_picture(ctx);
    EXPECT_EQ(live.pixels, m->picture) << "the Ppu's picture until the first publication";
    frame(30);
    // Changed after the publication: the published picture must still show 30, or 0x1E, and so has
    // to be a copy.
    m->picture[0] = 0x123456;
    const PictureView held = game_picture(ctx);
    EXPECT_EQ(held.pixels, ctx->published_picture);
    EXPECT_EQ(held.width, 160);
    EXPECT_EQ(held.height, 144);
    EXPECT_EQ(held.stride, 256);
    EXPECT_EQ(held.pixels[0], 0x1E1E1Eu);
    EXPECT_EQ(picture_serial(ctx), 1);

    // Switching the hold on again forgets the published picture, so the live one is shown until
    // the next publication.
    set_picture_hold(ctx, true);
    EXPECT_EQ(ctx->published_count, 0);
    EXPECT_EQ(game_picture(ctx).pixels, m->picture);
    set_picture_hold(ctx, false);
    // Without the hold the serial follows the frame number instead of the publication count.
    EXPECT_EQ(picture_serial(ctx), ctx->persist.frame_number);
}

TEST_F(FrameRig, StatusAndQueries) {
    ram(p->mode_addr) = 4;
    ram(p->stage_addr) = 4;
    ram(p->live_flag_addr) = 1;
    m->s.hram[0x26] = 0x80;
    game_frame_step(ctx, 0);
    GameStatus st = game_status(ctx);
    EXPECT_EQ(st.mode, 4);
    EXPECT_EQ(st.stage, 4);
    EXPECT_EQ(st.table, 2);
    EXPECT_EQ(st.in_play, 1);
    EXPECT_EQ(st.play_live, 1);
    EXPECT_EQ(st.lcd_on, 1);
    EXPECT_EQ(current_table(ctx), 2);

    // Bit 7 of this byte decides: 0x80 counts as live and 0x7F does not, though mode and live flag
    // are unchanged.
    m->s.hram[0x26] = 0x7F;
    EXPECT_FALSE(play_live(ctx));
    ram(p->mode_addr) = 5;
    game_frame_step(ctx, 0);
    st = game_status(ctx);
    // Stage RAM still holds 4; outside play it isn't reported.
    EXPECT_EQ(st.stage, -1);
    EXPECT_EQ(st.table, -1);
    EXPECT_EQ(current_table(ctx), -1);

    // Stage 11 is the last with a table here; 12 has none, and numbers out of range, negative ones
    // included, give -1.
    EXPECT_EQ(stage_table_of(ctx, 11), 5);
    EXPECT_EQ(stage_table_of(ctx, 12), -1);
    EXPECT_EQ(stage_table_of(ctx, 40), -1);
    EXPECT_EQ(stage_table_of(ctx, -1), -1);
    EXPECT_EQ(stage_group_of(ctx, 12), 1);
    EXPECT_EQ(stage_group_of(ctx, 40), 0);
}

TEST_F(FrameRig, BatteryRamIsCutToItsSize) {
    uint32_t size = 0;
    uint8_t* ram_bytes = game_battery_ram(ctx, &size);
    ASSERT_EQ(size, 32768u);
    std::memset(ram_bytes, 0xAA, size);
    std::vector<uint8_t> shorter(100, 0x11);
    // A short file replaces its own 100 bytes and leaves the rest; a long one is cut at 32768.
    game_load_battery_ram(ctx, shorter.data(), shorter.size());
    EXPECT_EQ(ram_bytes[99], 0x11);
    EXPECT_EQ(ram_bytes[100], 0xAA);
    std::vector<uint8_t> longer(40000, 0x22);
    game_load_battery_ram(ctx, longer.data(), longer.size());
    EXPECT_EQ(ram_bytes[32767], 0x22);
}

TEST_F(FrameRig, EnforceDefaultKeys) {
    const uint8_t defaults[14] = {0x01, 0x00, 0x20, 0x00, 0x01, 0x00, 0x80,
                                  0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0x00};
    struct Case {
        uint8_t mode;
        bool changed;
        int result;
    };
    // The result is 0 when nothing had to be done, 1 after a reset in mode 4 and 2 after one in
    // modes 3 and 5. Modes 2 and 6 keep changed keys.
    const Case cases[] = {{2, true, 0}, {6, true, 0},  {5, true, 2},
                          {4, true, 1}, {4, false, 0}, {3, true, 2}};
    uint32_t size = 0;
    uint8_t* cart = game_battery_ram(ctx, &size);
    uint8_t* config = &ram(p->key_config_addr);
    for (const Case& c : cases) {
        std::memcpy(config, defaults, 14);
        if (c.changed) config[3] = 0x10;
        // A known fill over 40 bytes shows which of them the reset clears in the battery RAM.
        std::memset(cart + p->key_config_offset, 0x5C, 40);
        ram(p->mode_addr) = c.mode;
        EXPECT_EQ(enforce_default_keys(ctx), c.result) << int(c.mode);
        const bool reset = c.result != 0;
        EXPECT_EQ(config[3], c.changed && !reset ? 0x10 : 0x00) << int(c.mode);
        // Bytes 14 and 15 follow the 14 key bytes, and 32 and 33 lie 18 further on. Byte 16
        // between them must survive the reset.
        for (int k : {14, 15, 32, 33}) EXPECT_EQ(cart[p->key_config_offset + k], reset ? 0 : 0x5C) << k;
        EXPECT_EQ(cart[p->key_config_offset + 16], 0x5C);
        if (reset) {
            EXPECT_EQ(enforce_default_keys(ctx), 0) << "a second call finds the defaults";
        }
    }
}

}  // namespace
