// The main window: its sizes, the window actions, its events and what a paint puts where.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/main_loop.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "host/text.h"
#include "tests/host/host_fixture.h"

namespace {

// Checks the main window without turning the loop: how large it opens, how it fits itself to the
// game, what its actions and events change, and how plan_paint divides the client area. The size
// tests are plain tables of inputs and results. MainWindow creates a 700 x 900 window on the fake
// platform; its tests call run_window_action or hand events straight to main_window_event, then
// read what the fake recorded. The paint tests mostly look at the plan alone, so margins and text
// can be checked without drawing; their numbers rest on the 160 x 144 picture that open_us makes
// sure of.
struct SizeCase {
    const char* name;
    bool handheld;
    bool narrow;
    int32_t work_w;
    int32_t work_h;
    int32_t w;
    int32_t h;
};

class InitialSize : public ::testing::TestWithParam<SizeCase> {};

// One scale step is 192 x 290, or 160 x 290 when narrow. For full_hd 90 % is 1728 x 936: three
// steps, 576 x 870, fit, while a fourth would need 1160 rows. When not even one step fits, the
// scale stays 1 and the window exceeds the limit. Handheld mode has no steps: it takes the 936
// rows whole, with a width of 0.45 times the height, and ignores narrow.
TEST_P(InitialSize, LargestWholeScaleInNinetyPercent) {
    const SizeCase& c = GetParam();
    int32_t w = 0;
    int32_t h = 0;
    initial_client_size(c.handheld, c.narrow, c.work_w, c.work_h, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
}

// The last argument makes each case's name part of the test's name, so the names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialSize,
    ::testing::Values(SizeCase{"full_hd", false, false, 1920, 1040, 576, 870},
                      SizeCase{"full_hd_narrow", false, true, 1920, 1040, 480, 870},
                      SizeCase{"laptop", false, false, 1366, 728, 384, 580},
                      // 870 is exactly 90 % of 967 rounded down: the scale may reach it.
                      SizeCase{"height_exactly_enough", false, false, 1920, 967, 576, 870},
                      SizeCase{"height_one_short", false, false, 1920, 966, 384, 580},
                      SizeCase{"width_limits", false, false, 800, 2000, 576, 870},
                      SizeCase{"width_limits_narrow", false, true, 800, 2000, 640, 1160},
                      SizeCase{"tiny_keeps_scale_one", false, false, 200, 200, 192, 290},
                      SizeCase{"four_k", false, false, 3840, 2080, 1152, 1740},
                      SizeCase{"handheld", true, false, 1920, 1040, 421, 936},
                      SizeCase{"handheld_narrow_same", true, true, 1920, 1040, 421, 936},
                      SizeCase{"handheld_small", true, false, 1024, 600, 243, 540}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// Rounds to the nearest step of 290 rows, where the opening size rounds down: 1014 is just under
// 3.5 steps and gives 3, 1015 is exactly 3.5 and gives 4. Heights that round to 0 still give scale
// 1.
TEST(FitClientSize, NearestWholeScaleOfTheHeight) {
    struct Case {
        bool narrow;
        int32_t client_h;
        int32_t w;
        int32_t h;
    };
    const Case cases[] = {
        {false, 870, 576, 870}, {false, 1014, 576, 870}, {false, 1015, 768, 1160}, {false, 725, 576, 870},
        {false, 724, 384, 580}, {true, 580, 320, 580},   {false, 0, 192, 290},     {false, 100, 192, 290},
    };
    for (const Case& c : cases) {
        int32_t w = 0;
        int32_t h = 0;
        fit_client_size(c.narrow, c.client_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.client_h;
        EXPECT_EQ(h, c.h) << c.client_h;
    }
}

class MainWindow : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
        ms = std::make_unique<MainState>();
        main_state_init(ms.get(), app.get());
        // The window sends its events to the same handler that send calls, with ms as its context,
        // so ms must be set up first.
        ASSERT_TRUE(platform_window_create(700, 900, main_window_event, ms.get()));
        ms->audio_ok = audio_open(&ms->audio, platform_audio_device(), platform_now());
    }

    void TearDown() override {
        // The sound is closed before the base fixture's own teardown, while ms and the platform
        // are still there.
        audio_close(&ms->audio);
        HostTest::TearDown();
    }

    void open_us() {
        char text[1024];
        ASSERT_TRUE(app_open_rom(app.get(), path("us.gbc").c_str(), text, sizeof text)) << text;
        // The rectangles expected by the paint tests are worked out from this size. If the picture
        // had another, they would fail with numbers that say little about the cause.
        const PictureView p = game_picture(app->game);
        ASSERT_EQ(p.width, 160);
        ASSERT_EQ(p.height, 144);
    }

    // Skips the event queue: the handler has finished when this returns, and no turn of the loop
    // is needed.
    void send(const WindowEvent& e) { main_window_event(ms.get(), &e); }

    static FakePlatform* fake() { return fake_platform(); }

    TestGames games;
    std::unique_ptr<MainState> ms;
};

TEST_F(MainWindow, FitSetsTheWholeScaleOfTheHeightThenInvalidates) {
    run_window_action(ms.get(), kWindowFit);
    ASSERT_EQ(fake()->client_size_sets.size(), 1u);
    // The window is 900 rows high, about 3.1 steps of 290, so it shrinks to 3 steps.
    EXPECT_EQ(fake()->client_size_sets[0], (std::pair<int32_t, int32_t>{576, 870}));
    EXPECT_EQ(fake()->invalidates, 1);

    app->settings.narrow = true;
    run_window_action(ms.get(), kWindowFit);
    EXPECT_EQ(fake()->client_size_sets.back(), (std::pair<int32_t, int32_t>{480, 870}));

    app->settings.handheld = true;
    run_window_action(ms.get(), kWindowFit);
    // Handheld mode does not go by the window's height: it takes the same size as the handheld
    // case in the table of opening sizes.
    EXPECT_EQ(fake()->client_size_sets.back(), (std::pair<int32_t, int32_t>{421, 936}));
    EXPECT_EQ(fake()->invalidates, 3);
}

TEST_F(MainWindow, FitLeavesFullScreenMaximisedAndMinimisedWindowsAlone) {
    struct Case {
        const char* name;
        bool full;
        bool maximised;
        bool minimised;
    };
    const Case cases[] = {{"full screen", true, false, false},
                          {"maximised", false, true, false},
                          {"minimised", false, false, true}};
    for (const Case& c : cases) {
        ms->full_screen = c.full;
        fake()->maximised = c.maximised;
        fake()->minimised = c.minimised;
        const int before = fake()->invalidates;
        run_window_action(ms.get(), kWindowFit);
        // The size is left alone, yet a repaint is still asked for: fitting invalidates whether or
        // not it resized.
        EXPECT_TRUE(fake()->client_size_sets.empty()) << c.name;
        EXPECT_EQ(fake()->invalidates, before + 1) << c.name;
    }
}

TEST_F(MainWindow, FullScreenTogglesAndHidesTheCursorOutsideHandheldMode) {
    // Leaving when not in full screen must not reach the platform at all, so the toggle below is
    // the first call recorded.
    run_window_action(ms.get(), kWindowLeaveFullScreen);
    EXPECT_TRUE(fake()->full_screen_calls.empty());

    run_window_action(ms.get(), kWindowToggleFullScreen);
    EXPECT_TRUE(ms->full_screen);
    run_window_action(ms.get(), kWindowLeaveFullScreen);
    EXPECT_FALSE(ms->full_screen);
    EXPECT_EQ(fake()->full_screen_calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(fake()->cursor_shows, (std::vector<bool>{false, true}));

    app->settings.handheld = true;
    run_window_action(ms.get(), kWindowToggleFullScreen);
    run_window_action(ms.get(), kWindowToggleFullScreen);
    EXPECT_EQ(fake()->full_screen_calls, (std::vector<bool>{true, false, true, false}));
    // Still the two from before: in handheld mode neither entering nor leaving touches the cursor.
    EXPECT_EQ(fake()->cursor_shows.size(), 2u);
    // Codes 2 to 5 leave the repainting to the window itself.
    run_window_action(ms.get(), kWindowAbout);
    run_window_action(ms.get(), kWindowControls);
    // Covers the whole test: the full-screen changes above asked for no repaint either.
    EXPECT_EQ(fake()->invalidates, 0);
}

TEST_F(MainWindow, CursorHiddenOnEntryIsShownOnLeavingAfterAModeChange) {
    run_window_action(ms.get(), kWindowToggleFullScreen);
    // The mode changes between entering and leaving. Leaving must go by whether the cursor was
    // hidden on entry and not by the present mode, or the cursor would stay hidden.
    app->settings.handheld = true;
    run_window_action(ms.get(), kWindowToggleFullScreen);
    EXPECT_EQ(fake()->cursor_shows, (std::vector<bool>{false, true}));
}

TEST_F(MainWindow, FullScreenThatFailsChangesNothing) {
    fake()->full_screen_ok = false;
    // The platform is asked before anything is changed, so a refusal leaves both the flag and the
    // cursor as they were. The call with false then finds the window not in full screen and makes
    // no platform call.
    set_full_screen(ms.get(), true);
    EXPECT_FALSE(ms->full_screen);
    EXPECT_TRUE(fake()->cursor_shows.empty());
    set_full_screen(ms.get(), false);
    EXPECT_EQ(fake()->full_screen_calls, std::vector<bool>{true});
}

TEST_F(MainWindow, ActionsThatRepaintAndThePauseChange) {
    run_window_action(ms.get(), kWindowNothing);
    EXPECT_EQ(fake()->invalidates, 0);
    run_window_action(ms.get(), kWindowRepaint);
    EXPECT_EQ(fake()->invalidates, 1);

    app->paused = true;
    // The action reads app->paused, so the flag must be set first; the sound then follows it, and
    // each change also asks for a repaint.
    run_window_action(ms.get(), kWindowPauseChanged);
    EXPECT_EQ(fake()->audio.pauses, 1);
    EXPECT_EQ(fake()->audio.restarts, 0);
    app->paused = false;
    run_window_action(ms.get(), kWindowPauseChanged);
    EXPECT_EQ(fake()->audio.restarts, 1);
    EXPECT_EQ(fake()->invalidates, 3);
}

TEST_F(MainWindow, KeyEventsCarryTheKeyAndTheRepeat) {
    constexpr uint32_t kF11 = 0x7A;
    WindowEvent e{};
    e.kind = kEventKey;
    e.key = kF11;
    e.down = true;
    // The repeat comes first on purpose: it marks the key as down without toggling. The next event
    // toggles although key_down is already 1, so it is the event's own repeat flag that counts.
    e.repeat = true;  // held down already: a repeat runs no hot key
    send(e);
    EXPECT_FALSE(ms->full_screen);
    EXPECT_EQ(app->key_down[kF11], 1);
    e.repeat = false;
    send(e);
    EXPECT_TRUE(ms->full_screen);
    e.down = false;
    send(e);
    EXPECT_EQ(app->key_down[kF11], 0);
    EXPECT_TRUE(ms->full_screen);

    // Right Shift comes as its own key.
    WindowEvent shift{};
    shift.kind = kEventKey;
    // The Windows code of the right Shift key; 0xA0 is the left one and must stay up.
    shift.key = 0xA1;
    shift.down = true;
    send(shift);
    EXPECT_EQ(app->key_down[0xA1], 1);
    EXPECT_EQ(app->key_down[0xA0], 0);

    // Already resolved keys go the same way; focus loss lets every key go.
    WindowEvent f11{};
    f11.kind = kEventKey;
    f11.key = kF11;
    f11.down = true;
    send(f11);
    // The second real press of F11 leaves full screen again.
    EXPECT_FALSE(ms->full_screen);
    WindowEvent lost{};
    lost.kind = kEventFocusLost;
    send(lost);
    EXPECT_EQ(app->key_down[kF11], 0);
    EXPECT_EQ(app->key_down[0xA1], 0);
}

TEST_F(MainWindow, DroppedFileOpensWithWarningsAndSetsTheTitle) {
    open_us();
    // Kept only to compare addresses: a failed open must leave this same game running.
    GameContext* running = app->game;
    WindowEvent e{};
    e.kind = kEventDropFile;
    copy_text(e.path, sizeof e.path, path("missing.gbc").c_str());
    send(e);
    EXPECT_EQ(app->game, running);
    ASSERT_EQ(fake()->boxes.size(), 1u);
    EXPECT_EQ(fake()->boxes[0].title, "Corvane");
    EXPECT_EQ(fake()->boxes[0].icon, kMessageBoxWarning);
    // The title follows the game, so a file that fails to open does not touch it.
    EXPECT_TRUE(fake()->titles.empty());

    copy_text(e.path, sizeof e.path, path("tenvale.gbc").c_str());
    send(e);
    EXPECT_NE(app->game, running);
    ASSERT_EQ(fake()->titles.size(), 1u);
    EXPECT_EQ(fake()->titles[0], "Corvane - Tenvale");
    // Still the box from the failed file: a good open shows none.
    EXPECT_EQ(fake()->boxes.size(), 1u);
}

TEST_F(MainWindow, DroppedFileWithATooLongPathIsRefused) {
    open_us();
    GameContext* running = app->game;
    WindowEvent e{};
    e.kind = kEventDropFile;
    // The path itself stays empty; the flag alone must lead to the refusal.
    e.path_too_long = true;
    send(e);
    EXPECT_EQ(app->game, running);
    ASSERT_EQ(fake()->boxes.size(), 1u);
    EXPECT_EQ(fake()->boxes[0].text, kPathTooLongText);
    EXPECT_EQ(fake()->boxes[0].icon, kMessageBoxWarning);
}

TEST_F(MainWindow, CloseEndsTheLoopAndPaintPaintsNow) {
    WindowEvent e{};
    e.kind = kEventPaint;
    send(e);
    ASSERT_EQ(fake()->paints.size(), 1u);
    EXPECT_FALSE(fake()->paints[0].before_refresh_wait);
    EXPECT_EQ(fake()->paints[0].plan.client_w, 700);
    e.kind = kEventClose;
    send(e);
    EXPECT_FALSE(ms->running);
    // Closing only tells the loop to stop. The handler does not destroy the window.
    EXPECT_EQ(fake()->destroys, 0);
}

// --- What a paint shows ---

void expect_rect(const PlatformRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

TEST_F(MainWindow, NoGameOrNoClientIsOneBlackRectangle) {
    const PaintPlan plan = plan_paint(app.get(), 700, 900);
    EXPECT_EQ(plan.frame.pixels, nullptr);
    ASSERT_EQ(plan.black_count, 1);
    expect_rect(plan.black[0], 0, 0, 700, 900);
    EXPECT_EQ(plan.text, nullptr);

    open_us();
    app->paused = true;
    // A client area of 0 x 0 has no room for a picture, so the pause text is dropped too, although
    // a game is loaded and paused.
    const PaintPlan empty = plan_paint(app.get(), 0, 0);
    EXPECT_EQ(empty.frame.pixels, nullptr);
    EXPECT_EQ(empty.black_count, 1);
    EXPECT_EQ(empty.text, nullptr);
}

TEST_F(MainWindow, PictureThatFillsTheClientHasNoMargins) {
    open_us();
    const PaintPlan plan = plan_paint(app.get(), 480, 432);
    ASSERT_NE(plan.frame.pixels, nullptr);
    EXPECT_EQ(plan.black_count, 0);
    EXPECT_EQ(plan.text, nullptr);
    EXPECT_EQ(plan.client_w, 480);
    EXPECT_EQ(plan.client_h, 432);
}

TEST_F(MainWindow, MarginsAroundThePictureAndTheTextOnIt) {
    open_us();
    app->paused = true;
    // Three times 160 x 144 with 20 columns and 10 rows to spare on each side.
    const PaintPlan plan = plan_paint(app.get(), 520, 452);
    ASSERT_NE(plan.frame.pixels, nullptr);
    EXPECT_EQ(plan.frame.dest_x, 20);
    EXPECT_EQ(plan.frame.dest_y, 10);
    ASSERT_EQ(plan.black_count, 4);
    // Above and below span the whole width, left and right only the picture's 432 rows, so no two
    // rectangles overlap at the corners.
    expect_rect(plan.black[0], 0, 0, 520, 10);
    expect_rect(plan.black[1], 0, 442, 520, 10);
    expect_rect(plan.black[2], 0, 10, 20, 432);
    expect_rect(plan.black[3], 500, 10, 20, 432);
    ASSERT_NE(plan.text, nullptr);
    EXPECT_STREQ(plan.text, "PAUSE (P to resume)");
    EXPECT_EQ(plan.font_height, 16);  // 432 / 26
    // Across the whole window: a message longer than the picture is wide is not cut at its edges.
    expect_rect(plan.text_rect, 0, 10 + 216 - 21, 520, 42);
}

TEST_F(MainWindow, OnlyTheMarginsThatExist) {
    open_us();
    // Wider than three pictures, exactly three high: left and right only.
    const PaintPlan wide = plan_paint(app.get(), 600, 432);
    // A margin of no width or height is left out instead of being listed empty, so the sides move
    // to the front of the list. Here (600 - 480) / 2 = 60.
    ASSERT_EQ(wide.black_count, 2);
    expect_rect(wide.black[0], 0, 0, 60, 432);
    expect_rect(wide.black[1], 540, 0, 60, 432);
    // Exactly three wide, taller: above and below only.
    const PaintPlan tall = plan_paint(app.get(), 480, 500);
    ASSERT_EQ(tall.black_count, 2);
    expect_rect(tall.black[0], 0, 0, 480, 34);
    expect_rect(tall.black[1], 0, 466, 480, 34);
}

TEST_F(MainWindow, StatusTextWhileItLivesAndTheSmallestFont) {
    open_us();
    // The life of a message is measured against last_tick and not the platform's clock, so the
    // test moves time by setting it: shown at 10, gone at 12.
    app->last_tick = 10;
    show_status(app.get(), "State saved (F9 to load it)");
    const PaintPlan plan = plan_paint(app.get(), 160, 144);
    ASSERT_NE(plan.text, nullptr);
    EXPECT_STREQ(plan.text, "State saved (F9 to load it)");
    EXPECT_EQ(plan.font_height, 12);  // 144 / 26 is 5: never below 12
    // A third of the 42 rows used for a picture three times as high: the box follows the picture's
    // height, not the font, which stops at 12.
    expect_rect(plan.text_rect, 0, 72 - 7, 160, 14);
    app->last_tick = 12;
    EXPECT_EQ(plan_paint(app.get(), 160, 144).text, nullptr);
}

TEST_F(MainWindow, ClientSmallerThanThePictureKeepsTheTextInside) {
    open_us();
    app->paused = true;
    // 100 columns are fewer than the picture's 160, so it has to be shrunk below its own size.
    const PaintPlan plan = plan_paint(app.get(), 100, 300);
    ASSERT_NE(plan.frame.pixels, nullptr);
    EXPECT_LE(plan.frame.dest_w, 100);
    const PlatformRect& r = plan.text_rect;
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, 100);
    EXPECT_LE(r.y + r.h, 300);
    EXPECT_EQ(r.w, plan.frame.dest_w);
    // Nothing black overlaps the picture and every margin lies in the client area.
    for (int i = 0; i < plan.black_count; i++) {
        const PlatformRect& b = plan.black[i];
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.x + b.w, 100);
        EXPECT_LE(b.y + b.h, 300);
        EXPECT_GT(b.w, 0);
        EXPECT_GT(b.h, 0);
    }
}

// A state loaded while paused in handheld mode is shown at once, not after the next frame.
TEST_F(MainWindow, HandheldShowsAStateLoadedWhilePausedAtOnce) {
    open_us();
    app->settings.handheld = true;
    run_game_frame(app.get());
    quick_save(app.get());
    for (int i = 0; i < 5; i++) run_game_frame(app.get());
    // Called for its effect, not its plan: it brings the skin up to date with the current picture,
    // so only the loaded state can make it out of date.
    plan_paint(app.get(), 421, 936);
    app->paused = true;
    const int32_t before = picture_serial(app->game);
    quick_load(app.get());
    ASSERT_STREQ(app->ui.message, "State loaded");
    // Makes sure that loading really changed the picture's serial; without that the last check
    // would hold even if the skin were never redrawn.
    ASSERT_NE(picture_serial(app->game), before);
    plan_paint(app.get(), 421, 936);
    EXPECT_EQ(app->skin.picture_serial, picture_serial(app->game));
}

TEST_F(MainWindow, HandheldModeDrawsNoWindowText) {
    open_us();
    app->paused = true;
    app->settings.handheld = true;
    const PaintPlan plan = plan_paint(app.get(), 421, 936);
    // The same pause shows its text outside handheld mode; here the plan must leave it out.
    EXPECT_EQ(plan.text, nullptr);
}

}  // namespace
