/*
 * Checks the geometry of the handheld window and what a touch in it means. layout_set_window takes
 * the window size, and layout_compute then places the picture and the keys on a canvas whose
 * pixels are canvas_scale window pixels wide. The hit tests take window points and go back through
 * that scale, and the menu panel is placed from the same layout. The last tests cover functions
 * that need no layout: the key lights, the choice of variant and line wrapping.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/profiles.h"
#include "present/handheld_layout.h"

namespace {

// The window has to be set before the compute, which works from it. Starting from a zeroed layout
// leaves nothing kept from an earlier call.
HandheldLayout make_layout(int w, int h, int pic_w, int pic_h, int variant, bool in_play, bool hidden) {
    HandheldLayout l{};
    layout_set_window(&l, w, h);
    layout_compute(&l, pic_w, pic_h, variant, in_play, hidden);
    return l;
}

// The window point at the middle of canvas pixel (x, y).
KeyHit key_at_canvas(const HandheldLayout& l, int x, int y) {
    const float s = l.canvas_scale;
    // Aiming half a pixel inside keeps float rounding, on the way to window units and back, from
    // landing in the next canvas pixel.
    return layout_key_at(&l, (static_cast<float>(x) + 0.5f) * s, (static_cast<float>(y) + 0.5f) * s);
}

struct LayoutCase {
    const char* name;
    int w, h, pic_w, pic_h, variant;
    bool in_play, hidden;
    // In wide_window the height decides: 144 picture rows and 44 for the keys make 720 / 188 =
    // 3.83, less than 1280 / 160 = 8. In tall_lower_table the width does, with 437 / 160.
    float scale;
    // The canvas sizes round up to cover the window and usable_h rounds down to rows that are
    // fully visible: 972 / 2.73125 is 355.9, so canvas_h is 356 and usable_h 355.
    int canvas_w, canvas_h, usable_h, pic_x, pic_y;
    LayoutRect dpad, left, menu_key;
    int touch_line;
};

// Worked by hand from the layout's rules.
const LayoutCase kLayoutCases[] = {
    // 720p, keys shown, not in a table: k = 0.65 from the 44 rows under the picture.
    {"wide_window",
     1280,
     720,
     160,
     144,
     0,
     false,
     false,
     720.0f / 188.0f,
     335,
     188,
     188,
     87,
     0,
     {152, 142, 31, 31},
     {92, 146, 26, 26},
     {138, 176, 26, 8},
     144},
    // Keys hidden: the scale leaves 16 rows for MENU and START, which sit 12 rows above the bottom.
    {"hidden_small",
     100,
     50,
     160,
     144,
     0,
     true,
     true,
     0.3125f,
     320,
     160,
     160,
     80,
     0,
     {148, 128, 24, 24},
     {85, 146, 20, 20},
     {131, 148, 26, 8},
     160},
    // Handheld window of a 1080-row work area, whole table, lower table style A: full-size keys
    // centred in the space under the picture.
    {"tall_lower_table",
     437,
     972,
     160,
     290,
     1,
     true,
     false,
     437.0f / 160.0f,
     160,
     356,
     355,
     0,
     0,
     {56, 303, 48, 48},
     {5, 300, 40, 40},
     {51, 340, 26, 8},
     290},
};

class LayoutSizes : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSizes, GeometryMatchesTheRules) {
    const LayoutCase& c = GetParam();
    const HandheldLayout l = make_layout(c.w, c.h, c.pic_w, c.pic_h, c.variant, c.in_play, c.hidden);
    EXPECT_FLOAT_EQ(l.canvas_scale, c.scale);
    EXPECT_EQ(l.canvas_w, c.canvas_w);
    EXPECT_EQ(l.canvas_h, c.canvas_h);
    EXPECT_EQ(l.usable_h, c.usable_h);
    EXPECT_EQ(l.keys_bottom, c.usable_h);
    EXPECT_EQ(l.pic_x, c.pic_x);
    EXPECT_EQ(l.pic_y, c.pic_y);
    auto same = [](const LayoutRect& a, const LayoutRect& b) {
        return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
    };
    EXPECT_TRUE(same(l.dpad, c.dpad)) << l.dpad.x << "," << l.dpad.y << " " << l.dpad.w;
    EXPECT_TRUE(same(l.left, c.left)) << l.left.x << "," << l.left.y << " " << l.left.w;
    EXPECT_TRUE(same(l.menu_key, c.menu_key)) << l.menu_key.x << "," << l.menu_key.y;
    EXPECT_EQ(l.start_key.x, l.menu_key.x + 32);
    EXPECT_EQ(l.start_key.y, l.menu_key.y);
    // The right button mirrors the left one, 5 columns in from the picture's edge, as 155 = 160 -
    // 5. With pic_x 87 and a width of 26 it starts at column 216.
    EXPECT_EQ(l.right.x, l.pic_x + 155 - l.right.w);
    EXPECT_EQ(l.touch_line, c.touch_line);
}

INSTANTIATE_TEST_SUITE_P(Windows, LayoutSizes, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(HandheldLayout, EveryVariantKeepsTheKeysInsideTheWindowAndOffThePicture) {
    const int sizes[][2] = {{437, 972}, {1280, 720}, {600, 1600}, {300, 400}};
    const int pictures[][2] = {{160, 144}, {160, 154}, {160, 290}};
    for (const auto& size : sizes) {
        for (const auto& pic : pictures) {
            for (int variant = 0; variant <= 3; variant++) {
                for (int in_play = 0; in_play <= 1; in_play++) {
                    // The lower tables come only with a table in play.
                    if ((variant == 1 || variant == 2) && !in_play) continue;
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " picture " << pic[1]
                                                    << " variant " << variant << " in play " << in_play);
                    const HandheldLayout l =
                        make_layout(size[0], size[1], pic[0], pic[1], variant, in_play, false);
                    EXPECT_LE(l.canvas_w, kCanvasMax);
                    EXPECT_LE(l.usable_h, l.canvas_h);
                    EXPECT_LE(l.menu_key.y + l.menu_key.h, l.usable_h);
                    EXPECT_LE(l.left.y + l.left.h, l.usable_h);
                    EXPECT_GE(l.touch_line, l.pic_y + l.pic_h);
                    if (variant == 1 || variant == 2) {
                        EXPECT_EQ(l.touch_line, l.pic_y + l.pic_h);
                        EXPECT_EQ(l.pic_y, 0);
                    }
                    // In a table the keys sit under the picture whenever there is room for them.
                    if (in_play && l.usable_h - pic[1] >= 65) {
                        // Where fewer rows are left, the keys may overlap the picture's height.
                        // The 437 by 972 window just qualifies with the tall picture: 355 - 290 =
                        // 65.
                        EXPECT_GE(l.dpad.y, l.pic_y + l.pic_h);
                        EXPECT_GE(l.left.y, l.pic_y + l.pic_h);
                    }
                }
            }
        }
    }
}

TEST(HandheldLayout, ShortPictureIsCentredAboveTheKeysWhichStayPut) {
    // Plenty of rows: the 144-row picture moves down, the keys do not.
    const HandheldLayout l = make_layout(400, 1200, 160, 144, 0, false, false);
    // The width limits both layouts to 400 / 160 = 2.5, so they share a canvas of 160 by 480 and
    // differ only in the picture.
    const HandheldLayout tall = make_layout(400, 1200, 160, 290, 0, false, false);
    EXPECT_GT(l.pic_y, 0);
    // The rows above the higher key, less a gap of 3, are split evenly over and under the picture.
    EXPECT_EQ(l.pic_y, (std::min(l.dpad.y, l.left.y) - 3 - 144) / 2);
    EXPECT_EQ(tall.pic_y, 0);
}

// The mark survives a call with equal inputs and goes when in_play changes or the window is set
// again. Whoever alters a layout by hand must therefore set the window to have it computed afresh.
TEST(HandheldLayout, RecomputesOnlyWhenAnInputChanges) {
    HandheldLayout l = make_layout(1280, 720, 160, 144, 0, false, false);
    l.dpad.x = -99;  // would be overwritten by a recomputation
    layout_compute(&l, 160, 144, 0, false, false);
    EXPECT_EQ(l.dpad.x, -99);
    layout_compute(&l, 160, 144, 0, true, false);
    EXPECT_NE(l.dpad.x, -99);
    l.dpad.x = -99;
    layout_set_window(&l, 1280, 720);  // the same size still counts as new
    layout_compute(&l, 160, 144, 0, true, false);
    EXPECT_NE(l.dpad.x, -99);
}

TEST(HandheldLayoutHits, SmallKeysHaveCutCornersAndAnswerTheRowBelow) {
    const HandheldLayout l = make_layout(1280, 720, 160, 144, 0, false, false);
    const LayoutRect m = l.menu_key;
    EXPECT_EQ(key_at_canvas(l, m.x, m.y).key, kKeyNone);  // cut corner
    EXPECT_EQ(key_at_canvas(l, m.x + 1, m.y).key, kKeyMenu);
    EXPECT_EQ(key_at_canvas(l, m.x, m.y + 1).key, kKeyMenu);
    EXPECT_EQ(key_at_canvas(l, m.x + 25, m.y + 4).key, kKeyMenu);
    EXPECT_EQ(key_at_canvas(l, m.x + 26, m.y + 4).key, kKeyNone);
    // The row under the key counts through the key's bottom row, whose corners are cut.
    EXPECT_EQ(key_at_canvas(l, m.x + 1, m.y + 8).key, kKeyMenu);
    EXPECT_EQ(key_at_canvas(l, m.x, m.y + 8).key, kKeyNone);
    EXPECT_EQ(key_at_canvas(l, m.x + 5, m.y + 9).key, kKeyNone);
    EXPECT_EQ(key_at_canvas(l, l.start_key.x + 12, l.start_key.y + 3).key, kKeyStart);
}

TEST(HandheldLayoutHits, ButtonsAreSquaresWithCutCorners) {
    const HandheldLayout l = make_layout(1280, 720, 160, 144, 0, false, false);
    const LayoutRect b = l.right;  // L = 26, corners cut where the two distances sum below 6
    struct Point {
        int dx, dy;
        int32_t key;
    };
    // At the far corner the distances count from pixel 25: (25, 19) gives 0 + 6 and is kept, (25,
    // 20) gives 0 + 5 and is cut. Near the origin (1, 5) is kept and (0, 5) cut by the same sum.
    const Point points[] = {
        {0, 5, kKeyNone},    {1, 5, kKeyRight},  {0, 6, kKeyRight},   {5, 0, kKeyNone},   {6, 0, kKeyRight},
        {25, 19, kKeyRight}, {25, 20, kKeyNone}, {13, 13, kKeyRight}, {26, 13, kKeyNone},
    };
    for (const Point& p : points) {
        EXPECT_EQ(key_at_canvas(l, b.x + p.dx, b.y + p.dy).key, p.key) << p.dx << "," << p.dy;
    }
    EXPECT_EQ(key_at_canvas(l, l.left.x + 13, l.left.y + 13).key, kKeyLeft);
}

TEST(HandheldLayoutHits, DpadGivesItsDirections) {
    for (int in_play = 0; in_play <= 1; in_play++) {
        SCOPED_TRACE(in_play ? "T-shaped" : "full cross");
        const HandheldLayout l = make_layout(1280, 720, 160, 144, 0, in_play, false);
        ASSERT_EQ(l.dpad.w, 31);
        const int cx = l.dpad.x + 15;
        // Arm half-width e = 5, half size h = 15; negative offsets count from -1, so the centre
        // square spans -6 to 5.
        const int cy = l.dpad.y + 15;
        struct Point {
            int dx, dy;
            int32_t key, direction;
            bool t_shape_none;  // no lower arm in a table
        };
        // (-6, 0) counts as 5 and is still the centre, (-7, 0) counts as 6 and is left, just as 5
        // and 6 differ on the positive side. The row under the right arm still answers, as at (10,
        // 6), but the next one, at (10, 7), does not.
        const Point points[] = {
            {0, 0, kKeyDpad, kDpadCentre, false}, {-6, 0, kKeyDpad, kDpadCentre, false},
            {-7, 0, kKeyDpad, kDpadLeft, false},  {0, -6, kKeyDpad, kDpadCentre, false},
            {5, 0, kKeyDpad, kDpadCentre, false}, {6, 0, kKeyDpad, kDpadRight, false},
            {14, 0, kKeyDpad, kDpadRight, false}, {0, -7, kKeyDpad, kDpadUp, false},
            {0, 8, kKeyDpad, kDpadDown, true},    {0, 15, kKeyDpad, kDpadDown, true},
            {0, 16, kKeyNone, 0, true},           {10, 6, kKeyDpad, kDpadRight, false},
            {10, 7, kKeyNone, 0, false},          {-7, -7, kKeyNone, 0, false},
        };
        for (const Point& p : points) {
            const KeyHit hit = key_at_canvas(l, cx + p.dx, cy + p.dy);
            SCOPED_TRACE(testing::Message() << p.dx << "," << p.dy);
            if (in_play && p.t_shape_none) {
                // With the lower arm gone, the point is free for another key, so only the cross is
                // ruled out.
                EXPECT_NE(hit.key, kKeyDpad);
                continue;
            }
            EXPECT_EQ(hit.key, p.key);
            if (p.key == kKeyDpad) {
                EXPECT_EQ(hit.direction, p.direction);
            }
        }
    }
}

TEST(HandheldLayoutHits, AboveTheTouchLineIsTheGame) {
    const HandheldLayout l = make_layout(1280, 720, 160, 144, 0, false, false);
    // The cross starts at row 142 and the touch line is at 144, so its two top rows go to the
    // game: row 143 gives no key, row 144 gives the cross.
    ASSERT_LT(l.dpad.y, l.touch_line);
    EXPECT_EQ(key_at_canvas(l, l.dpad.x + 15, l.touch_line - 1).key, kKeyNone);
    EXPECT_EQ(key_at_canvas(l, l.dpad.x + 15, l.touch_line).key, kKeyDpad);
}

TEST(HandheldLayoutHits, HiddenKeysLeaveOnlyMenuAndStart) {
    const HandheldLayout shown = make_layout(437, 972, 160, 290, 0, true, false);
    const HandheldLayout l = make_layout(437, 972, 160, 290, 0, true, true);
    EXPECT_EQ(l.menu_key.y, l.keys_bottom - 12);
    EXPECT_EQ(l.touch_line, l.usable_h);
    EXPECT_EQ(key_at_canvas(l, shown.dpad.x + 24, shown.dpad.y + 10).key, kKeyNone);
    EXPECT_EQ(key_at_canvas(l, shown.right.x + 20, shown.right.y + 20).key, kKeyNone);
    // MENU and START lie above the touch line, which is the usable bottom here, and must answer
    // all the same.
    EXPECT_EQ(key_at_canvas(l, l.menu_key.x + 13, l.menu_key.y + 4).key, kKeyMenu);
    EXPECT_EQ(key_at_canvas(l, l.start_key.x + 13, l.start_key.y + 4).key, kKeyStart);
}

MenuView menu_of(std::vector<const char*> rows, std::vector<const char*> about = {}) {
    MenuView v{};
    v.row_count = static_cast<int32_t>(rows.size());
    for (size_t i = 0; i < rows.size(); i++) v.rows[i] = rows[i];
    v.about_count = static_cast<int32_t>(about.size());
    for (size_t i = 0; i < about.size(); i++) v.about_lines[i] = about[i];
    return v;
}

TEST(HandheldMenuGeometry, PanelSizeFollowsRowsAndWrappedAboutTexts) {
    const HandheldLayout wide = make_layout(1280, 720, 160, 144, 0, false, false);
    const MenuView rows = menu_of({"RESUME", "COLORS : GAME BOY GREEN", "QUIT"});
    const LayoutRect p = layout_menu_panel(&wide, &rows);
    // The longest row has 23 characters of 6 columns, less one, plus 24: 161. Three rows of 11
    // plus 20 make 53. The panel is centred on the picture, whose middle is column 87 + 80 and row
    // 72.
    EXPECT_EQ(p.w, 23 * 6 - 1 + 24);
    EXPECT_EQ(p.h, 3 * 11 + 20);
    EXPECT_EQ(p.x, 87 + 80 - p.w / 2);
    EXPECT_EQ(p.y, 72 - p.h / 2);
    // On a 160-column canvas the same rows are held to the canvas width.
    const HandheldLayout l = make_layout(437, 972, 160, 290, 0, false, false);
    EXPECT_EQ(layout_menu_panel(&l, &rows).w, 156);
    // Width 152 gives 24 characters a line: the first text takes two lines, the second one.
    const MenuView about = menu_of({}, {"Tap anywhere to turn the page now.", "Tap to go back."});
    const LayoutRect q = layout_menu_panel(&l, &about);
    EXPECT_EQ(q.w, 152);
    // Three lines take 9 rows each and the two texts 9 more each, so 27 + 18 - 7 + 20 = 58. The
    // first text has 34 characters and breaks after its 24th, the end of "the".
    EXPECT_EQ(q.h, 9 * 3 + 9 * 2 - 7 + 20);
}

TEST(HandheldMenuGeometry, PanelNeverStartsLeftOfColumnTwoOrAboveRowTwo) {
    const HandheldLayout l = make_layout(100, 60, 160, 144, 0, false, false);
    std::vector<const char*> rows(14, "A MENU ENTRY FAR TOO LONG FOR ANY PANEL OF THIS ONE");
    const MenuView v = menu_of(rows);
    const LayoutRect p = layout_menu_panel(&l, &v);
    EXPECT_GE(p.x, 2);
    EXPECT_EQ(p.y, 2);  // 174 rows high on a 188-row canvas, centred it would start above row 0
    // 51 characters would need 51 * 6 - 1 + 24 = 329 columns, so the panel is held to the canvas,
    // 314 - 4 = 310.
    EXPECT_EQ(p.w, l.canvas_w - 4);
}

TEST(HandheldMenuGeometry, RowsAreElevenPixelsBelowTheTitle) {
    const HandheldLayout l = make_layout(437, 972, 160, 290, 0, false, false);
    const MenuView v = menu_of({"RESUME", "QUICK SAVE", "QUIT"});
    const LayoutRect p = layout_menu_panel(&l, &v);
    const float s = l.canvas_scale;
    // Offsets from the panel's top-left corner, in canvas pixels.
    auto at = [&](float dx, float dy) {
        return layout_menu_row_at(&l, &v, (static_cast<float>(p.x) + dx) * s,
                                  (static_cast<float>(p.y) + dy) * s);
    };
    // Rows begin 15 pixels down and are 11 high, so the row is (dy - 15) / 11 rounded down: 26.0
    // gives 1 and 37.5 gives 2. A row of -1 does not tell the title from the outside; on_panel
    // does.
    EXPECT_EQ(at(10.0f, 14.9f).row, -1);
    EXPECT_TRUE(at(10.0f, 14.9f).on_panel);
    EXPECT_EQ(at(10.0f, 15.0f).row, 0);
    EXPECT_EQ(at(10.0f, 25.9f).row, 0);
    EXPECT_EQ(at(10.0f, 26.0f).row, 1);
    EXPECT_EQ(at(10.0f, 37.5f).row, 2);
    EXPECT_EQ(at(-0.5f, 20.0f).row, -1);
    EXPECT_FALSE(at(-0.5f, 20.0f).on_panel);
    EXPECT_FALSE(at(10.0f, static_cast<float>(p.h) + 1.0f).on_panel);
}

TEST(HandheldKeyLights, GlowFadesOverThreeUpdates) {
    // key_lights fades the array it is given, so the same one must be passed on every update. A
    // released key goes from 1 to 0.66, then below 0.5, then to exactly 0.
    float glow[kHandheldKeys] = {};
    key_lights(0x01, false, false, false, glow);
    EXPECT_FLOAT_EQ(glow[kKeyRight], 1.0f);
    key_lights(0, false, false, false, glow);
    EXPECT_NEAR(glow[kKeyRight], 0.66f, 1e-6);
    EXPECT_GT(glow[kKeyRight], 0.5f);
    key_lights(0, false, false, false, glow);
    EXPECT_LT(glow[kKeyRight], 0.5f);
    key_lights(0, false, false, false, glow);
    EXPECT_FLOAT_EQ(glow[kKeyRight], 0.0f);
}

TEST(HandheldKeyLights, ArmsFollowTheGameState) {
    struct Case {
        uint8_t buttons;
        bool live, in_play;
        uint8_t arms;
        int lit_key;  // a glow that must be full, -1 none
    };
    // One bit means different things by state: 0x80 is the left arm with the ball live, the right
    // arm in a table without a live ball, and the down arm outside a table. 0x60 together is left
    // while 0x40 alone is up, so the pair has to be told from the single bit. 0x04 outside a table
    // lights the cross but no arm.
    const Case cases[] = {
        {0x02, true, true, kDpadRight, kKeyDpad},  // B is the right tilt while the ball is live
        {0x80, true, true, kDpadLeft, kKeyDpad},   {0x04, true, true, kDpadUp, kKeyDpad},
        {0x20, true, true, 0, kKeyLeft},  // Left is the left flipper
        {0x80, false, true, kDpadRight, kKeyDpad}, {0x60, false, true, kDpadLeft, kKeyDpad},
        {0x40, false, true, kDpadUp, kKeyDpad},    {0x02, false, true, 0, kKeyLeft},
        {0x80, false, false, kDpadDown, kKeyDpad}, {0x04, false, false, 0, kKeyDpad},
        {0x08, false, false, 0, kKeyStart},        {0x01, true, true, 0, kKeyRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "buttons " << int(c.buttons) << " live " << c.live << " play " << c.in_play);
        float glow[kHandheldKeys] = {};
        EXPECT_EQ(key_lights(c.buttons, c.live, c.in_play, false, glow), c.arms);
        for (int k = 0; k < kHandheldKeys; k++) EXPECT_EQ(glow[k], k == c.lit_key ? 1.0f : 0.0f) << k;
    }
    float glow[kHandheldKeys] = {};
    // The last flag overrides the buttons: with all eight held no arm is lit, MENU glows and the
    // right key stays dark.
    EXPECT_EQ(key_lights(0xFF, true, true, true, glow), 0);
    EXPECT_EQ(glow[kKeyMenu], 1.0f);
    EXPECT_EQ(glow[kKeyRight], 0.0f);
}

TEST(HandheldLayoutVariant, ChosenByModeStageAndPictureHeight) {
    GameProfile profile{};
    // -1 stands for no table. Stages 3 and 5 then get the values 2 and 1, which lead to variants 1
    // and 2, in that crossed order.
    for (int i = 0; i < kStageCount; i++) profile.stage_tables[i] = -1;
    profile.stage_tables[3] = 2;
    profile.stage_tables[5] = 1;
    profile.stage_groups[7] = 4;
    struct Case {
        int mode, stage, height;
        uint8_t lcd_on;
        int variant;
    };
    // Variants 1 and 2 appear here in mode 4 with the 290-row picture. Variant 3 takes a stage of
    // group 4, 144 or 154 rows and the LCD on. The other cases fall back to 0, such as stage 3 at
    // 144 rows or in mode 2.
    const Case cases[] = {
        {4, 3, 290, 1, 1}, {4, 5, 290, 1, 2}, {4, 7, 290, 1, 0}, {4, 40, 290, 1, 0}, {2, 3, 290, 1, 0},
        {4, 7, 144, 1, 3}, {4, 7, 154, 1, 3}, {4, 7, 144, 0, 0}, {4, 3, 144, 1, 0},  {4, 7, 200, 1, 0},
    };
    for (const Case& c : cases) {
        GameStatus st{};
        st.mode = c.mode;
        st.stage = c.stage;
        st.lcd_on = c.lcd_on;
        EXPECT_EQ(layout_variant(st, &profile, c.height), c.variant)
            << c.mode << " " << c.stage << " " << c.height << " " << int(c.lcd_on);
    }
}

// Each wrap_line call gives one line as the range from b to e and returns where to go on; null
// means that no line was left. An empty paragraph comes as b equal to e and still counts as a
// line.
std::vector<std::string> wrap_all(const char* text, int n) {
    std::vector<std::string> out;
    const char* b = nullptr;
    const char* e = nullptr;
    const char* p = text;
    while ((p = wrap_line(p, n, &b, &e)) != nullptr) out.emplace_back(b, e);
    return out;
}

TEST(HandheldWrap, CutsAtTheLastSpaceAndKeepsParagraphs) {
    struct Case {
        const char* text;
        int n;
        std::vector<std::string> lines;
    };
    // The eighth character of HELLO WORLD falls inside WORLD, so the line is cut after the space
    // and keeps it. ONE TWO fills seven exactly, and the space that follows is dropped before
    // THREE.
    const Case cases[] = {
        {"HELLO WORLD", 8, {"HELLO ", "WORLD"}},
        {"  lead", 10, {"lead"}},
        {"ABCDEFGHIJ", 4, {"ABCD", "EFGH", "IJ"}},  // no space: a hard cut
        {"ONE TWO", 7, {"ONE TWO"}},
        {"ONE TWO THREE", 7, {"ONE TWO", "THREE"}},  // ends on a space: no cut needed
        {"A\n\nB", 10, {"A", "", "B"}},
        {"WORD   \nNEXT", 4, {"WORD", "NEXT"}},  // one newline after the spaces is consumed
        {"\xC3\xA9t\xC3\xA9 ici", 4, {"\xC3\xA9t\xC3\xA9 ", "ici"}},  // counted in characters
        {"", 5, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_all(c.text, c.n), c.lines) << c.text;
    // One character a line would make six lines; the last argument stops the count at 3.
    EXPECT_EQ(wrapped_line_count("A B C D E F", 1, 3), 3);
}

}  // namespace
