// Turns of the main loop on the stand-in platform: active and idle turns, pause, minimise, the end of
// the loop, and the self-test's key presses, statistics and report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/audio_out.h"
#include "host/main_loop.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"

namespace {

// Drives main_loop_turn by hand on the fake platform and checks, from the calls the fake recorded,
// what a turn did: frames run, paints, sound, waits and keep-awake requests. MainTurn starts a
// whole loop with a game; queued events take effect in the next turn, so a test pushes, turns and
// then reads counters that add up over the whole test. SelfTestStatsTest needs no turns: it hands
// selftest_gather made-up times and reads the sums, or fills in the sums and compares the report
// text. Its clock starts at 100, so the 3 s warm-up ends at 103.
constexpr uint32_t kKeyP = 0x50;

WindowEvent size_event(bool minimised) {
    WindowEvent e{};
    e.kind = kEventSize;
    e.minimised = minimised;
    return e;
}

WindowEvent kind_event(WindowEventKind kind) {
    WindowEvent e{};
    e.kind = kind;
    return e;
}

class MainTurn : public MainLoopTest {
protected:
    // Goes to HostTest::SetUp by name and then starts the loop itself. A fatal failure inside
    // start_loop only returns from that helper, so without the wrapper SetUp would carry on with a
    // half-made loop.
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_loop());
    }

    // Read from the emulated machine itself, while ms->frames_run is the loop's own count.
    // Checking both shows that a counted frame really ran.
    uint64_t machine_frames() const { return app->game->machine.s.frame_counter; }

    // The device plays what one emulated frame makes at every pump, as a real card would.
    void play_along() {
        // 800 is the sound of one refresh at 60 Hz: 48000 / 60.
        fake()->before_pump = [](void*, int) { fake_audio_play(800 * 4); };
    }
};

TEST_F(MainTurn, ActiveTurnWaitsRunsPlaysAndPaints) {
    const uint64_t before = machine_frames();
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->refresh_waits, 1);
    // The first refresh after idle turns runs one frame.
    EXPECT_EQ(ms->frames_run, 1u);
    EXPECT_GT(machine_frames(), before);
    ASSERT_EQ(fake()->paints.size(), 1u);
    EXPECT_TRUE(fake()->paints[0].before_refresh_wait);
    EXPECT_TRUE(fake()->paints[0].has_pixels);
    EXPECT_EQ(fake()->keep_awake, std::vector<bool>{true});
    // Waiting for input belongs to idle turns; here the refresh wait alone sets the pace.
    EXPECT_TRUE(fake()->input_waits.empty());
    ASSERT_FALSE(fake()->titles.empty());
    EXPECT_EQ(fake()->titles.back(), "Corvane");
    EXPECT_DOUBLE_EQ(app->last_tick, fake()->clock);
}

TEST_F(MainTurn, ActiveTurnsFollowTheDisplayAndFeedTheDevice) {
    play_along();
    // 600 turns at 60 Hz stand for 10 s, in which 59.73 frames a second make about 597 frames. The
    // bounds below leave room around that number.
    for (int i = 0; i < 600; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->refresh_waits, 600);
    EXPECT_EQ(fake()->paints.size(), 600u);
    // 59.73 frames a second on a 60 Hz display, give or take the frames the sound asks for.
    EXPECT_GE(ms->frames_run, 590u);
    EXPECT_LE(ms->frames_run, 602u);
    // Keeping awake is asked for once, when the loop became active.
    EXPECT_EQ(fake()->keep_awake, std::vector<bool>{true});
    // 10 s of sound at 48000 Hz is 937 blocks of 512 frames.
    EXPECT_GT(fake()->audio.writes, 900);
    EXPECT_LE(fake()->audio.writes, 960);
}

TEST_F(MainTurn, PauseRunsNoFrameAndNoSoundAndShowsItsText) {
    ASSERT_TRUE(main_loop_turn(ms.get()));
    const uint32_t frames = ms->frames_run;
    const uint64_t machine = machine_frames();
    const int writes = fake()->audio.writes;
    const size_t paints = fake()->paints.size();

    // Press and release arrive in the same turn. Only the press may toggle the pause, or the
    // release would undo it at once.
    fake_push_event(key_window_event(kKeyP, true));
    fake_push_event(key_window_event(kKeyP, false));
    for (int i = 0; i < 20; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_TRUE(app->paused);
    EXPECT_EQ(fake()->audio.pauses, 1);
    EXPECT_EQ(ms->frames_run, frames);
    EXPECT_EQ(machine_frames(), machine);
    EXPECT_EQ(fake()->audio.writes, writes);
    // A paused turn does not paint by itself; the pause text appears only once a paint event
    // arrives, as further down.
    EXPECT_EQ(fake()->paints.size(), paints);
    // Still the one wait of the active turn at the start: paused turns never wait for the display.
    EXPECT_EQ(fake()->refresh_waits, 1);
    // The round brackets matter: they make 20 entries of 50, one for each paused turn, where
    // braces would make a list of the two values 20 and 50.
    EXPECT_EQ(fake()->input_waits, std::vector<uint32_t>(20, 50));
    EXPECT_EQ(fake()->keep_awake, (std::vector<bool>{true, false}));

    fake_push_event(kind_event(kEventPaint));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    ASSERT_EQ(fake()->paints.size(), paints + 1);
    EXPECT_FALSE(fake()->paints.back().before_refresh_wait);
    EXPECT_EQ(fake()->paints.back().text, "PAUSE (P to resume)");

    fake_push_event(key_window_event(kKeyP, true));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_FALSE(app->paused);
    EXPECT_EQ(fake()->audio.restarts, 1);
    // The turn that takes in the key press already runs a frame, so resuming costs no extra turn.
    EXPECT_EQ(ms->frames_run, frames + 1);
    EXPECT_EQ(fake()->keep_awake, (std::vector<bool>{true, false, true}));
}

TEST_F(MainTurn, MinimisingPausesTheSoundAndRestoringResumesItUnlessPaused) {
    ASSERT_TRUE(main_loop_turn(ms.get()));
    const uint32_t frames = ms->frames_run;
    // The fake's flag and the event are set together, so that the loop gets the same answer
    // whether it asks the window or follows the event.
    fake()->minimised = true;
    fake_push_event(size_event(true));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->audio.pauses, 1);
    EXPECT_EQ(ms->frames_run, frames);
    EXPECT_EQ(fake()->keep_awake, (std::vector<bool>{true, false}));

    // Paused while minimised: restoring keeps the sound still.
    app->paused = true;
    fake()->minimised = false;
    fake_push_event(size_event(false));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->audio.restarts, 0);
    EXPECT_EQ(ms->frames_run, frames);

    app->paused = false;
    fake()->minimised = true;
    fake_push_event(size_event(true));
    // Both size events wait in the queue for one turn. The turn handles them in order, which gives
    // one more pause and the first restart, and ends up active, so it runs a frame.
    fake()->minimised = false;
    fake_push_event(size_event(false));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->audio.pauses, 2);
    EXPECT_EQ(fake()->audio.restarts, 1);
    EXPECT_EQ(ms->frames_run, frames + 1);
    // Four size events were sent, and each must lead to at least one repaint request.
    EXPECT_GE(fake()->invalidates, 4);
}

TEST_F(MainTurn, IdleTurnRepaintsOnlyWhenTheTickAsks) {
    app->paused = true;
    app->last_tick = fake()->clock;
    show_status(app.get(), "Hello");
    // Set after show_status, so that this time is the one in force. It outlasts the first two
    // ticks and is over by the third, which clears the message and asks for one repaint; the
    // fourth finds nothing left to clear.
    app->message_until = fake()->clock + 0.08;
    ASSERT_TRUE(main_loop_turn(ms.get()));
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->invalidates, 0);
    EXPECT_STREQ(app->message, "Hello");
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->invalidates, 1);
    EXPECT_EQ(app->message[0], 0);
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->invalidates, 1);
    // Asking for a repaint is not painting: no paint event was pushed, so nothing was drawn.
    EXPECT_TRUE(fake()->paints.empty());
}

TEST_F(MainTurn, LoopEndsOnCloseOnQuitAndOnTheMenusQuit) {
    fake_push_event(kind_event(kEventClose));
    // Close is handled before the turn's work: it ends without a frame and without waiting for the
    // display.
    EXPECT_FALSE(main_loop_turn(ms.get()));
    EXPECT_EQ(ms->frames_run, 0u);
    EXPECT_EQ(fake()->refresh_waits, 0);

    // The turn before left running false, so it must be set again or the next check would pass for
    // the wrong reason.
    ms->running = true;
    fake()->quit = true;
    EXPECT_FALSE(main_loop_turn(ms.get()));
    EXPECT_FALSE(ms->running);
    EXPECT_EQ(ms->frames_run, 0u);

    ms->running = true;
    fake()->quit = false;
    app->quit_requested = true;
    EXPECT_FALSE(main_loop_turn(ms.get()));
    // Unlike close and quit, a request from the menu is looked at late in the turn, so this last
    // turn still runs its frame.
    EXPECT_EQ(ms->frames_run, 1u);
}

TEST_F(MainTurn, ControlsWindowOpenMakesTheTurnIdle) {
    ms->controls_open = true;
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(ms->frames_run, 0u);
    EXPECT_EQ(fake()->input_waits, std::vector<uint32_t>{50});
    // Keep-awake is reported only when it changes. The loop was never active here, so there is
    // nothing to withdraw.
    EXPECT_TRUE(fake()->keep_awake.empty());
}

TEST_F(MainTurn, TimerWayRunsWithoutCompositor) {
    fake()->refresh_dwm = false;
    fake()->now_step = 0.0002;
    // Fetched again after the flag is changed, since the loop works with the services stored in
    // ms.
    ms->refresh_services = platform_refresh_services();
    for (int i = 0; i < 120; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->refresh_waits, 0);
    EXPECT_FALSE(fake()->sleeps.empty());
    // About one frame a turn, as with the display's own refreshes, but paced by sleeps.
    EXPECT_GE(ms->frames_run, 110u);
    EXPECT_LE(ms->frames_run, 122u);
}

TEST_F(MainTurn, SelfTestHoldsXForSixFramesOutOfNinety) {
    ms->selftest = true;
    // Long enough that the self-test cannot end within the 400 turns.
    ms->selftest_seconds = 1e9;
    ms->stats.start = fake()->clock;
    int held = 0;
    for (int i = 0; i < 400; i++) {
        // Read before the turn, because the key is set from the number of frames run so far.
        // Counts 0 to 5 hold X, 6 to 89 release it, and 90 begins the next round.
        const uint32_t before = ms->frames_run;
        ASSERT_TRUE(main_loop_turn(ms.get()));
        const bool down = app->key_down['X'] != 0;
        EXPECT_EQ(down, before % 90 < 6) << "turn " << i << " frames " << before;
        held += down ? 1 : 0;
    }
    // About 5 rounds of 90 frames, 6 frames held in each (a turn that runs no frame holds on).
    EXPECT_GE(held, 24);
    EXPECT_LE(held, 36);
    // 400 turns last more than 6 s, well past the 3 s warm-up, so some refreshes must have been
    // counted.
    EXPECT_GT(ms->stats.refreshes, 0u);
}

TEST_F(MainTurn, RunGameFrameStandsStillWhenPausedOrInTheHandheldMenu) {
    struct Case {
        bool paused;
        bool handheld;
        bool menu_open;
        bool runs;
    };
    const Case cases[] = {
        {false, false, false, true}, {true, false, false, false}, {false, true, true, false},
        {false, true, false, true},  {false, false, true, true},  {true, true, false, false},
    };
    for (const Case& c : cases) {
        app->paused = c.paused;
        app->settings.handheld = c.handheld;
        app->ui.menu_open = c.menu_open;
        const uint64_t before = machine_frames();
        run_game_frame(app.get());
        EXPECT_EQ(machine_frames() > before, c.runs) << c.paused << c.handheld << c.menu_open;
    }
    app_release(app.get());
    run_game_frame(app.get());  // no game: nothing to run
}

TEST_F(MainTurn, TickCopiesTheSettingsAndChecksTheBattery) {
    app->settings.filter = 2;
    app->settings.colors = 1;
    // A check due at 0 is long overdue at 250, so this tick makes it and sets the next one a
    // second later, at 251.
    app->next_battery_check = 0;
    EXPECT_FALSE(app_tick(app.get(), 250.0));
    EXPECT_EQ(app->settings.filter, 2);
    EXPECT_EQ(app->settings.colors, 1);
    EXPECT_DOUBLE_EQ(app->last_tick, 250.0);
    EXPECT_DOUBLE_EQ(app->ui.last_tick, 250.0);
    EXPECT_DOUBLE_EQ(app->next_battery_check, 251.0);
}

// --- Self-test statistics and report ---

class SelfTestStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform_reset();
        ms = std::make_unique<MainState>();
        // No app is attached: gathering and reporting must work without one.
        main_state_init(ms.get(), nullptr);
        ms->selftest = true;
        ms->selftest_seconds = 10;
        ms->stats.start = 100;
    }
    std::unique_ptr<MainState> ms;
};

TEST_F(SelfTestStatsTest, WarmUpOnlySetsThePreviousRefresh) {
    selftest_gather(ms.get(), 102.9, 102.95, 3);
    // The refresh time decides, not the time after painting: 103.0 is exactly 3 s after the start
    // and still warm-up, although painting ended at 103.01. It is kept as the previous refresh, so
    // the first counted gap is 103.02 - 103.0 = 0.02.
    selftest_gather(ms.get(), 103.0, 103.01, 3);
    EXPECT_EQ(ms->stats.refreshes, 0u);
    EXPECT_EQ(ms->stats.frames, 0u);
    EXPECT_DOUBLE_EQ(ms->stats.previous_refresh, 103.0);
    selftest_gather(ms.get(), 103.02, 103.025, 2);
    EXPECT_EQ(ms->stats.refreshes, 1u);
    EXPECT_EQ(ms->stats.frames, 2u);
    EXPECT_NEAR(ms->stats.between_longest, 0.02, 1e-9);
    EXPECT_NEAR(ms->stats.work_total, 0.005, 1e-9);
    EXPECT_NEAR(ms->stats.work_longest, 0.005, 1e-9);
    // A gap of 0.01 and work of 0.002 are both below the longest so far: only the total grows,
    // from 0.005 to 0.007.
    selftest_gather(ms.get(), 103.03, 103.032, 1);
    EXPECT_NEAR(ms->stats.between_longest, 0.02, 1e-9);
    EXPECT_NEAR(ms->stats.work_total, 0.007, 1e-9);
    EXPECT_NEAR(ms->stats.work_longest, 0.005, 1e-9);
    EXPECT_TRUE(ms->running);
}

// The look-ahead's work counts for the same refreshes as the rest: none in the warm-up.
TEST_F(SelfTestStatsTest, LookaheadWorkCountsAfterTheWarmUp) {
    auto app = std::make_unique<App>();
    ms->app = app.get();
    app->lookahead_seconds = 0.5;
    selftest_gather(ms.get(), 102.9, 102.95, 1);
    EXPECT_EQ(ms->stats.lookahead_total, 0.0);
    app->lookahead_seconds = 0.0002;
    selftest_gather(ms.get(), 103.02, 103.025, 1);
    app->lookahead_seconds = 0.0004;
    selftest_gather(ms.get(), 103.04, 103.045, 1);
    EXPECT_NEAR(ms->stats.lookahead_total, 0.0006, 1e-12);
    // The app belongs to this test and is freed at its end, while ms lives on in the fixture; the
    // pointer must not outlast it.
    ms->app = nullptr;
}

TEST_F(SelfTestStatsTest, FrameCountsOutsideThePatternAreCounted) {
    struct Case {
        uint32_t n;
        uint32_t m;
        int frames;
        bool out;
    };
    // With n frames in m refreshes, a refresh may run n / m frames rounded down or up: 6/5 allows
    // 1 or 2, 5/6 allows 0 or 1, and 2/1 only 2. With 0/0 there is no pattern, so no count is
    // outside it.
    const Case cases[] = {
        {6, 5, 1, false}, {6, 5, 2, false}, {6, 5, 0, true},  {6, 5, 3, true}, {1, 1, 1, false},
        {1, 1, 2, true},  {1, 1, 0, true},  {5, 6, 0, false}, {5, 6, 2, true}, {0, 0, 0, false},
        {0, 0, 7, false}, {2, 1, 2, false}, {2, 1, 1, true},
    };
    double t = 104;
    for (const Case& c : cases) {
        ms->pacer.pattern_frames = c.n;
        ms->pacer.pattern_refreshes = c.m;
        const uint32_t before = ms->stats.out_of_pattern;
        selftest_gather(ms.get(), t, t + 0.001, c.frames);
        EXPECT_EQ(ms->stats.out_of_pattern - before, c.out ? 1u : 0u) << c.n << "/" << c.m << " " << c.frames;
        t += 0.016;
    }
}

TEST_F(SelfTestStatsTest, EndsOnceTheTimeAfterPaintingPassesTheDuration) {
    selftest_gather(ms.get(), 109.99, 110.0, 1);
    EXPECT_TRUE(ms->running);
    // The end is strict and goes by the time after painting: 110.0 is exactly 10 s and goes on,
    // 110.001 ends the run.
    selftest_gather(ms.get(), 110.0, 110.001, 1);
    EXPECT_FALSE(ms->running);
}

TEST_F(SelfTestStatsTest, ReportHasItsThreeLines) {
    SelfTestStats& st = ms->stats;
    // The averages divide by these 600 refreshes: work 1.2 s gives 2.00 ms, delay 7.5 s gives
    // 12.50 ms and look-ahead 0.24 s gives 0.40 ms. The rates divide by the 10 s.
    st.refreshes = 600;
    st.frames = 597;
    st.out_of_pattern = 2;
    st.work_total = 1.2;
    st.work_longest = 0.0045;
    st.delay_total = 7.5;
    st.lookahead_total = 0.24;
    st.between_longest = 0.0251;
    st.previous_refresh = 113;  // 10 s after the warm-up
    ms->pacer.pattern_frames = 1;
    ms->pacer.pattern_refreshes = 1;
    ms->audio.open = true;
    AudioStats& as = ms->audio.stats;
    as.waiting_min = 1200;
    as.waiting_max = 3400;
    as.starving = 1;
    as.silences_added = 2;
    as.dropped = 3;
    ms->audio.rc.frames_added = 4;
    ms->audio.rc.target = 2400;
    ms->audio.rc.card_rate = 47990.5;
    ms->audio.rc.measured_rate = 47991.0;
    char text[1024];
    const size_t n = selftest_report_text(ms.get(), text, sizeof text);
    const std::string expected =
        "refreshes 600 (60.00 Hz)  frames 597 (59.700 a second)  ratio 1/1  out of pattern 2\n"
        "longest between refreshes 25.10 ms  work per refresh 2.00 ms (longest 4.50)  frame delay 12.50 ms  "
        "look-ahead 0.40 ms\n"
        "sound: waiting 1200..3400  starving 1  silences added 2  dropped 3  frames added 4  target 2400  "
        "card 47990.5 Hz (measured 47991.0)\n";
    EXPECT_EQ(std::string(text, n), expected);

    // Cut to the buffer, still terminated.
    char small[16];
    // The result is the number of characters written, 15 and the terminator in 16 bytes, not the
    // length of the full text as snprintf would return.
    EXPECT_EQ(selftest_report_text(ms.get(), small, sizeof small), 15u);
    EXPECT_EQ(std::string(small), expected.substr(0, 15));
}

TEST_F(SelfTestStatsTest, ReportWithoutASoundDeviceSaysSo) {
    // What a run without a device leaves: the statistics as audio_open set them.
    ms->audio.open = false;
    // A minimum starts high so that the first real reading replaces it. Here none came, and the
    // number must not reach the report.
    ms->audio.stats.waiting_min = 1e9;
    char text[1024];
    const std::string report(text, selftest_report_text(ms.get(), text, sizeof text));
    EXPECT_NE(report.find("\nsound: no output device, nothing played\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("waiting"), std::string::npos) << report;
    EXPECT_EQ(report.find(" Hz (measured"), std::string::npos) << report;
}

// A run that ended within its warm-up (3 s or less): no start value may read as a measurement.
TEST_F(SelfTestStatsTest, ReportOfARunWithinTheWarmUpSaysItIsTooShort) {
    for (const bool device : {true, false}) {
        ms->stats.refreshes = 0;
        ms->stats.previous_refresh = 0;
        ms->audio.open = device;
        ms->audio.stats.waiting_min = 1e9;
        ms->audio.stats.waiting_max = 0;
        char text[1024];
        const std::string report(text, selftest_report_text(ms.get(), text, sizeof text));
        // rfind with position 0 looks only at the start, so this checks that the report begins
        // with the text.
        EXPECT_EQ(report.rfind("too short to measure: the first 3 s of a self-test are a warm-up that is not "
                               "counted\nno refreshes counted: run the self-test for more than 3 s\n",
                               0),
                  0u)
            << report;
        // The start value 1e9 written out in full.
        EXPECT_EQ(report.find("1000000000"), std::string::npos) << report;
        EXPECT_EQ(report.find("Hz"), std::string::npos) << report;
        EXPECT_NE(report.find(device ? "\nsound: not measured (the run ended within its warm-up)\n"
                                     : "\nsound: no output device, nothing played\n"),
                  std::string::npos)
            << report;
    }
}

// Refreshes counted, but the sound was never looked at after the warm-up.
TEST_F(SelfTestStatsTest, SoundLineWithoutAQueueSeenSaysNotMeasured) {
    ms->stats.refreshes = 5;
    ms->audio.open = true;
    ms->audio.stats.waiting_min = 1e9;
    ms->audio.stats.waiting_max = 0;
    char text[1024];
    const std::string report(text, selftest_report_text(ms.get(), text, sizeof text));
    EXPECT_NE(report.find("\nsound: not measured (the run ended within its warm-up)\n"), std::string::npos)
        << report;
}

}  // namespace
