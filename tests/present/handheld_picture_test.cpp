#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/rom_icons.h"
#include "present/compose.h"
#include "present/handheld_picture.h"
#include "tests/support/game_rig.h"

namespace {

constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kHighlight = 0xADADDE;

// The stand-in game with a picture of the test's own, published as the game's picture, in a
// 1280 by 720 window.
class HandheldPicture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
        ctx = rig.ctx;
        skin = {};
        ASSERT_TRUE(skin_init(&skin));
        layout_set_window(&layout, 1280, 720);
        set_picture(160, 144, kGrey);
        view.key_theme = 2;
        view.not_live = true;
        view.marked_row = -1;
        view.title = "CORVANE";
    }
    void TearDown() override {
        skin_free(&skin);
        rig_close(&rig);
    }

    // A flat picture with one black and one white pixel, so that nothing fades.
    void set_picture(int w, int h, uint32_t colour, bool full_range = true) {
        ctx->picture_hold = 1;
        ctx->published_count++;
        ctx->published_width = w;
        ctx->published_height = h;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < 256; x++) ctx->published_picture[y * 256 + x] = colour;
        }
        if (full_range) {
            ctx->published_picture[0] = 0;
            ctx->published_picture[1] = kWhite;
        }
    }
    // A new frame with the same pixels.
    void set_picture_serial_only() { ctx->published_count++; }
    void status(int mode, bool in_play, bool live, int table) {
        ctx->status.mode = mode;
        ctx->status.in_play = in_play;
        ctx->status.play_live = live;
        ctx->status.table = table;
    }
    HandheldScene scene() {
        HandheldScene s{};
        s.layout = &layout;
        s.view = &view;
        s.icons = icons;
        s.controls = controls;
        return s;
    }
    // As the host does: a frame, then the paint with the layout brought up to date.
    HandheldCanvas draw() {
        const HandheldScene s = scene();
        handheld_frame(&skin, ctx, &s);
        const bool in_play = ctx->status.in_play != 0;
        const PictureView p = game_picture(ctx);
        layout_compute(&layout, p.width, p.height, layout_variant(ctx->status, ctx->profile, p.height),
                       in_play, controls && in_play);
        return handheld_compose(&skin, ctx, &s);
    }
    uint32_t px(const HandheldCanvas& c, int x, int y) const { return c.pixels[y * c.stride + x]; }

    GameRig rig;
    GameContext* ctx = nullptr;
    HandheldSkin skin;
    HandheldLayout layout{};
    MenuView view{};
    const RomIcons* icons = nullptr;
    bool controls = false;
};

TEST_F(HandheldPicture, CanvasHoldsThePictureAndItsEdgeColours) {
    set_picture(160, 144, kGrey);
    for (int x = 0; x < 160; x++) ctx->published_picture[143 * 256 + x] = 0x102030;
    const HandheldCanvas c = draw();
    ASSERT_EQ(c.pixels, skin.output);
    EXPECT_EQ(c.width, 335);
    EXPECT_EQ(c.height, 188);
    EXPECT_EQ(px(c, 87 + 50, 50), kGrey);
    EXPECT_EQ(px(c, 87, 0), 0u);  // the picture's own pixels, unfaded
    EXPECT_EQ(px(c, 88, 0), kWhite);
    EXPECT_EQ(px(c, 87 + 2, 186), 0x102030u);  // below the picture: its bottom colour
    EXPECT_EQ(px(c, 86, 150), 0u);             // outside its columns: black
    EXPECT_EQ(px(c, 87 + 160, 150), 0u);
}

TEST_F(HandheldPicture, MenuAndStartKeysLookPressedWhileTheyGlow) {
    view.highlight[kKeyStart] = 0.66f;
    const HandheldCanvas c = draw();
    const LayoutRect m = layout.menu_key;
    const LayoutRect s = layout.start_key;
    EXPECT_EQ(px(c, m.x + 2, m.y + 2), kWhite);
    EXPECT_EQ(px(c, m.x + 3, m.y + 6), kHighlight);   // the line under an unpressed key
    EXPECT_EQ(px(c, m.x + 12, m.y + 8), 0u);          // its black foot
    EXPECT_EQ(px(c, m.x, m.y), px(c, m.x - 1, m.y));  // cut corner: backdrop
    EXPECT_EQ(px(c, m.x + 4, m.y + 1), 0x31294Au);    // M's first column
    EXPECT_EQ(px(c, s.x + 2, s.y + 3), kHighlight);   // pressed: one row down, lilac
    EXPECT_EQ(px(c, s.x + 2, s.y + 1), 0u);
}

TEST_F(HandheldPicture, DpadIsAFullCrossOutsideATableAndTShapedInOne) {
    HandheldCanvas c = draw();
    int cx = layout.dpad.x + layout.dpad.w / 2;
    int cy = layout.dpad.y + layout.dpad.w / 2;
    const uint32_t fill = kKeyThemeTable[2].fill;
    EXPECT_EQ(px(c, cx + 7, cy - 2), fill);
    EXPECT_EQ(px(c, cx - 8, cy - 2), fill);
    EXPECT_EQ(px(c, cx - 2, cy + 7), fill);  // lower arm
    EXPECT_EQ(px(c, cx - 2, cy - 8), fill);
    EXPECT_EQ(px(c, cx + 7, cy - 5), kWhite);  // bevel under the arm's top edge
    EXPECT_EQ(px(c, cx + 7, cy + 4), kKeyThemeTable[2].shade);

    // The skin takes the game's state with each new frame.
    status(4, true, true, 0);
    set_picture(160, 144, kGrey);
    view.key_theme = 0;
    view.not_live = false;
    view.key_lights = kDpadUp;
    c = draw();
    ASSERT_TRUE(layout.in_play_status);
    cx = layout.dpad.x + layout.dpad.w / 2;
    cy = layout.dpad.y + layout.dpad.w / 2;
    const KeyTheme& t = kKeyThemeTable[0];
    EXPECT_NE(px(c, cx - 2, cy + 8), t.fill);  // no lower arm
    EXPECT_EQ(px(c, cx - 2, cy + 8), px(c, cx - 20, cy + 8));
    EXPECT_EQ(px(c, cx - 2, cy - 8), t.pressed);  // the lit arm
    EXPECT_EQ(px(c, cx - 1, cy - 9), kWhite);     // and its arrow
    EXPECT_EQ(px(c, cx - 12, cy - 1), t.shade);   // the tip of an unlit one
    EXPECT_EQ(px(c, cx + 7, cy - 2), t.fill);
    // The ball is live: the cross says TILT (the small font's T at the label's top-left).
    EXPECT_EQ(px(c, cx - 11, cy - 4), kWhite);
    status(4, true, false, 0);
    set_picture(160, 144, kGrey);
    view.not_live = true;
    c = draw();
    EXPECT_NE(px(c, cx - 11, cy - 4), kWhite);
}

TEST_F(HandheldPicture, ButtonsOfTheLabelThemeShowTheirLetter) {
    view.highlight[kKeyRight] = 1.0f;
    const HandheldCanvas c = draw();
    const LayoutRect l = layout.left;
    const LayoutRect r = layout.right;
    ASSERT_EQ(l.w, 26);
    EXPECT_EQ(px(c, l.x + 6, l.y), 0u);  // ring 0 where the cut corner starts
    EXPECT_EQ(px(c, l.x + 5, l.y), px(c, l.x - 1, l.y));
    EXPECT_EQ(px(c, l.x + 13, l.y + 1), kKeyThemeTable[2].rim);
    EXPECT_EQ(px(c, l.x + 13, l.y + 3), 0u);  // ring 3 is black in this theme
    EXPECT_EQ(px(c, l.x + 5, l.y + 13), kWhite);
    EXPECT_EQ(px(c, l.x + 9, l.y + 8), 0u);           // B's top-left, black on white
    EXPECT_EQ(px(c, r.x + 5, r.y + 13), kHighlight);  // pressed interior
    EXPECT_EQ(px(c, r.x + 11, r.y + 9), 0u);          // A's top, one row down
}

TEST_F(HandheldPicture, LeftFlipperIsTheRightOnesMirrorDrawnOrFromTheRom) {
    RomIcons rom{};
    rom.width = 12;
    rom.height = 8;
    for (int k = 0; k < 3; k++) {
        for (int x = 0; x < 9; x++) rom.pictures[k][2][x] = 3;  // an asymmetric bar
        rom.pictures[k][4][k] = 1;
    }
    for (int source = 0; source < 2; source++) {
        SCOPED_TRACE(source ? "images from the ROM" : "drawn");
        icons = source ? &rom : nullptr;
        status(4, true, true, 0);
        view.key_theme = 0;
        view.not_live = false;
        const HandheldCanvas c = draw();
        const LayoutRect l = layout.left;
        const LayoutRect r = layout.right;
        int white = 0;
        for (int y = 0; y < l.w; y++) {
            for (int x = 0; x < l.w; x++) {
                ASSERT_EQ(px(c, l.x + x, l.y + y), px(c, r.x + l.w - 1 - x, r.y + y)) << x << "," << y;
                white += px(c, l.x + x, l.y + y) == kWhite;
            }
        }
        EXPECT_GT(white, 0);  // something was drawn on the interior
    }
}

TEST_F(HandheldPicture, HiddenKeysLeaveMenuAndStartAtTheBottom) {
    status(4, true, true, 0);
    view.key_theme = 0;
    view.not_live = false;
    controls = true;
    const HandheldCanvas c = draw();
    ASSERT_TRUE(layout.keys_hidden);
    EXPECT_EQ(layout.menu_key.y, layout.keys_bottom - 12);
    EXPECT_EQ(px(c, layout.menu_key.x + 2, layout.menu_key.y + 2), kWhite);
    for (int y = layout.pic_y + layout.pic_h; y < layout.menu_key.y; y++) {
        for (int x = layout.pic_x; x < layout.pic_x + 160; x++)
            ASSERT_EQ(px(c, x, y), kGrey) << x << "," << y;
    }
}

TEST_F(HandheldPicture, MessageBandShowsTwoLinesAtMost) {
    view.message = "ONE\nTWO\nTHREE";
    HandheldCanvas c = draw();
    // Two lines: the white band starts 23 rows above the picture's bottom less 3.
    EXPECT_EQ(px(c, 87, 115), kGrey);
    EXPECT_EQ(px(c, 87, 116), kWhite);
    EXPECT_EQ(px(c, 88, 117), 0u);
    EXPECT_EQ(px(c, 87, 138), kWhite);
    EXPECT_EQ(px(c, 87, 139), kGrey);
    view.message = "ONE";
    c = draw();
    EXPECT_EQ(px(c, 87, 124), kGrey);
    EXPECT_EQ(px(c, 87, 125), kWhite);
    std::vector<uint32_t> one;
    for (int x = 87; x < 87 + 160; x++) one.push_back(px(c, x, 131));

    // The band's next page: the third line alone, in a band of one line.
    view.message = "ONE\nTWO\nTHREE";
    view.message_line = 2;
    c = draw();
    EXPECT_EQ(px(c, 87, 124), kGrey);
    EXPECT_EQ(px(c, 87, 125), kWhite);
    std::vector<uint32_t> three;
    for (int x = 87; x < 87 + 160; x++) three.push_back(px(c, x, 131));
    EXPECT_NE(three, one);
}

TEST_F(HandheldPicture, MenuDarkensEverythingBehindItsPanel) {
    const char* rows[] = {"RESUME", "QUIT"};
    view.menu_open = true;
    view.row_count = 2;
    view.rows[0] = rows[0];
    view.rows[1] = rows[1];
    view.marked_row = 1;
    const HandheldCanvas c = draw();
    EXPECT_EQ(px(c, 87 + 150, 5), 0x2D2D2Du);  // 128 down to the ceiling of 35 percent
    const LayoutRect p = layout_menu_panel(&layout, &view);
    EXPECT_EQ(px(c, p.x + 1, p.y + 20), kWhite);              // panel
    EXPECT_EQ(px(c, p.x + 10, p.y + 2), 0u);                  // title bar
    EXPECT_EQ(px(c, p.x + 3, p.y + 15 + 11 + 5), 0xE6E6F5u);  // the marked row
    EXPECT_EQ(px(c, p.x - 1, p.y + 20), 0u);                  // the black rim
}

TEST_F(HandheldPicture, KeyColoursFollowTheGamesFade) {
    set_picture(160, 144, 0, false);  // black: every key colour darkens to black
    HandheldCanvas c = draw();
    EXPECT_EQ(skin.darken, 256);
    EXPECT_EQ(px(c, layout.menu_key.x + 2, layout.menu_key.y + 2), 0u);
    set_picture(160, 144, kWhite, false);
    c = draw();
    EXPECT_EQ(skin.lighten, 256);
    EXPECT_EQ(px(c, layout.left.x + 13, layout.left.y + 1), kWhite);
}

TEST_F(HandheldPicture, WithoutCanvasesThePlainPictureIsShown) {
    skin_free(&skin);
    const HandheldCanvas c = draw();
    ASSERT_NE(c.pixels, nullptr);
    EXPECT_EQ(c.width, 160);
    EXPECT_EQ(c.height, 144);
    EXPECT_EQ(px(c, 50, 50), kGrey);
}

TEST(HandheldFade, AmountsMeasuredOnThePicture) {
    struct Case {
        uint32_t darkest, brightest;
        int lighten, darken;
    };
    const Case cases[] = {
        {0xFFFFFF, 0xFFFFFF, 256, 0}, {0x888888, 0xFFFFFF, 132, 0}, {0, 0, 0, 256},
        {0, 0xFFFFFF, 0, 0},          {0x080808, 0xF7F7F7, 0, 0},   {0x090909, 0xF6F6F6, 1, 1},
    };
    for (const Case& c : cases) {
        uint32_t pic[4 * 3];
        for (uint32_t& p : pic) p = c.brightest;
        pic[5] = c.darkest;
        int32_t lighten = -1;
        int32_t darken = -1;
        measure_fade(pic, 4, 3, 4, &lighten, &darken);
        EXPECT_EQ(lighten, c.lighten) << std::hex << c.darkest;
        EXPECT_EQ(darken, c.darken) << std::hex << c.darkest;
    }
    // The last ten rows of a whole-table picture are its status band and do not count.
    std::vector<uint32_t> table(160 * 290, 0x808080);
    table[285 * 160] = 0;
    int32_t lighten = 0;
    int32_t darken = 0;
    measure_fade(table.data(), 160, 290, 160, &lighten, &darken);
    EXPECT_EQ(lighten, (128 - 8) * 256 / 247);
}

TEST(HandheldFade, ColourChannelsMoveSeparately) {
    EXPECT_EQ(fade_colour(0x123456, 0, 0), 0x123456u);
    EXPECT_EQ(fade_colour(0x000080, 256, 0), 0xFFFFFFu);
    EXPECT_EQ(fade_colour(0x804000, 128, 0), 0xBF9F7Fu);
    EXPECT_EQ(fade_colour(0x804020, 0, 128), 0x402010u);
    EXPECT_EQ(fade_colour(0xFFFFFF, 0, 256), 0u);
}

}  // namespace

namespace {

TEST_F(HandheldPicture, StageBackgroundContinuesBelowThePicture) {
    // Group 2 repeats map rows 14 to 17; its side walls are map columns 0, 1 and 18, 19.
    const int stage = 6;
    rig.profile.stage_groups[stage] = 2;
    status(4, true, true, -1);
    ctx->status.stage = stage;
    ctx->status.lcd_on = 1;
    Machine& m = ctx->machine;
    m.s.io[kLCDC] = 0x91;  // tiles from 0x8000, map at 0x9800
    m.s.io[kSCX] = 0;
    m.s.io[kSCY] = 0;
    VideoSet& vs = m.s.sets[0];
    for (int r = 0; r < 8; r++) {
        vs.vram[0][16 + 2 * r] = 0xFF;      // tile 1: colour 1
        vs.vram[0][32 + 2 * r + 1] = 0xFF;  // tile 2: colour 2
    }
    for (int row = 14; row < 18; row++) {
        for (int col = 0; col < 32; col++) vs.vram[0][0x1800 + row * 32 + col] = (col & 1) ? 2 : 1;
    }
    vs.bg_palette[2] = 0x1F;  // colour 1 red
    vs.bg_palette[3] = 0x00;
    vs.bg_palette[4] = 0x00;  // colour 2 blue
    vs.bg_palette[5] = 0x7C;
    m.palette_latch_on = 0;
    set_picture(160, 144, kGrey);
    const HandheldCanvas c = draw();
    ASSERT_EQ(layout.variant, 3);
    const int below = layout.pic_y + 144;
    EXPECT_EQ(px(c, layout.pic_x + 0, below), 0xFF0000u);
    EXPECT_EQ(px(c, layout.pic_x + 7, below), 0xFF0000u);
    EXPECT_EQ(px(c, layout.pic_x + 8, below), 0x0000FFu);
    EXPECT_EQ(px(c, layout.pic_x + 15, below + 1), 0x0000FFu);
    // Without the stage's group the plain edge colour comes back.
    rig.profile.stage_groups[stage] = 0;
    set_picture(160, 144, kGrey);
    const HandheldCanvas plain = draw();
    EXPECT_EQ(px(plain, layout.pic_x + 0, below), kGrey);
}

TEST_F(HandheldPicture, BorderedWindowGoesOnBelowThePicture) {
    constexpr uint32_t A = 0x101010, B = 0x202020, C = 0x303030, D = 0x404040, E = 0x505050, F = 0x606060;
    set_picture(160, 144, kGrey);
    uint32_t* row140 = ctx->published_picture + 140 * 256;
    uint32_t* row143 = ctx->published_picture + 143 * 256;
    for (int x = 0; x < 160; x++) {
        row140[x] = A;
        row143[x] = D;
    }
    for (int x : {2, 7, 136}) row140[x] = B;
    for (int x : {6, 8, 9, 159}) row140[x] = C;
    row143[2] = E;
    row143[6] = F;
    row143[9] = C;
    status(5, false, false, -1);
    const HandheldCanvas c = draw();
    const int x0 = layout.pic_x;
    const int below = layout.pic_y + 144;
    EXPECT_EQ(px(c, x0 + 2, below), E);  // copied from the last row
    EXPECT_EQ(px(c, x0 + 8, below), F);
    EXPECT_EQ(px(c, x0 + 9, below), F);
    EXPECT_EQ(px(c, x0 + 9, below + 1), D);
    EXPECT_EQ(px(c, x0 + 10, below), D);
    EXPECT_EQ(px(c, x0 + 50, below + 2), E);
    EXPECT_EQ(px(c, x0 + 0, below + 4), D);
    EXPECT_EQ(px(c, x0 + 159, below + 4), F);
    EXPECT_EQ(px(c, x0 + 50, below + 4), E);
    // One pixel off the pattern and the bottom colour fills below instead.
    row140[12] = C;
    set_picture_serial_only();
    const HandheldCanvas plain = draw();
    EXPECT_EQ(px(plain, x0 + 50, below + 2), D);
}

}  // namespace

namespace {

TEST_F(HandheldPicture, ComposedFrameCoversTheWindowAtTheLayoutsScale) {
    struct Case {
        uint8_t filter, colors;
        int width;  // of the frame's pixels
        bool smooth;
        uint8_t scaling = kScalingSharp;
    };
    // Scale 720 / 188, about 3.83: a filter works at 4 times the canvas, and crisp-even scaling
    // enlarges it 4 times too before the smooth stretch.
    const Case cases[] = {{0, 0, 335, false},
                          {1, 0, 335 * 4, true},
                          {2, 0, 335 * 4, true},
                          {0, 1, 335, false},
                          {0, 0, 335 * 4, true, kScalingCrispEven},
                          {0, 1, 335 * 4, true, kScalingCrispEven},
                          {2, 0, 335 * 4, true, kScalingCrispEven}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << int(k.filter) << " colors " << int(k.colors)
                                        << " scaling " << int(k.scaling));
        PresentState ps{};
        ComposeInput in{};
        in.has_game = 1;
        in.handheld = 1;
        in.smooth = k.scaling;
        in.filter = k.filter;
        in.colors = k.colors;
        in.picture = game_picture(ctx);
        in.game = ctx;
        in.skin = &skin;
        in.scene = scene();
        const ComposedFrame f = compose_frame(&ps, &in, 1280, 720);
        EXPECT_EQ(f.dest_x, 0);
        EXPECT_EQ(f.dest_y, 0);
        EXPECT_EQ(f.dest_w, 1283);
        EXPECT_EQ(f.dest_h, 720);
        EXPECT_EQ(f.width, k.width);
        EXPECT_EQ(f.stride, k.width);
        EXPECT_EQ(f.smooth_stretch != 0, k.smooth);
        if (k.filter == 0 && k.colors == 0 && k.scaling == kScalingSharp) {
            EXPECT_EQ(f.pixels, skin.output);
        }
        present_free(&ps);
    }
}

}  // namespace

namespace {

TEST_F(HandheldPicture, LowerTablesTakeTheirTablesColours) {
    struct Case {
        int table;  // the stage's whole-table number: 0, 2 and 4 are style A, the others style B
        int variant;
        uint32_t fill;  // under the picture, away from the edges, stripe and notch
        uint32_t edge;  // its outermost column
    };
    const Case cases[] = {
        {0, 1, 0xFF0000, 0xC5FF00},
        {2, 1, 0x733A00, 0xC58400},
        {1, 2, 0x005AFF, 0x005AFF},
        {3, 2, 0x525263, 0x525263},
    };
    layout_set_window(&layout, 437, 972);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        rig.profile.stage_tables[4] = static_cast<int8_t>(c.table);
        status(4, true, true, c.table);
        ctx->status.stage = 4;
        set_picture(160, 290, kGrey);
        const HandheldCanvas pic = draw();
        ASSERT_EQ(layout.variant, c.variant);
        const int top = layout.pic_y + 290;
        EXPECT_EQ(px(pic, layout.pic_x + 40, top), c.fill);
        EXPECT_EQ(px(pic, layout.pic_x, top), c.edge);
        EXPECT_EQ(layout.touch_line, top);
    }
}

}  // namespace
