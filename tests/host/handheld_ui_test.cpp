/*
 * Checks the handheld interface from the outside: pointer events and button masks go in, and
 * button bits, menu texts and pending actions are read back. The first groups of tests drive a
 * bare HandheldUi through the Ui helper, which turns canvas pixels into window points. There an
 * action is only recorded, and take_action fetches it. The last group runs a whole app, where
 * app_tick carries the pending action out and saves changed settings. Layout inputs such as window
 * size, picture size and play state have to be set before ui_update_layout, because the tests aim
 * at the rectangles it computes.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/handheld_ui.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"

namespace {

// Each button is a single bit, so held buttons combine with OR. The bare numbers in the tables
// below are such sums: 0x60 is kUp with kLeft, and 0x90 is kDown with 0x10, the bit for right.
constexpr uint8_t kA = 0x01;
constexpr uint8_t kB = 0x02;
constexpr uint8_t kSelect = 0x04;
constexpr uint8_t kStart = 0x08;
constexpr uint8_t kUp = 0x40;
constexpr uint8_t kDown = 0x80;
constexpr uint8_t kLeft = 0x20;
constexpr int32_t kLast = kMenuEntries - 1;  // QUIT

// An interface on a 1280 by 720 window with the 160 by 144 picture, a game open, not in play.
struct Ui {
    HandheldUi ui;
    Settings settings;

    Ui() {
        settings_defaults(&settings);
        ui_init(&ui);
        // The interface keeps a pointer to the sibling member, so a test can change settings
        // afterwards and see the effect at once. A copied Ui would still point at the settings of
        // the one it was copied from.
        ui.settings = &settings;
        ui.has_game = true;
        ui.picture_width = 160;
        ui.picture_height = 144;
        layout_set_window(&ui.layout, 1280, 720);
        // Runs last because it works from the window and picture sizes set above.
        ui_update_layout(&ui);
    }
    // Sets the play flags and lays out again, so a test calls this before it reads key rectangles.
    void state(bool in_play, bool live) {
        ui.in_play = in_play;
        ui.in_play_status = in_play;
        ui.play_live = live;
        ui_update_layout(&ui);
    }
    // The window point at the middle of a canvas pixel.
    float wx(int x) const { return (static_cast<float>(x) + 0.5f) * ui.layout.canvas_scale; }
    // The half keeps the point off the pixel's edge, where rounding could pick a neighbour. At a
    // scale of 4, pixel 10 covers 40 to 44 and gives 42.
    float wy(int y) const { return (static_cast<float>(y) + 0.5f) * ui.layout.canvas_scale; }
    // Aims at the middle of a key, so the result doesn't depend on how its borders are treated.
    void on(int kind, int id, const LayoutRect& r) {
        ui_pointer(&ui, kind, id, wx(r.x + r.w / 2), wy(r.y + r.h / 2));
    }
    void at(int kind, int id, int x, int y) { ui_pointer(&ui, kind, id, wx(x), wy(y)); }
    // A point on the game picture, at a share of its width.
    void on_game(int kind, int id, float share) {
        // The height is fixed at 20 canvas pixels below the picture's top, so only the horizontal
        // share tells two touches apart. A share of 0.5 is the middle column.
        const HandheldLayout& l = ui.layout;
        const float s = l.canvas_scale;
        ui_pointer(&ui, kind, id, (static_cast<float>(l.pic_x) + share * static_cast<float>(l.pic_w)) * s,
                   (static_cast<float>(l.pic_y) + 20.0f) * s);
    }
    // Builds a new view at each call. A view taken earlier doesn't follow later changes, so tests
    // call this again after altering settings.
    MenuView view() const {
        MenuView v;
        menu_view(&ui, &v);
        return v;
    }
    // The middle of a menu row in window pixels.
    void row(int kind, int r) {
        // The panel's place is computed from the view, so the view has to be built first.
        const MenuView v = view();
        const LayoutRect p = layout_menu_panel(&ui.layout, &v);
        // Rows start 15 canvas pixels below the panel's top and are 11 high, and the 5 lands in
        // the middle. Row 3 is touched at p.y + 15 + 33 + 5 = p.y + 53.
        at(kind, 0, p.x + 20, p.y + 15 + 11 * r + 5);
    }
};

TEST(HandheldMenu, VisibleEntriesAndTheirTexts) {
    Ui t;
    set_menu_open(&t.ui, true);
    MenuView v = t.view();
    // An assert rather than an expect: the checks below index rows up to kLast, which makes no
    // sense if the count is wrong.
    ASSERT_EQ(v.row_count, kMenuEntries);
    EXPECT_STREQ(v.title, "CORVANE");
    EXPECT_STREQ(v.rows[0], "RESUME");
    EXPECT_STREQ(v.rows[1], "QUICK SAVE");
    EXPECT_STREQ(v.rows[2], "LOAD QUICK SAVE");
    EXPECT_STREQ(v.rows[3], "STATE SLOT : 1");
    EXPECT_STREQ(v.rows[4], "REWIND 5 SECONDS");
    EXPECT_STREQ(v.rows[7], "GAME TOUCH : TILT");
    EXPECT_STREQ(v.rows[11], "SCALING : SHARP");
    EXPECT_STREQ(v.rows[12], "LOOK-AHEAD : 1 FRAME");
    EXPECT_STREQ(v.rows[kLast], "QUIT");
    t.settings.vibration = false;
    t.settings.touch_mode = kTouchOff;
    // True means the on-screen keys are hidden, hence the HIDDEN text below.
    t.settings.controls = true;
    t.settings.filter = 2;
    t.settings.colors = 1;
    t.settings.lookahead = 0;
    t.settings.smooth = 2;
    t.ui.is_tenvale = true;
    t.ui.state_slot = 9;
    v = t.view();
    EXPECT_STREQ(v.rows[3], "STATE SLOT : 9");
    EXPECT_STREQ(v.rows[5], "VIBRATION : OFF");
    EXPECT_STREQ(v.rows[7], "GAME TOUCH : OFF");
    EXPECT_STREQ(v.rows[8], "CONTROLS : HIDDEN");
    EXPECT_STREQ(v.rows[9], "SCREEN FILTER : LCD");
    EXPECT_STREQ(v.rows[10], "COLORS : BLACK & WHITE");
    EXPECT_STREQ(v.rows[11], "SCALING : CRISP-EVEN");
    EXPECT_STREQ(v.rows[12], "LOOK-AHEAD : OFF");
    EXPECT_STREQ(v.rows[13], "GAME : TENVALE");
    // The wording has three forms: OFF for 0, the singular FRAME for 1 and the plural from there
    // on.
    t.settings.lookahead = 3;
    EXPECT_STREQ(t.view().rows[12], "LOOK-AHEAD : 3 FRAMES");
    t.settings.smooth = 1;
    EXPECT_STREQ(t.view().rows[11], "SCALING : SMOOTH");
}

TEST(HandheldMenu, ButtonsMoveTheSelectionAround) {
    Ui t;
    set_menu_open(&t.ui, true);
    // ui_buttons takes the whole set of held buttons, not an event, and acts on bits that were
    // clear in the previous call. That is why the calls with 0 stand between presses here.
    ui_buttons(&t.ui, kUp);
    EXPECT_EQ(t.ui.selected_row, kLast);  // from none to the last row, QUIT
    ui_buttons(&t.ui, kUp);               // held: no new press
    EXPECT_EQ(t.ui.selected_row, kLast);
    ui_buttons(&t.ui, 0);
    ui_buttons(&t.ui, kDown);
    EXPECT_EQ(t.ui.selected_row, 0);  // from QUIT to RESUME
    ui_buttons(&t.ui, 0);
    // The second press of Down moves from row 0 to row 1, QUICK SAVE, which A then picks.
    ui_buttons(&t.ui, kDown);
    ui_buttons(&t.ui, 0);
    ui_buttons(&t.ui, kA);
    EXPECT_EQ(take_action(&t.ui), kActionQuickSave);
    // take_action clears what it returns, so one press can't be carried out twice.
    EXPECT_EQ(take_action(&t.ui), kActionNone);
    ui_buttons(&t.ui, 0);
    ui_buttons(&t.ui, kA | kB);
    EXPECT_EQ(take_action(&t.ui), kActionResume);  // B wins over A
    // Resuming through B left the selection on row 1. The action is only recorded here, so the
    // menu itself is still open.
    EXPECT_EQ(t.view().marked_row, 1);
}

TEST(HandheldMenu, GameGetsNoButtonsWhileItIsOpen) {
    Ui t;
    ui_buttons(&t.ui, kA);
    EXPECT_EQ(ui_game_buttons(&t.ui), kA);
    set_menu_open(&t.ui, true);
    EXPECT_EQ(ui_game_buttons(&t.ui), 0);
    // A press while closed moves nothing.
    set_menu_open(&t.ui, false);
    // Releases the A held since the start, so that Down arrives as the only new press.
    ui_buttons(&t.ui, 0);
    ui_buttons(&t.ui, kDown);
    // -1 stands for no selected row.
    EXPECT_EQ(t.ui.selected_row, -1);
}

TEST(HandheldMenu, RowsAnswerPointers) {
    Ui t;
    set_menu_open(&t.ui, true);
    t.row(kPointerDown, kLast);
    EXPECT_EQ(t.ui.pressed_row, kLast);
    EXPECT_EQ(t.view().marked_row, kLast);
    // A row acts when the pointer is lifted, not when it goes down, which leaves room to cancel by
    // sliding away.
    t.row(kPointerUp, kLast);
    EXPECT_EQ(take_action(&t.ui), kActionQuit);
    EXPECT_EQ(t.ui.pressed_row, -1);

    // Sliding off the row cancels it.
    t.row(kPointerDown, 3);
    t.row(kPointerMove, 4);
    EXPECT_EQ(t.ui.pressed_row, -1);
    t.row(kPointerUp, 4);
    EXPECT_EQ(take_action(&t.ui), kActionNone);

    // The title bar is on the panel but on no row; outside the panel resumes.
    const MenuView v = t.view();
    const LayoutRect p = layout_menu_panel(&t.ui.layout, &v);
    // 5 pixels down is inside the 15 above the first row.
    t.at(kPointerDown, 0, p.x + 20, p.y + 5);
    EXPECT_EQ(take_action(&t.ui), kActionNone);
    // Unlike a row, the area outside the panel acts on the down already; no up is sent before the
    // check.
    t.at(kPointerDown, 0, p.x - 5, p.y + 20);
    EXPECT_EQ(take_action(&t.ui), kActionResume);
}

TEST(HandheldMenu, AboutPagesTurnAndComeBack) {
    Ui t;
    set_menu_open(&t.ui, true);
    t.ui.about_mode = true;
    const char* titles[] = {"ABOUT 1/3", "ABOUT 2/3", "ABOUT 3/3"};
    for (int page = 0; page < 3; page++) {
        const MenuView v = t.view();
        EXPECT_STREQ(v.title, titles[page]);
        EXPECT_EQ(v.row_count, 0);
        EXPECT_EQ(v.marked_row, -1);
        EXPECT_GT(v.about_count, 0);
        // The tap needs no particular target: the about pages have no rows, and a point in the
        // window's corner turns them too.
        ui_pointer(&t.ui, kPointerDown, 0, 1, 1);
        EXPECT_EQ(t.ui.about_page, page);  // only the up turns it
        ui_pointer(&t.ui, kPointerUp, 0, 1, 1);
    }
    // The third tap runs past the last page, which ends the about mode but leaves the menu open
    // with its rows back.
    EXPECT_FALSE(t.ui.about_mode);
    EXPECT_TRUE(t.ui.menu_open);
    EXPECT_EQ(t.view().row_count, kMenuEntries);
    EXPECT_EQ(take_action(&t.ui), kActionNone);

    // Page 3 says nothing was measured; B leaves from any page.
    t.ui.about_mode = true;
    t.ui.about_page = 2;
    EXPECT_STREQ(t.view().about_lines[0], "Nothing measured yet.");
    EXPECT_STREQ(t.view().about_lines[1], "Tap to go back.");
    t.ui.about_page = 1;
    ui_buttons(&t.ui, kB);
    EXPECT_FALSE(t.ui.about_mode);
    EXPECT_EQ(take_action(&t.ui), kActionNone);  // leaving the pages does not resume
}

TEST(HandheldTouch, KeysGiveTheirButtonsByGameState) {
    // One key touched in one game state, with the bits it should give. The direction counts only
    // for the D-pad and is 0 for the other keys.
    struct Case {
        bool in_play, live;
        int key;
        int direction;
        uint8_t bits;
    };
    // The same key changes meaning with the state. The left key gives kLeft in live play and kB
    // otherwise. D-pad right gives kB in live play, 0x90 in play but not live, and the plain 0x10
    // out of play.
    const Case cases[] = {
        {true, true, kKeyLeft, 0, kLeft},
        {true, false, kKeyLeft, 0, kB},
        {false, false, kKeyLeft, 0, kB},
        {true, true, kKeyRight, 0, kA},
        {false, false, kKeyStart, 0, kStart},
        {true, true, kKeyDpad, kDpadRight, kB},
        {true, true, kKeyDpad, kDpadLeft, kDown},
        {true, true, kKeyDpad, kDpadUp, kSelect},
        {true, true, kKeyDpad, kDpadCentre, kSelect},
        {true, false, kKeyDpad, kDpadRight, 0x90},
        {true, false, kKeyDpad, kDpadLeft, 0x60},
        {true, false, kKeyDpad, kDpadCentre, 0},
        {false, false, kKeyDpad, kDpadDown, kDown},
        {false, false, kKeyDpad, kDpadRight, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " dir " << c.direction << " play " << c.in_play
                                        << " live " << c.live);
        // A new interface for each case, so no finger or pending tap carries over from the one
        // before.
        Ui t;
        t.state(c.in_play, c.live);
        const HandheldLayout& l = t.ui.layout;
        int x = 0;
        int y = 0;
        if (c.key == kKeyDpad) {
            // The comparisons count as 0 or 1, so right gives +10, left gives -10, and the centre
            // or a vertical direction gives 0.
            const int off = 10 * (c.direction == kDpadRight) - 10 * (c.direction == kDpadLeft);
            const int offy = 10 * (c.direction == kDpadDown) - 10 * (c.direction == kDpadUp);
            x = l.dpad.x + l.dpad.w / 2 + off;
            y = l.dpad.y + l.dpad.w / 2 + offy;
        } else {
            const LayoutRect& r = c.key == kKeyLeft ? l.left : c.key == kKeyRight ? l.right : l.start_key;
            x = r.x + r.w / 2;
            y = r.y + r.h / 2;
        }
        t.at(kPointerDown, 1, x, y);
        EXPECT_EQ(t.ui.touch_bits, c.bits);
        t.at(kPointerUp, 1, x, y);
        EXPECT_EQ(t.ui.touch_bits, 0);
    }
}

// A touch that went down and up between two frames is held for the next frame only, as a key tap is;
// one that a frame already saw gives nothing more once let go, and a cancel drops a pending tap.
TEST(HandheldTouch, ATapBetweenTwoFramesCountsForOneFrame) {
    Ui t;
    t.state(true, true);
    const HandheldLayout& l = t.ui.layout;
    t.on(kPointerDown, 1, l.right);
    t.on(kPointerUp, 1, l.right);
    // The finger is already up, so this kA comes from the pending tap and not from a held touch.
    EXPECT_EQ(ui_game_buttons(&t.ui), kA);
    // Tells the interface that a frame has read the buttons, which uses up the tap. Reading alone
    // doesn't: without this call the tap would still count.
    ui_game_buttons_taken(&t.ui);
    EXPECT_EQ(ui_game_buttons(&t.ui), 0);

    t.on(kPointerDown, 1, l.left);
    EXPECT_EQ(ui_game_buttons(&t.ui), kLeft);
    // The frame sees the button while it is still held, so the later up must not add a tap for a
    // second frame.
    ui_game_buttons_taken(&t.ui);
    t.on(kPointerUp, 1, l.left);
    EXPECT_EQ(ui_game_buttons(&t.ui), 0);

    t.on(kPointerDown, 2, l.right);
    t.on(kPointerUp, 2, l.right);
    // The cancel carries id 0 yet drops the tap of finger 2, so it applies to all fingers and not
    // to one id.
    ui_pointer(&t.ui, kPointerCancel, 0, 0, 0);
    EXPECT_EQ(ui_game_buttons(&t.ui), 0);
}

TEST(HandheldTouch, FingersSlideOffAndBetweenButtons) {
    Ui t;
    t.state(true, true);
    const HandheldLayout l = t.ui.layout;
    t.on(kPointerDown, 1, l.right);
    EXPECT_EQ(t.ui.touch_bits, kA);
    t.on_game(kPointerMove, 1, 0.5f);  // onto the game: still held
    EXPECT_EQ(t.ui.touch_bits, kA);
    t.on(kPointerMove, 1, l.dpad);  // onto another key: still held
    EXPECT_EQ(t.ui.touch_bits, kA);
    t.on(kPointerMove, 1, l.left);  // onto the other button: switches
    EXPECT_EQ(t.ui.touch_bits, kLeft);
    t.on(kPointerUp, 1, l.left);
    EXPECT_EQ(t.ui.touch_bits, 0);

    // From the D-pad onto MENU: released, and the menu stays closed.
    t.on(kPointerDown, 2, l.dpad);
    EXPECT_NE(t.ui.touch_bits, 0);
    t.on(kPointerMove, 2, l.menu_key);
    EXPECT_EQ(t.ui.touch_bits, 0);
    EXPECT_EQ(take_action(&t.ui), kActionNone);
    // Up elsewhere still ends it.
    t.on_game(kPointerUp, 2, 0.5f);
    EXPECT_EQ(t.ui.slots[0].active || t.ui.slots[1].active, false);
}

TEST(HandheldTouch, MenuKeyOpensTheMenuAndEveryChangeReleasesTouches) {
    Ui t;
    t.state(true, true);
    const HandheldLayout l = t.ui.layout;
    t.on(kPointerDown, 1, l.right);
    t.on(kPointerDown, 2, l.menu_key);
    EXPECT_EQ(take_action(&t.ui), kActionOpenMenu);
    // The pressed MENU key is lit fully at once, without waiting for a tick.
    EXPECT_FLOAT_EQ(t.ui.highlight[kKeyMenu], 1.0f);
    EXPECT_EQ(t.ui.touch_bits, kA);  // opening is app_tick's job
    set_menu_open(&t.ui, true);
    EXPECT_EQ(t.ui.touch_bits, 0);
    // Fingers 1 and 2 never sent an up; opening the menu alone took their slots away.
    for (const TouchSlot& s : t.ui.slots) EXPECT_FALSE(s.active);
    // A touch on the keys with the menu open never reaches the game.
    t.on(kPointerDown, 3, l.right);
    EXPECT_EQ(t.ui.touch_bits, 0);
    EXPECT_EQ(ui_game_buttons(&t.ui), 0);
}

TEST(HandheldTouch, TheEleventhFingerIsIgnoredAndCancelFreesAll) {
    Ui t;
    t.state(true, true);
    const HandheldLayout l = t.ui.layout;
    // Ten fingers on one key use up the slots. Their equal bits merge into a single kLeft.
    for (int id = 1; id <= 10; id++) t.on(kPointerDown, id, l.left);
    EXPECT_EQ(t.ui.touch_bits, kLeft);
    t.on(kPointerDown, 11, l.right);
    EXPECT_EQ(t.ui.touch_bits, kLeft);
    // A finger refused on its down stays unknown, so its moves can't claim a slot later either.
    t.on(kPointerMove, 11, l.right);
    EXPECT_EQ(t.ui.touch_bits, kLeft);
    // Lifting one frees its slot for a new finger.
    t.on(kPointerUp, 4, l.left);
    t.on(kPointerDown, 12, l.right);
    // Nine fingers still hold the left key, and the bits of all slots are joined: 0x20 | 0x01 =
    // 0x21.
    EXPECT_EQ(t.ui.touch_bits, kLeft | kA);
    ui_pointer(&t.ui, kPointerCancel, 0, 0, 0);
    EXPECT_EQ(t.ui.touch_bits, 0);
    for (const TouchSlot& s : t.ui.slots) {
        EXPECT_FALSE(s.active);
        // A free slot has the id -1, so it can't be matched to one of the fingers used here.
        EXPECT_EQ(s.id, -1);
    }
    // After the cancel an up of an old finger does nothing.
    t.on(kPointerUp, 5, l.left);
    EXPECT_EQ(t.ui.touch_bits, 0);
}

TEST(HandheldTouch, GameGesturesFollowTheTouchMode) {
    struct Case {
        int mode;
        bool live;
        bool hidden;
        float share;  // of the picture's width; share > 1 means below the picture
        uint8_t bits;
    };
    // Flippers splits the picture into a left and a right half. Tilt in live play gives what the
    // D-pad gives there: kDown at 0.2, kSelect at 0.5, kB at 0.9. With the keys hidden, the
    // picture stands in for the D-pad outside live play (0x60 at 0.2), and the area below it acts
    // as the left and right keys even when touch is off.
    const Case cases[] = {
        {kTouchOff, true, false, 0.2f, 0},        {kTouchFlippers, false, false, 0.2f, kLeft},
        {kTouchFlippers, false, false, 0.8f, kA}, {kTouchTilt, false, false, 0.2f, 0},
        {kTouchTilt, true, false, 0.2f, kDown},   {kTouchTilt, true, false, 0.5f, kSelect},
        {kTouchTilt, true, false, 0.9f, kB},      {kTouchTilt, false, true, 0.2f, 0x60},
        {kTouchOff, true, true, 2.2f, kLeft},     {kTouchOff, true, true, 2.8f, kA},
        {kTouchOff, false, true, 2.2f, kB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " live " << c.live << " hidden " << c.hidden
                                        << " at " << c.share);
        Ui t;
        // The picture height and the controls setting have to be in place before state(), which
        // lays out again and so settles keys_hidden.
        t.ui.picture_height = 290;
        t.settings.controls = c.hidden;
        t.settings.touch_mode = c.mode;
        t.state(true, c.live);
        const HandheldLayout& l = t.ui.layout;
        // The expected bits depend on whether the keys are hidden, so a case stops here if the
        // layout disagrees.
        ASSERT_EQ(l.keys_hidden, c.hidden);
        if (c.share > 1) {
            const float s = l.canvas_scale;
            // Taking off 2 leaves the share of the width: 2.8 becomes 0.8, on the right side. The
            // touch lands 2 canvas pixels under the picture.
            const float x = (static_cast<float>(l.pic_x) + (c.share - 2) * static_cast<float>(l.pic_w)) * s;
            ui_pointer(&t.ui, kPointerDown, 1, x, (static_cast<float>(l.pic_y + l.pic_h) + 2.0f) * s);
        } else {
            t.on_game(kPointerDown, 1, c.share);
        }
        EXPECT_EQ(t.ui.touch_bits, c.bits);
        // The gesture keeps what it began with wherever the finger goes.
        if (c.bits) {
            // The middle would mean something else for a new touch: a tilt begun at 0.2 stays
            // kDown here, where a fresh one would give kSelect.
            t.on_game(kPointerMove, 1, 0.5f);
            EXPECT_EQ(t.ui.touch_bits, c.bits);
        }
    }
}

TEST(HandheldTouch, NothingHeldWithoutAGame) {
    Ui t;
    // Changed after the constructor has laid out the keys, so the touches below still have
    // rectangles to aim at.
    t.ui.has_game = false;
    const HandheldLayout l = t.ui.layout;
    t.on(kPointerDown, 1, l.right);
    EXPECT_EQ(t.ui.touch_bits, 0);
    // Even MENU gives no action without a game.
    t.on(kPointerDown, 2, l.menu_key);
    EXPECT_EQ(take_action(&t.ui), kActionNone);
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class HandheldTick : public HostTest {};

TEST_F(HandheldTick, ActionsAreCarriedOutAndToggledSettingsSaved) {
    init_app();
    app->settings.handheld = true;
    set_menu_open(&app->ui, true);
    // One action for app_tick and what should follow. A null in_file skips the look at the
    // settings file.
    struct Step {
        int action;
        const char* in_file;  // a line the settings file holds afterwards
        bool menu_stays;
    };
    // The order matters, since steps on one setting build on each other. Look-ahead starts at 1
    // and goes 2, 3, 0; scaling goes 1, 2 and back to 0.
    const Step steps[] = {
        {kActionTouch, "touch=1", true},         {kActionControls, "controls=1", true},
        {kActionFilter, "filter=1", true},       {kActionColors, "colors=1", true},
        {kActionSound, "sound=0", true},         {kActionVibration, "vibration=0", true},
        {kActionLookahead, "lookahead=2", true}, {kActionLookahead, "lookahead=3", true},
        {kActionLookahead, "lookahead=0", true}, {kActionScaling, "smooth=1", true},
        {kActionScaling, "smooth=2", true},      {kActionScaling, "smooth=0", true},
        {kActionResume, nullptr, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        set_menu_open(&app->ui, true);
        // Set directly, in place of a row press, so this covers only the carrying out.
        app->ui.pending_action = s.action;
        EXPECT_TRUE(app_tick(app.get(), 1.0));
        EXPECT_EQ(app->ui.menu_open, s.menu_stays);
        if (s.in_file) {
            // The file is read after each tick, so a setting has to be written when it is toggled
            // and not just at exit.
            EXPECT_NE(read_file(settings).find(s.in_file), std::string::npos) << read_file(settings);
        }
    }
    EXPECT_FALSE(app->settings.sound);
    EXPECT_FALSE(app->settings.sound);
    EXPECT_EQ(app->settings.filter, 1);
    EXPECT_EQ(app->settings.filter, 1);
    EXPECT_EQ(app->settings.lookahead, 0);  // round from 3 to none

    app->ui.pending_action = kActionOpenMenu;
    app_tick(app.get(), 2.0);
    EXPECT_TRUE(app->ui.menu_open);
    app->ui.pending_action = kActionAbout;
    app_tick(app.get(), 2.0);
    // The about pages lie within the menu, so both flags are set together.
    EXPECT_TRUE(app->ui.about_mode);
    EXPECT_TRUE(app->ui.menu_open);
    app->ui.pending_action = kActionQuit;
    app_tick(app.get(), 2.0);
    // Quitting is only a request in a flag, which lets the test go on and look at the app
    // afterwards.
    EXPECT_TRUE(app->quit_requested);
    EXPECT_FALSE(app->ui.menu_open);
    EXPECT_FALSE(app_tick(app.get(), 2.0));
}

TEST_F(HandheldTick, HandheldMessageExpiresWithARepaint) {
    init_app();
    app->settings.handheld = true;
    // Time is passed in as an argument, so the expiry can be tested without waiting.
    app_tick(app.get(), 10.0);
    show_status(app.get(), "State saved");
    MenuView v;
    menu_view(&app->ui, &v);
    EXPECT_STREQ(v.message, "State saved");
    // One second on, the message still stands and there is nothing to repaint. By 12.6 it has run
    // out, and the tick returns true so that it is wiped from the screen.
    EXPECT_FALSE(app_tick(app.get(), 11.0));
    EXPECT_TRUE(app_tick(app.get(), 12.6));
    menu_view(&app->ui, &v);
    EXPECT_EQ(v.message, nullptr);
}

TEST_F(HandheldTick, PointersAndEscOnlyActInHandheldMode) {
    init_app();
    app->ui.has_game = true;
    layout_set_window(&app->ui.layout, 1280, 720);
    app->ui.picture_width = 160;
    app->ui.picture_height = 144;
    // Needed before the MENU key's rectangle and the scale are read below.
    ui_update_layout(&app->ui);
    const LayoutRect m = app->ui.layout.menu_key;
    const float s = app->ui.layout.canvas_scale;
    const float x = (static_cast<float>(m.x) + 13) * s;
    const float y = (static_cast<float>(m.y) + 4) * s;
    app->game = nullptr;
    app_pointer(app.get(), kPointerDown, 0, x, y);
    // Handheld mode isn't on yet, so a touch right on the MENU key records nothing.
    EXPECT_EQ(app->ui.pending_action, kActionNone);
    app->settings.handheld = true;
    // 0x1B is Esc. It opens the menu within the call, with no tick between, whereas the MENU key
    // leaves an action for the next one. After a release, the next press closes it again.
    app_on_key(app.get(), 0x1B, true, false);
    EXPECT_TRUE(app->ui.menu_open);
    app_on_key(app.get(), 0x1B, false, false);
    app_on_key(app.get(), 0x1B, true, false);
    EXPECT_FALSE(app->ui.menu_open);
}

}  // namespace
