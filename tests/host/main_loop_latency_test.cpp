// How soon a key reaches the game through the main loop on the stand-in platform: the input taken
// again after the refresh wait, the frame delay before it, and the pacing that stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_out.h"
#include "host/main_loop.h"
#include "host/rom_files.h"
#include "tests/host/host_fixture.h"
#include "tests/support/delayed_game.h"

namespace {

constexpr uint32_t kKeyX = 'X';  // A by default
constexpr uint32_t kKeyP = 0x50;
constexpr double kPeriod = 1.0 / 60.0;

// The stand-in polls the action buttons without pause and ORs every press it reads into 0xC0E0.
const char* const kPollingMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 0x0F
        ld b, a
        ld a, (0xC0E0)
        or b
        ld (0xC0E0), a
        jr main_loop
)";

class Latency : public MainLoopTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(rig_open(&rig, kPollingMain, 0)) << rig.error;
        rig_close(&rig);
        ASSERT_NO_FATAL_FAILURE(start_loop_with(rig.as.rom, rig_open_image, &rig));
        // The device plays in time with the refreshes, as a card would.
        fake()->before_pump = [](void*, int pump) {
            if (pump % 2 == 0) fake_audio_play(800 * 4);
        };
    }

    // The timer way stands in for a display without a refresh wait: the delay stays off there.
    void use_timer() {
        fake()->refresh_dwm = false;
        fake()->now_step = 0.0001;
        ms->refresh_services = platform_refresh_services();
    }

    void turns(int n) {
        for (int i = 0; i < n; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    }

    uint8_t& seen() { return app->game->machine.s.wram[0][0xE0]; }

    // The key goes down at phase seconds after the refresh of the next turn. Returns how many
    // refreshes after that one the game first reads it (0: the same refresh), or -1 for never; when
    // painted is set, also how many refreshes until the paint made after those frames is presented.
    int refreshes_until_read(double phase, int* painted = nullptr) {
        fake_push_event(key_window_event(kKeyX, false));
        turns(3);
        seen() = 0;
        const double refresh = next_refresh();
        fake_push_event_at(refresh + phase, key_window_event(kKeyX, true));
        for (int k = 0; k < 5; k++) {
            const size_t paints = fake()->paints.size();
            main_loop_turn(ms.get());
            EXPECT_EQ(fake()->paints.size(), paints + 1);
            if (k == 0) {
                EXPECT_NEAR(ms->delay.refresh, refresh, 1e-9);
            }
            if (seen() & 1) {
                // Painted before the refresh wait: the next turn's wait presents it.
                EXPECT_TRUE(fake()->paints.back().before_refresh_wait);
                if (painted) *painted = k + 1;
                return k;
            }
        }
        return -1;
    }

    // When the next refresh wait returns.
    double next_refresh() const {
        if (fake()->refresh_dwm) return (std::floor(fake()->clock / kPeriod + 1e-9) + 1.0) * kPeriod;
        return ms->refresh.deadline + kFramePeriod;
    }

    GameRig rig;
};

TEST_F(Latency, TheDelayComesOnceTheDisplayIsLockedAndAWholeSecondIsKnown) {
    turns(30);
    EXPECT_EQ(ms->delay.delay, 0.0);
    turns(90);
    ASSERT_TRUE(ms->pacer.locked);
    // No work on the stand-in clock: all but the margin is delay.
    EXPECT_NEAR(ms->delay.delay, kPeriod - kDelayMargin, 1e-9);
    EXPECT_NEAR(ms->delay.point - ms->delay.refresh, ms->delay.delay, 1e-9);
    // The sleep of the delay, whole milliseconds rounded down.
    ASSERT_FALSE(fake()->sleeps.empty());
    EXPECT_EQ(fake()->sleeps.back(), 14u);
}

TEST_F(Latency, AKeyBeforeTheDelayPointReachesThisRefreshAndOneAfterItTheNext) {
    turns(120);
    const double d = ms->delay.delay;
    ASSERT_GT(d, 0.010);
    struct Case {
        double phase;  // after the refresh
        int read;      // refreshes later that the game reads the key
    };
    // The input is taken when the sleep of the delay ends, up to a millisecond before its point.
    const Case cases[] = {
        {0.0, 0}, {0.002, 0}, {d - 0.0015, 0}, {d + 0.0002, 1}, {kPeriod - 0.0005, 1},
    };
    for (const Case& c : cases) {
        int painted = 0;
        EXPECT_EQ(refreshes_until_read(c.phase, &painted), c.read) << c.phase;
        // Presented at the refresh after the frames that read it.
        EXPECT_EQ(painted, c.read + 1) << c.phase;
    }
    EXPECT_EQ(ms->delay.late, 0u);
}

TEST_F(Latency, WithoutTheDelayAKeyDuringTheWaitStillReachesTheNextRefresh) {
    use_timer();
    turns(120);
    EXPECT_EQ(ms->delay.delay, 0.0);
    EXPECT_TRUE(ms->refresh.by_timer);
    // Taken again right after the wait: a key during the wait for the next refresh reaches it,
    // not the one after.
    for (double phase : {0.002, 0.008, 0.016}) {
        int painted = 0;
        EXPECT_EQ(refreshes_until_read(phase, &painted), 1) << phase;
        EXPECT_EQ(painted, 2) << phase;
    }
}

TEST_F(Latency, TheSelfTestRunsWithoutDelay) {
    ms->selftest = true;
    ms->selftest_seconds = 1e9;
    ms->stats.start = fake()->clock;
    turns(300);
    ASSERT_TRUE(ms->pacer.locked);
    EXPECT_EQ(ms->delay.delay, 0.0);
    EXPECT_TRUE(fake()->sleeps.empty());
    EXPECT_GT(ms->stats.refreshes, 0u);
    EXPECT_EQ(ms->stats.delay_total, 0.0);
}

// The delay moves the work within the refresh, never the refresh itself: every turn waits for the
// very next refresh and the frames follow the pattern, also with work that takes part of the period.
class LatencyPacing : public Latency, public ::testing::WithParamInterface<double> {};

TEST_P(LatencyPacing, StaysInPatternWithTheDelay) {
    fake()->now_step = GetParam();  // each clock reading costs this much work
    turns(120);
    int late = 0;
    int out = 0;
    int missed = 0;
    double work = 0;
    for (int i = 0; i < 600; i++) {
        const int waits = fake()->refresh_waits;
        const uint32_t frames = ms->frames_run;
        const double before = next_refresh();
        ASSERT_TRUE(main_loop_turn(ms.get()));
        EXPECT_EQ(fake()->refresh_waits, waits + 1);
        if (std::fabs(ms->delay.refresh - before) > 1e-9) late++;
        // 59.73 frames on 60 Hz: one frame a refresh, now and then none or two for the sound.
        if (ms->frames_run - frames > 2) out++;
        // The picture is ready before the next refresh.
        const double painted = fake()->paints.back().time;
        if (painted > ms->delay.refresh + kPeriod) missed++;
        work = std::max(work, painted - ms->delay.point);
    }
    EXPECT_EQ(late, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(ms->delay.late, 0u);
    EXPECT_TRUE(ms->pacer.locked);
    EXPECT_GT(ms->delay.delay, 0.0);
    EXPECT_LE(ms->delay.delay + work, kPeriod - kDelayMargin + 0.001) << work;
}

INSTANTIATE_TEST_SUITE_P(Work, LatencyPacing, ::testing::Values(0.0, 0.0005, 0.002));

TEST_F(Latency, EventsDuringTheDelayCanLeaveTheRefreshWithoutFrames) {
    turns(120);
    ASSERT_GT(ms->delay.delay, 0.0);
    // Paused during the delay: this refresh runs nothing, and the next turn is idle.
    uint32_t frames = ms->frames_run;
    fake_push_event_at(next_refresh() + 0.002, key_window_event(kKeyP, true));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_TRUE(app->paused);
    EXPECT_EQ(ms->frames_run, frames);
    turns(1);
    EXPECT_EQ(fake()->keep_awake, (std::vector<bool>{true, false}));

    fake_push_event(key_window_event(kKeyP, false));
    fake_push_event(key_window_event(kKeyP, true));
    turns(2);
    EXPECT_FALSE(app->paused);
    EXPECT_GT(ms->frames_run, frames);

    // Closed during the delay: the loop ends before any frame runs.
    frames = ms->frames_run;
    WindowEvent close{};
    close.kind = kEventClose;
    fake_push_event_at(next_refresh() + 0.002, close);
    EXPECT_FALSE(main_loop_turn(ms.get()));
    EXPECT_EQ(ms->frames_run, frames);
}

class LookaheadLatency : public MainLoopTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(rig_open(&rig, kDelayedMain, 0)) << rig.error;
        rig_close(&rig);
        ASSERT_NO_FATAL_FAILURE(start_loop_with(rig.as.rom, rig_open_image, &rig));
        fake()->before_pump = [](void*, int pump) {
            if (pump % 2 == 0) fake_audio_play(800 * 4);
        };
        fake()->hash_paints = true;
        app->settings.handheld = GetParam();
        for (int i = 0; i < 60; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    }

    // What the game's part of the window shows: the painted frame, or in handheld mode the picture
    // drawn into the handheld (whose keys show the press at once).
    uint64_t shown() const {
        if (!app->settings.handheld) return fake()->paints.back().pixels_hash;
        const HandheldSkin& skin = app->skin;
        uint64_t h = 14695981039346656037ull;
        const int64_t n = static_cast<int64_t>(skin.picture_w) * skin.picture_h;
        for (int64_t i = 0; i < n && skin.picture; i++) h = (h ^ skin.picture[i]) * 1099511628211ull;
        return h;
    }

    // Paints from the one after a key change at the start of a turn until the picture changes.
    int paints_until_changed(bool down) {
        const uint64_t before = shown();
        fake_push_event(key_window_event(kKeyX, down));
        for (int k = 1; k <= 8; k++) {
            EXPECT_TRUE(main_loop_turn(ms.get()));
            if (shown() != before) return k;
        }
        return -1;
    }

    GameRig rig;
};

// A press shows as many paints sooner as look-ahead frames run, and so does letting go.
TEST_P(LookaheadLatency, APressShowsSoonerByTheFramesLookedAhead) {
    int without = -1;
    for (int frames : {0, 1, 2, 3}) {
        SCOPED_TRACE(frames);
        app->settings.lookahead = frames;
        for (int i = 0; i < 10; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
        const int down = paints_until_changed(true);
        for (int i = 0; i < 10; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
        const int up = paints_until_changed(false);
        if (frames == 0) {
            without = down;
            ASSERT_GE(without, 3);  // the game's own two frames and the frame that reads it
        }
        // Never before the paint of the frame that reads the key.
        EXPECT_EQ(down, std::max(without - frames, 1));
        EXPECT_EQ(up, std::max(without - frames, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Views, LookaheadLatency, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Handheld" : "Table");
                         });

// Under the pause menu the game stands still, and so do its look-ahead frames; a load forgets the
// picture from the future of the timeline it replaces.
TEST_P(LookaheadLatency, TheMenuStopsTheFutureAndALoadForgetsIt) {
    app->settings.lookahead = 2;
    for (int i = 0; i < 5; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    quick_save(app.get());
    ASSERT_GE(paints_until_changed(true), 1);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(app_lookahead_distance(app.get()), 2);

    if (GetParam()) {
        set_menu_open(&app->ui, true);
        const auto frames = app->game->persist.frame_number;
        const int32_t serial = app->lookahead.serial;
        const uint64_t picture = shown();
        fake_push_event(key_window_event(kKeyX, false));
        for (int i = 0; i < 5; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
        EXPECT_EQ(app->game->persist.frame_number, frames);
        EXPECT_EQ(app->lookahead.serial, serial);
        EXPECT_EQ(shown(), picture);
        set_menu_open(&app->ui, false);
        fake_push_event(key_window_event(kKeyX, true));
        for (int i = 0; i < 3; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    }

    // After the load the game's own picture shows until the next frame looks ahead again.
    fake_push_event(key_window_event(kKeyX, false));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    quick_load(app.get());
    EXPECT_EQ(app_lookahead_distance(app.get()), 0);
    EXPECT_EQ(app->lookahead.view.pixels, nullptr);
}

// On a 30 Hz display two frames run in each refresh: the picture shown comes from the future of the
// last of them, and a press still shows sooner.
TEST_P(LookaheadLatency, TwoFramesARefreshLookAheadFromTheLast) {
    fake()->refresh_period = 1.0 / 30.0;
    for (int i = 0; i < 120; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    ASSERT_EQ(ms->pacer.pattern_frames, 2u * ms->pacer.pattern_refreshes);
    app->settings.lookahead = 0;
    for (int i = 0; i < 10; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    const int without = paints_until_changed(true);
    paints_until_changed(false);
    app->settings.lookahead = 2;
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(main_loop_turn(ms.get()));
        EXPECT_EQ(app->lookahead.last_real_serial, picture_serial(app->game));
    }
    EXPECT_EQ(paints_until_changed(true), without - 1);
}

}  // namespace
