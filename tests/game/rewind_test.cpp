// The rewind buffer on a game in table-like play: a rewind of K frames gives the state the run had K
// frames earlier, byte for byte, and the game goes on from there as it did; across loads, restarts
// and game switches; refusals; the oldest entries dropped when the memory is full.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "game/context.h"
#include "game/rewind.h"
#include "game/save_state.h"
#include "tests/support/game_rig.h"
#include "tests/support/picture_hash.h"
#include "tests/support/table_play.h"

namespace {

std::vector<uint8_t> state_of(const GameContext* c) {
    std::vector<uint8_t> s(kStateSize);
    game_save_state(c, s.data());
    return s;
}

uint64_t picture_of(const GameContext* c) {
    const PictureView v = game_picture(c);
    uint64_t h = 0;
    for (int y = 0; y < v.height; y++)
        h = h * 31 + fnv1a64(v.pixels + y * v.stride, static_cast<size_t>(v.width));
    return h;
}

std::string first_difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    if (x.size() != y.size()) return "sizes differ";
    for (size_t i = kStateSnapshotAt; i < x.size(); i++) {
        if (x[i] != y[i]) return "state byte " + std::to_string(i);
    }
    // The header's checksum follows the rest.
    if (std::memcmp(x.data(), y.data(), kStateSnapshotAt) != 0) return "header";
    return "";
}

// One frame as the host runs it: the step, its sound taken out of the ring.
void host_frame(GameContext* c, uint8_t buttons) {
    game_frame_step(c, buttons);
    c->machine.s.apu.ring_read = c->machine.s.apu.ring_write;
}

// A game played with the rewind buffer recording, and a reference run of the same game and buttons
// that keeps, for chosen frames, its state and its picture.
class Rewind : public ::testing::Test {
protected:
    void TearDown() override {
        rewind_destroy(&rb);
        rig_close(&game);
        rig_close(&other);
        rig_close(&ref);
    }
    void open(int32_t step = 1, size_t bytes = RewindConfig{}.total_bytes) {
        ASSERT_TRUE(table_play_open(&game)) << game.error;
        ASSERT_TRUE(table_play_open(&ref)) << ref.error;
        RewindConfig config;
        config.step = step;
        config.total_bytes = bytes;
        ASSERT_TRUE(rewind_create(&rb, config));
        rewind_start(&rb, game.ctx, kTag);
    }
    // Frames `from` + 1 to `to` in the recorded game.
    void play(long from, long to, int seed = 0) {
        for (long f = from + 1; f <= to; f++) {
            const uint8_t b = table_play_buttons(f, seed);
            host_frame(game.ctx, b);
            rewind_record_after_frame(&rb, game.ctx, b);
        }
    }
    // The reference run up to frame `to`, its states and pictures kept from frame `keep_from` on;
    // it starts over when asked for a frame it has passed.
    void reference(long from, long to, long keep_from, int seed = 0) {
        if (from < ref_at) {
            rig_close(&ref);
            ASSERT_TRUE(table_play_open(&ref)) << ref.error;
            ref_at = 0;
        }
        states.clear();
        pictures.clear();
        for (long f = ref_at + 1; f <= to; f++) {
            host_frame(ref.ctx, table_play_buttons(f, seed));
            if (f >= keep_from) {
                states.push_back(state_of(ref.ctx));
                pictures.push_back(picture_of(ref.ctx));
            }
        }
        ref_at = to;
        kept_from = keep_from;
    }
    const std::vector<uint8_t>& ref_state(long f) const {
        return states.at(static_cast<size_t>(f - kept_from));
    }
    uint64_t ref_picture(long f) const { return pictures.at(static_cast<size_t>(f - kept_from)); }

    static constexpr uint32_t kTag = 7;
    GameRig game;
    GameRig other;
    GameRig ref;
    RewindBuffer rb{};
    std::vector<std::vector<uint8_t>> states;
    std::vector<uint64_t> pictures;
    long kept_from = 0;
    long ref_at = 0;
};

// (recording step, frames rewound)
class RewindExact : public Rewind, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RewindExact, StateAndPictureOfKFramesEarlierAndTheSameContinuation) {
    const int step = std::get<0>(GetParam());
    const long k = std::get<1>(GetParam());
    const long n = k + 101;  // an odd count: with step 2 a frame is not yet an entry
    open(step);
    play(0, n);
    reference(0, n - k + 60, n - k);
    ASSERT_GE(rewind_frames_available(&rb), k);

    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, k), kRewindDone);
    EXPECT_EQ(rewind_frames_available(&rb), n - k);
    EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(n - k)), "");
    EXPECT_EQ(picture_of(game.ctx), ref_picture(n - k));
    // Going on with the same buttons: the same states and pictures as the first time.
    for (long f = n - k + 1; f <= n - k + 60; f++) {
        const uint8_t b = table_play_buttons(f, 0);
        host_frame(game.ctx, b);
        rewind_record_after_frame(&rb, game.ctx, b);
        ASSERT_EQ(first_difference(state_of(game.ctx), ref_state(f)), "") << "frame " << f;
        ASSERT_EQ(picture_of(game.ctx), ref_picture(f)) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RewindExact,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Values(1, 2, 299, 300, 3600)));

TEST_F(Rewind, PlayingBackwardsShowsEachFramesPicture) {
    for (int step : {1, 2}) {
        SCOPED_TRACE("step " + std::to_string(step));
        TearDown();
        ref_at = 0;
        open(step);
        play(0, 400);
        reference(0, 400, 300);
        long at = 400;
        while (at > 320) {
            ASSERT_EQ(rewind_step_back(&rb, game.ctx, kTag), kRewindDone);
            at -= step;
            ASSERT_EQ(first_difference(state_of(game.ctx), ref_state(at)), "") << "frame " << at;
            ASSERT_EQ(picture_of(game.ctx), ref_picture(at)) << "frame " << at;
        }
    }
}

TEST_F(Rewind, RefusesBeyondTheBufferAndChangesNothing) {
    open();
    play(0, 250);
    const std::vector<uint8_t> before = state_of(game.ctx);
    EXPECT_EQ(rewind_frames_available(&rb), 250);
    EXPECT_EQ(rewind_back(&rb, game.ctx, kTag, 251), kRewindTooFar);
    EXPECT_EQ(rewind_back(&rb, game.ctx, kTag, 0), kRewindTooFar);
    EXPECT_EQ(first_difference(state_of(game.ctx), before), "");
    EXPECT_EQ(rewind_frames_available(&rb), 250);
    // The whole way back is allowed: the state the recording started from.
    reference(0, 0, 0);
    const std::vector<uint8_t> start = state_of(ref.ctx);
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 250), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), start), "");
    EXPECT_EQ(rewind_frames_available(&rb), 0);
    EXPECT_EQ(rewind_step_back(&rb, game.ctx, kTag), kRewindTooFar);
}

TEST_F(Rewind, GoesOnAcrossAQuickLoad) {
    for (int step : {1, 2}) {
        SCOPED_TRACE("step " + std::to_string(step));
        TearDown();
        ref_at = 0;
        open(step);
        // A state from earlier in the game, loaded after an odd number of frames.
        play(0, 200);
        const std::vector<uint8_t> quick = state_of(game.ctx);
        play(200, 501);
        reference(0, 501, 440);
        ASSERT_EQ(game_load_state(game.ctx, quick.data(), quick.size()), 0);
        rewind_record_jump(&rb, game.ctx, kTag);
        const std::vector<uint8_t> loaded = state_of(game.ctx);
        play(501, 601, 5);

        // Back to just after the load, then on past it into the frames before the load.
        ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 100), kRewindDone);
        EXPECT_EQ(first_difference(state_of(game.ctx), loaded), "");
        ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 1), kRewindDone);
        EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(500)), "");
        ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 55), kRewindDone);
        EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(445)), "");
        EXPECT_EQ(picture_of(game.ctx), ref_picture(445));
    }
}

TEST_F(Rewind, GoesOnAcrossARestartAndAGameSwitch) {
    open();
    play(0, 300);
    reference(0, 300, 280);
    // Restart: the same game opened afresh.
    rig_close(&game);
    ASSERT_TRUE(table_play_open(&game)) << game.error;
    rewind_record_jump(&rb, game.ctx, kTag);
    const std::vector<uint8_t> restarted = state_of(game.ctx);
    play(300, 400);
    // Another game (the other edition, tagged by the host as such).
    ASSERT_TRUE(rig_open(&other, kRigIdleMain, 0)) << other.error;
    rewind_record_jump(&rb, other.ctx, kTag + 1);
    for (int f = 0; f < 50; f++) {
        host_frame(other.ctx, 0);
        rewind_record_after_frame(&rb, other.ctx, 0);
    }

    // Within the other game it rewinds as usual; past the switch it needs the first game running.
    ASSERT_EQ(rewind_back(&rb, other.ctx, kTag + 1, 20), kRewindDone);
    EXPECT_EQ(rewind_game_at(&rb, 30), kTag + 1);
    EXPECT_EQ(rewind_game_at(&rb, 31), kTag);
    EXPECT_EQ(rewind_back(&rb, other.ctx, kTag + 1, 31), kRewindOtherGame);
    EXPECT_EQ(rewind_frames_available(&rb), 430);
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 31), kRewindDone);
    // Back to the restart, 99 frames before.
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 99), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), restarted), "");
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 15), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(285)), "");
    EXPECT_EQ(picture_of(game.ctx), ref_picture(285));
}

TEST_F(Rewind, SmallBufferDropsTheOldestAndStaysExact) {
    // Room for a few hundred frames: the ring wraps several times.
    open(1, 3u << 20);
    play(0, 2500);
    const long available = static_cast<long>(rewind_frames_available(&rb));
    EXPECT_LT(available, 2500);
    EXPECT_GT(available, 200);
    std::printf("a 3 MB buffer holds %lld frames of table play\n", static_cast<long long>(available));
    reference(0, 2500 - available / 2, 2500 - available / 2);
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, available / 2), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(2500 - available / 2)), "");
    // Recorded again from there on, over the entries given up, and back to the oldest.
    play(2500 - available / 2, 2500);
    const long again = static_cast<long>(rewind_frames_available(&rb));
    reference(0, 2500 - again, 2500 - again);
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, again), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(2500 - again)), "");
}

TEST_F(Rewind, FullIndexDropsTheOldestEntry) {
    ASSERT_TRUE(table_play_open(&game)) << game.error;
    ASSERT_TRUE(table_play_open(&ref)) << ref.error;
    RewindConfig config;
    config.horizon = 100;  // room for 166 entries
    ASSERT_TRUE(rewind_create(&rb, config));
    rewind_start(&rb, game.ctx, kTag);
    play(0, 400);
    ASSERT_EQ(rewind_frames_available(&rb), 165);
    reference(0, 235, 235);
    ASSERT_EQ(rewind_back(&rb, game.ctx, kTag, 165), kRewindDone);
    EXPECT_EQ(first_difference(state_of(game.ctx), ref_state(235)), "");
}

TEST_F(Rewind, SixtySecondsOfTablePlayFitWithRoomToSpare) {
    open();
    play(0, 3600);
    ASSERT_GE(rewind_frames_available(&rb), 3600);
    // In play in the whole-table view all along, the run-ahead finishing the busy passes.
    EXPECT_EQ(game.ctx->persist.whole_active, 1);
    EXPECT_GE(game.ctx->persist.stat_whole_frames, 3600u);
    EXPECT_NE(game.ctx->wait_sp, 0);
    const size_t used = rewind_bytes_used(&rb);
    const double per_frame = static_cast<double>(used) / 3600.0;
    std::printf("60 s of table play: %.1f MB of differences, %.0f bytes a frame, in a %.0f MB buffer\n",
                static_cast<double>(used) / (1 << 20), per_frame,
                static_cast<double>(rb.config.total_bytes) / (1 << 20));
    RecordProperty("bytes_60s", std::to_string(used));
    EXPECT_LE(used + kRewindBodySize + kStateSize, size_t{32} << 20);
    // Table-like: a few kilobytes of the 166 kB state change each frame.
    EXPECT_GT(per_frame, 2000.0);
    EXPECT_LT(per_frame, 8000.0);
}

TEST(RewindCreate, RefusesConfigurationsThatCannotWork) {
    RewindBuffer rb{};
    RewindConfig c;
    c.step = 3;
    EXPECT_FALSE(rewind_create(&rb, c));
    c.step = 0;
    EXPECT_FALSE(rewind_create(&rb, c));
    c = RewindConfig{};
    c.total_bytes = kRewindMaxDelta;  // not even one entry beside the whole state
    EXPECT_FALSE(rewind_create(&rb, c));
    EXPECT_TRUE(rewind_create(&rb, RewindConfig{}));
    EXPECT_EQ(rewind_frames_available(&rb), 0);
    rewind_destroy(&rb);
}

}  // namespace
