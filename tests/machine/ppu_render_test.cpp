// The picture: sprites (limit, sizes, priorities, extra lists), the window and its line counter,
// line routes and window blocks, colour conversion, the colour cache and the palette latch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

// A line lasts 456 clocks and a frame 154 lines (456 * 154 = 70224), so line L of frame F starts
// at F * kFrame + L * kLine. The last ten lines are vertical blank.
constexpr uint64_t kLine = 456;
constexpr uint64_t kFrame = 70224;

// Full-intensity colours, so the expected host values need no conversion arithmetic.
constexpr uint16_t kRed = 0x001F;
// Palette colours are 15-bit with red in bits 0-4, green in 5-9 and blue in 10-14. The host
// constants below use 0xRRGGBB, so red moves from the low end to the high end.
constexpr uint16_t kGreen = 0x03E0;
constexpr uint16_t kBlue = 0x7C00;
constexpr uint16_t kYellow = 0x03FF;
constexpr uint32_t kHostRed = 0xFF0000;
constexpr uint32_t kHostGreen = 0x00FF00;
constexpr uint32_t kHostBlue = 0x0000FF;
constexpr uint32_t kHostYellow = 0xFFFF00;
constexpr uint32_t kHostWhite = 0xFFFFFF;
// Marks pixels that nothing has written. Its red byte 0xAB falls between the converted values for
// 20 (0xA5) and 21 (0xAD), so no palette colour converts to it.
constexpr uint32_t kSentinel = 0x00ABCDEF;

// Bit masks for the LCDC register, from bit 7 down to bit 0. With a map bit clear, that layer
// reads its map at VRAM offset 0x1800; with it set, at 0x1C00.
constexpr uint8_t kLcdcOn = 0x80, kLcdcWindowMap = 0x40, kLcdcWindow = 0x20, kLcdcUnsignedTiles = 0x10,
                  kLcdcBgMap = 0x08, kLcdcTall = 0x04, kLcdcSprites = 0x02, kLcdcPriority = 0x01;

// Tests write VRAM, OAM, palettes and registers straight into the machine state and draw single
// lines, so no CPU code runs. rom is declared before m and therefore destroyed after it, which
// keeps the ROM bytes valid for as long as the machine exists.
struct PpuRender : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override {
        ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        // Window and 8x16 sprites start off and both maps are the low one. Unsigned tile numbering
        // puts tile n at VRAM offset n * 16, which solid_tile relies on. Tests that expect white
        // also rely on the loaded machine having a blank background with a white colour 0.
        m->s.io[kLCDC] = kLcdcOn | kLcdcUnsignedTiles | kLcdcSprites | kLcdcPriority;
    }

    VideoSet& set(int i) { return m->s.sets[i]; }
    // Stores the low byte first, eight bytes to a palette. Palette 7, index 3 lands at byte (7 * 4
    // + 3) * 2 = 62, the last pair of the 64 bytes.
    static void put_color(uint8_t* palettes, int palette, int index, uint16_t c) {
        palettes[(palette * 4 + index) * 2] = static_cast<uint8_t>(c & 0xFF);
        palettes[(palette * 4 + index) * 2 + 1] = static_cast<uint8_t>(c >> 8);
    }
    void bg_color(int s, int palette, int index, uint16_t c) {
        put_color(set(s).bg_palette, palette, index, c);
    }
    void obj_color(int s, int palette, int index, uint16_t c) {
        put_color(set(s).obj_palette, palette, index, c);
    }
    // Eight rows of one tile with every pixel of colour index c.
    static void solid_rows(uint8_t* data, int rows, int c) {
        // A row is two bytes, holding the low and then the high bit of each pixel's colour index,
        // so c = 2 gives 0x00, 0xFF. Passing 16 rows fills both halves of an 8x16 image.
        for (int r = 0; r < rows; r++) {
            data[2 * r] = (c & 1) ? 0xFF : 0x00;
            data[2 * r + 1] = (c & 2) ? 0xFF : 0x00;
        }
    }
    // Keep the tile below 384: 384 * 16 is 0x1800, where the tile maps begin.
    void solid_tile(int s, int bank, int tile, int c) { solid_rows(set(s).vram[bank] + tile * 16, 8, c); }
    // OAM positions are offset, so Y = 16 and X = 8 put the sprite in the top left corner. In
    // attr, bit 7 puts it behind the background, bit 6 flips it vertically, bit 5 flips it
    // horizontally and the low three bits pick the palette.
    void sprite(int s, int i, int y, int x, int tile, int attr) {
        uint8_t* e = set(s).oam + 4 * i;
        e[0] = static_cast<uint8_t>(y);
        e[1] = static_cast<uint8_t>(x);
        e[2] = static_cast<uint8_t>(tile);
        e[3] = static_cast<uint8_t>(attr);
    }
    // Covers the whole buffer, including columns and rows outside the current picture size, so
    // stray writes there can be seen.
    void fill_picture(uint32_t value) {
        for (uint32_t& p : m->picture) p = value;
    }
    // Draws one line at once, without advancing the clock. State such as window_line carries over
    // from call to call, so the order of calls matters in the window tests.
    void render(int ly) {
        m->s.ly = static_cast<uint8_t>(ly);
        render_scanline(m.get());
    }
    void render_frame() {
        for (int ly = 0; ly < 144; ly++) render(ly);
    }
    // Rows are 256 pixels apart whatever picture width is set.
    uint32_t pixel(int row, int x) const { return m->picture[row * 256 + x]; }
    // Moves the clock and lets the PPU handle what has fallen due. Nothing happens before
    // next_event, and one call may span a whole frame, so ppu_catch_up has to work through the
    // events in between.
    void go_to(uint64_t t) {
        m->s.now = t;
        if (m->s.now >= m->s.next_event) ppu_catch_up(m.get());
    }
};

// --- Sprites ---

struct LimitCase {
    const char* name;
    int first_x;         // X of sprite 0, which is on the line
    int off_line_count;  // sprites before it that lie on other lines
};

class SpriteLimit : public PpuRender, public ::testing::WithParamInterface<LimitCase> {};

// The tenth sprite on the line sits at X = 80 (columns 72-79) and must show; the eleventh at X =
// 88 must not, even when sprite 0 is off screen. If off-screen sprites were not counted, the
// eleventh would become the tenth and turn column 80 red.
TEST_P(SpriteLimit, TenSpritesOnTheLineCountWhetherVisibleOrNot) {
    const LimitCase& c = GetParam();
    solid_tile(0, 0, 1, 1);
    obj_color(0, 0, 1, kRed);
    int i = 0;
    for (; i < c.off_line_count; i++) sprite(0, i, 100, 8 + 8 * i, 1, 0);  // lines 84-91
    sprite(0, i++, 16, c.first_x, 1, 0);
    // Nine more on line 0, then the eleventh at columns 80-87.
    for (int k = 1; k <= 9; k++) sprite(0, i++, 16, 8 + 8 * k, 1, 0);
    sprite(0, i, 16, 88, 1, 0);
    render(0);
    EXPECT_EQ(pixel(0, 8 * 9), kHostRed) << "the tenth on-line sprite";
    EXPECT_EQ(pixel(0, 80), kHostWhite) << "the eleventh is not drawn";
}

// X = 0 and X = 168 are wholly off the left and right edges but still use up a place. In the last
// case, counting the five sprites on other lines would push the sprite at column 72 past the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Ppu, SpriteLimit,
    ::testing::Values(LimitCase{"FirstAtXZero", 0, 0}, LimitCase{"FirstBeyondRightEdge", 168, 0},
                      LimitCase{"FirstVisible", 20, 0}, LimitCase{"OthersOnOtherLinesIgnored", 0, 5}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

// The ten matching sprites are the last of the forty entries, so the scan may not stop after ten
// entries, only after ten matches.
TEST_F(PpuRender, SpriteLimitLeavesAllTenWhenSpritesOnOtherLinesComeFirst) {
    solid_tile(0, 0, 1, 1);
    obj_color(0, 0, 1, kRed);
    for (int i = 0; i < 30; i++) sprite(0, i, 120, 8, 1, 0);
    for (int k = 0; k < 10; k++) sprite(0, 30 + k, 16, 8 + 8 * k, 1, 0);
    render(0);
    for (int k = 0; k < 10; k++) EXPECT_EQ(pixel(0, 8 * k), kHostRed) << "sprite " << 30 + k;
}

struct EdgeCase {
    const char* name;
    int x;
    int attr;
    uint8_t row_bits;      // first tile byte; the second is 0, so set bits are colour index 1
    int red_from, red_to;  // columns expected red, inclusive; -1 for none
};

class SpriteEdges : public PpuRender, public ::testing::WithParamInterface<EdgeCase> {};

// A sprite covers columns X - 8 to X - 1. X = 1 spans -7 to 0, leaving only its rightmost pixel,
// and X = 167 spans 159 to 166, leaving only its leftmost.
TEST_P(SpriteEdges, ShowOnlyTheColumnsInsideTheLine) {
    const EdgeCase& c = GetParam();
    set(0).vram[0][16] = c.row_bits;
    obj_color(0, 0, 1, kRed);
    sprite(0, 0, 16, c.x, 1, c.attr);
    fill_picture(kSentinel);
    render(0);
    for (int x = 0; x < 160; x++) {
        const bool red = x >= c.red_from && x <= c.red_to;
        EXPECT_EQ(pixel(0, x), red ? kHostRed : kHostWhite) << "column " << x;
    }
    EXPECT_EQ(pixel(0, 160), kSentinel) << "nothing beyond the picture width";
}

// Row bits 0x80 set only the leftmost pixel. At X = 1 that pixel falls on column -7 and is lost,
// while the horizontal flip (0x20) moves it to column 0.
INSTANTIATE_TEST_SUITE_P(Ppu, SpriteEdges,
                         ::testing::Values(EdgeCase{"XOneShowsRightmostPixel", 1, 0x00, 0xFF, 0, 0},
                                           EdgeCase{"XOneLeftPixelOnlyIsHidden", 1, 0x00, 0x80, -1, -1},
                                           EdgeCase{"XOneFlippedShowsLeftPixel", 1, 0x20, 0x80, 0, 0},
                                           EdgeCase{"XZeroDrawsNothing", 0, 0x00, 0xFF, -1, -1},
                                           EdgeCase{"RightEdgeShowsLeftmostPixel", 167, 0x00, 0xFF, 159, 159},
                                           EdgeCase{"PastRightEdgeDrawsNothing", 168, 0x00, 0xFF, -1, -1}),
                         [](const ::testing::TestParamInfo<EdgeCase>& p) {
                             return std::string(p.param.name);
                         });

// Bit 7 is the leftmost pixel. 0x5A is 01011010 and X = 20 starts at column 12, so columns 13, 15,
// 16 and 18 are red.
TEST_F(PpuRender, SpritePixelsFollowTheTileBits) {
    set(0).vram[0][16] = 0x5A;
    obj_color(0, 0, 1, kRed);
    sprite(0, 0, 16, 20, 1, 0);
    render(0);
    for (int k = 0; k < 8; k++) {
        const bool set_bit = (0x5A >> (7 - k)) & 1;
        EXPECT_EQ(pixel(0, 12 + k), set_bit ? kHostRed : kHostWhite) << "pixel " << k;
    }
}

struct TallCase {
    const char* name;
    bool private_tiles;
    int tile;
    int attr;
    uint32_t top, bottom;  // line 0 and line 8 of the sprite
};

class TallSprites : public PpuRender, public ::testing::WithParamInterface<TallCase> {};

// An 8x16 sprite from VRAM ignores bit 0 of its tile number, since the pair always starts on an
// even tile. One from the list's private tiles uses the number to pick a whole 32-byte image, so
// there bit 0 counts. Each half has its own colour to show which image and half were read.
TEST_P(TallSprites, PickTheImageByTheirTileSource) {
    const TallCase& c = GetParam();
    m->s.io[kLCDC] |= kLcdcTall;
    obj_color(0, 0, 1, kRed);
    obj_color(0, 0, 2, kGreen);
    obj_color(0, 0, 3, kBlue);
    solid_tile(0, 0, 2, 1);  // an 8x16 pair: tile 2 on top, tile 3 below
    solid_tile(0, 0, 3, 2);
    ExtraSpriteList& extra = m->extra_sprites[0];
    uint8_t* image0 = extra.tiles;
    // An 8x16 image is 16 rows of two bytes, so image 1 starts 32 bytes in. Image 0 is green
    // throughout; image 1 is red on top and blue below.
    uint8_t* image1 = extra.tiles + 32;
    solid_rows(image0, 16, 2);
    solid_rows(image1, 8, 1);
    solid_rows(image1 + 16, 8, 3);
    if (c.private_tiles) {
        extra.count = 1;
        // The tiles come from the list itself, but the colours still come from set 0's sprite
        // palettes.
        extra.source_set = 0;
        extra.private_tiles = 1;
        extra.oam[0] = 16;
        extra.oam[1] = 8;
        extra.oam[2] = static_cast<uint8_t>(c.tile);
        extra.oam[3] = static_cast<uint8_t>(c.attr);
    } else {
        sprite(0, 0, 16, 8, c.tile, c.attr);
    }
    render(0);
    EXPECT_EQ(pixel(0, 0), c.top);
    render(8);
    EXPECT_EQ(pixel(8, 0), c.bottom);
    render(16);
    EXPECT_EQ(pixel(16, 0), kHostWhite) << "16 lines high";
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, TallSprites,
    ::testing::Values(TallCase{"VramOddTileUsesEvenPair", false, 3, 0x00, kHostRed, kHostGreen},
                      TallCase{"VramEvenTile", false, 2, 0x00, kHostRed, kHostGreen},
                      TallCase{"VramVerticalFlipSwapsHalves", false, 3, 0x40, kHostGreen, kHostRed},
                      TallCase{"PrivateTileKeepsBitZero", true, 41, 0x00, kHostRed, kHostBlue},
                      TallCase{"PrivateTileFortyIsImageZero", true, 40, 0x00, kHostGreen, kHostGreen},
                      TallCase{"PrivateVerticalFlip", true, 1, 0x40, kHostBlue, kHostRed}),
    [](const ::testing::TestParamInfo<TallCase>& p) { return std::string(p.param.name); });

struct PriorityCase {
    const char* name;
    bool master;       // LCDC bit 0
    int bg_index;      // colour index of the background under the sprite
    bool bg_priority;  // BG attribute bit 7
    bool obj_behind;   // OAM attribute bit 7
    bool sprite_shows;
};

class SpritePriority : public PpuRender, public ::testing::WithParamInterface<PriorityCase> {};

// Either priority bit hides the sprite, but only where the background's colour index is not 0 and
// only while LCDC bit 0 is set. The map entry's attributes sit in VRAM bank 1 at the same offset
// as its tile number in bank 0.
TEST_P(SpritePriority, DecidesBetweenSpriteAndBackground) {
    const PriorityCase& c = GetParam();
    if (!c.master) m->s.io[kLCDC] &= static_cast<uint8_t>(~kLcdcPriority);
    solid_tile(0, 0, 1, c.bg_index);
    set(0).vram[0][0x1800] = 1;  // map column 0 of row 0
    set(0).vram[1][0x1800] = c.bg_priority ? 0x80 : 0x00;
    // With bg_index 0 this makes the background blue through colour 0, so the index decides and
    // not the colour on screen.
    bg_color(0, 0, c.bg_index, kBlue);
    solid_tile(0, 0, 2, 1);
    obj_color(0, 0, 1, kRed);
    sprite(0, 0, 16, 8, 2, c.obj_behind ? 0x80 : 0x00);
    render(0);
    EXPECT_EQ(pixel(0, 3), c.sprite_shows ? kHostRed : kHostBlue);
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, SpritePriority,
    ::testing::Values(PriorityCase{"PlainOverNonZero", true, 2, false, false, true},
                      PriorityCase{"BgAttributeHides", true, 2, true, false, false},
                      PriorityCase{"ObjAttributeHides", true, 2, false, true, false},
                      PriorityCase{"BgIndexZeroNeverHides", true, 0, true, true, true},
                      PriorityCase{"MasterOffIgnoresBgAttribute", false, 2, true, false, true},
                      PriorityCase{"MasterOffIgnoresObjAttribute", false, 3, false, true, true}),
    [](const ::testing::TestParamInfo<PriorityCase>& p) { return std::string(p.param.name); });

struct OverlapCase {
    const char* name;
    int first_attr;      // sprite 0, red, at X = 8
    uint8_t first_bits;  // its tile row
    uint32_t column0;    // what column 0 shows; sprite 1 (green, X = 8, opaque) lies under it
};

class SpriteOverlap : public PpuRender, public ::testing::WithParamInterface<OverlapCase> {};

// The sprites settle first which one owns a column, and only the owner is then compared with the
// background. A hidden owner therefore shows background, not the sprite under it.
TEST_P(SpriteOverlap, LowerIndexTakesTheColumnEvenWhenHidden) {
    const OverlapCase& c = GetParam();
    solid_tile(0, 0, 1, 2);  // background colour 2 (blue) on the first tile
    set(0).vram[0][0x1800] = 1;
    bg_color(0, 0, 2, kBlue);
    set(0).vram[0][2 * 16] = c.first_bits;
    solid_tile(0, 0, 3, 1);
    obj_color(0, 0, 1, kRed);
    obj_color(0, 1, 1, kGreen);
    sprite(0, 0, 16, 8, 2, c.first_attr);
    sprite(0, 1, 16, 8, 3, 0x01);
    render(0);
    EXPECT_EQ(pixel(0, 0), c.column0);
}

// In the second case sprite 0 is opaque but behind colour 2, so blue shows although sprite 1 alone
// would be green. Bits 0x7F leave sprite 0's first pixel transparent, so it does not claim column
// 0 and sprite 1 shows.
INSTANTIATE_TEST_SUITE_P(
    Ppu, SpriteOverlap,
    ::testing::Values(OverlapCase{"LowerIndexWins", 0x00, 0xFF, kHostRed},
                      OverlapCase{"HiddenPixelStillBlocks", 0x80, 0xFF, kHostBlue},
                      OverlapCase{"TransparentPixelLetsNextShow", 0x80, 0x7F, kHostGreen}),
    [](const ::testing::TestParamInfo<OverlapCase>& p) { return std::string(p.param.name); });

// Both sprites cover columns 4-7. The OAM index decides, not the smaller X, so sprite 0 takes them
// although sprite 1 starts further left.
TEST_F(PpuRender, HigherIndexLeftOfLowerIndexStillLosesOverlap) {
    solid_tile(0, 0, 1, 1);
    obj_color(0, 0, 1, kRed);
    obj_color(0, 1, 1, kGreen);
    sprite(0, 0, 16, 12, 1, 0x00);  // columns 4-11
    sprite(0, 1, 16, 8, 1, 0x01);   // columns 0-7
    render(0);
    EXPECT_EQ(pixel(0, 3), kHostGreen);
    EXPECT_EQ(pixel(0, 4), kHostRed);
    EXPECT_EQ(pixel(0, 11), kHostRed);
}

TEST_F(PpuRender, SpritesOffWhenLcdcBitOneClear) {
    m->s.io[kLCDC] &= static_cast<uint8_t>(~kLcdcSprites);
    solid_tile(0, 0, 1, 1);
    obj_color(0, 0, 1, kRed);
    sprite(0, 0, 16, 8, 1, 0);
    render(0);
    EXPECT_EQ(pixel(0, 0), kHostWhite);
}

// --- Extra sprite lists ---

struct PpuExtraSprites : PpuRender {
    // Each mix of tile and palette gives its own colour: set 0's tile is red with its own palettes
    // and green with set 1's, while set 1's tile is yellow with set 0's palettes and blue with its
    // own. A wrong source thus shows by its colour.
    void SetUp() override {
        PpuRender::SetUp();
        solid_tile(0, 0, 1, 1);
        solid_tile(1, 0, 1, 2);  // set 1 holds a different image under the same number
        obj_color(0, 0, 1, kRed);
        obj_color(0, 0, 2, kYellow);
        obj_color(1, 0, 1, kGreen);
        obj_color(1, 0, 2, kBlue);
    }
    // Entries have the same four bytes as OAM. This does not touch the list's count or source_set,
    // which the test has to set itself.
    void extra(int set_index, int i, int y, int x, int tile, int attr) {
        uint8_t* e = m->extra_sprites[set_index].oam + 4 * i;
        e[0] = static_cast<uint8_t>(y);
        e[1] = static_cast<uint8_t>(x);
        e[2] = static_cast<uint8_t>(tile);
        e[3] = static_cast<uint8_t>(attr);
    }
};

// The list belongs to set 0, the one being drawn, while source_set says where its tiles and
// palettes come from. Columns 4-7 are covered by both kinds of sprite, and the own sprite wins
// there.
TEST_F(PpuExtraSprites, DrawWithTheSourceSetsTilesAndPalettesBehindOwnSprites) {
    ExtraSpriteList& list = m->extra_sprites[0];
    list.count = 2;
    list.source_set = 1;
    extra(0, 0, 16, 12, 1, 0);  // columns 4-11
    extra(0, 1, 16, 40, 1, 0);
    sprite(0, 0, 16, 8, 1, 0);  // own sprite, columns 0-7
    render(0);
    EXPECT_EQ(pixel(0, 7), kHostRed) << "own sprite wins over the extra list";
    EXPECT_EQ(pixel(0, 8), kHostBlue) << "set 1's tile (index 2) with set 1's palette";
    EXPECT_EQ(pixel(0, 32), kHostBlue);
}

struct ExtraCase {
    const char* name;
    int count;
    int source_set;
    bool drawn;
};

class ExtraSpriteGate : public PpuExtraSprites, public ::testing::WithParamInterface<ExtraCase> {};

TEST_P(ExtraSpriteGate, NeedsEntriesAndASourceSet) {
    const ExtraCase& c = GetParam();
    ExtraSpriteList& list = m->extra_sprites[0];
    list.count = static_cast<uint8_t>(c.count);
    list.source_set = static_cast<int8_t>(c.source_set);
    for (int i = 0; i < 3; i++) extra(0, i, 16 + (i == 2 ? 0 : 50), 8, 1, 0);  // only entry 2 on line 0
    render(0);
    EXPECT_EQ(pixel(0, 0), c.drawn ? kHostRed : kHostWhite);
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, ExtraSpriteGate,
    ::testing::Values(ExtraCase{"Drawn", 3, 0, true}, ExtraCase{"CountExcludesEntry", 2, 0, false},
                      ExtraCase{"NoSourceSet", 3, -1, false}, ExtraCase{"EmptyList", 0, 0, false}),
    [](const ::testing::TestParamInfo<ExtraCase>& p) { return std::string(p.param.name); });

// The ten own sprites use up their limit, yet the list still gets ten of its own. Entry k covers
// columns 8 + 8k onwards, so the tenth starts at 80 and the eleventh, at 88, is dropped.
TEST_F(PpuExtraSprites, LimitAppliesToEachListSeparately) {
    for (int k = 0; k < 10; k++) sprite(0, k, 16, 8, 1, 0);  // ten own sprites, all at columns 0-7
    ExtraSpriteList& list = m->extra_sprites[0];
    list.count = 12;
    list.source_set = 0;
    for (int k = 0; k < 11; k++) extra(0, k, 16, 16 + 8 * k, 1, 0x01);
    obj_color(0, 1, 1, kGreen);
    render(0);
    EXPECT_EQ(pixel(0, 0), kHostRed);
    EXPECT_EQ(pixel(0, 8), kHostGreen) << "first extra sprite";
    EXPECT_EQ(pixel(0, 8 + 8 * 9), kHostGreen) << "tenth extra sprite";
    EXPECT_EQ(pixel(0, 8 + 8 * 10), kHostWhite) << "eleventh extra sprite";
}

// --- Window, routes and window blocks ---

struct PpuWindow : PpuRender {
    void SetUp() override {
        PpuRender::SetUp();
        // Background from the high map (tile 0, white); window from the low map: tile 1 (red) in
        // map row 0, tile 2 (green) in map row 1.
        m->s.io[kLCDC] = kLcdcOn | kLcdcWindow | kLcdcUnsignedTiles | kLcdcBgMap;
        solid_tile(0, 0, 1, 1);
        solid_tile(0, 0, 2, 2);
        solid_tile(1, 0, 1, 1);
        solid_tile(1, 0, 2, 2);
        // Both sets get the same window, so a route can draw from either and expect the same rows.
        for (int s = 0; s < 2; s++) {
            bg_color(s, 0, 1, kRed);
            bg_color(s, 0, 2, kGreen);
            for (int c = 0; c < 32; c++) {
                set(s).vram[0][0x1800 + c] = 1;
                set(s).vram[0][0x1820 + c] = 2;
            }
        }
        m->s.io[kWY] = 0;
        // The window starts at column WX - 7, here column 0.
        m->s.io[kWX] = 7;
        // render_scanline does not work this flag out from WY, so the tests set it by hand.
        m->s.window_reached = 1;
        m->s.window_line = 0;
    }
};

struct CounterCase {
    const char* name;
    uint8_t flags_a, flags_b;
    uint8_t param;
    bool window_a, window_b;  // whether each route shows the window
};

class WindowCounter : public PpuWindow, public ::testing::WithParamInterface<CounterCase> {};

// Both routes draw the same 16 lines, from sets 0 and 1, into rows 0-15 and 144-159. The window
// row must be shared: a counter that advanced for each route would end at 32 and reach the green
// map row after four lines instead of eight.
TEST_P(WindowCounter, AdvancesOncePerLineWhateverTheRoutes) {
    const CounterCase& c = GetParam();
    // The fields are source set, first line, number of lines, first picture row, flags and param.
    const LineRoute routes[2] = {{0, 0, 144, 0, c.flags_a, c.param}, {1, 0, 144, 144, c.flags_b, c.param}};
    ppu_set_line_routes(m.get(), routes, 2, 160, 288);
    for (int ly = 0; ly < 16; ly++) render(ly);
    const uint8_t expected_line = (c.window_a || c.window_b) ? 16 : 0;
    EXPECT_EQ(m->s.window_line, expected_line);
    for (int row = 0; row < 16; row++) {
        const uint32_t window = row < 8 ? kHostRed : kHostGreen;
        EXPECT_EQ(pixel(row, 50), c.window_a ? window : kHostWhite) << "route A row " << row;
        EXPECT_EQ(pixel(144 + row, 50), c.window_b ? window : kHostWhite) << "route B row " << row;
    }
}

// With kRouteWindowBelowParam the window shows only while WY is less than param. WY is 0 here, so
// param 0 suppresses it and param 1 keeps it. The counter advances if at least one route shows the
// window.
INSTANTIATE_TEST_SUITE_P(
    Ppu, WindowCounter,
    ::testing::Values(
        CounterCase{"BothDraw", 0, 0, 0, true, true},
        CounterCase{"SecondNoWindow", 0, kRouteNoWindow, 0, true, false},
        CounterCase{"FirstNoWindow", kRouteNoWindow, 0, 0, false, true},
        CounterCase{"NeitherDraws", kRouteNoWindow, kRouteNoWindow, 0, false, false},
        CounterCase{"ParamAtWySuppresses", kRouteWindowBelowParam, kRouteWindowBelowParam, 0, false, false},
        CounterCase{"ParamAboveWyKeeps", kRouteWindowBelowParam, kRouteWindowBelowParam, 1, true, true}),
    [](const ::testing::TestParamInfo<CounterCase>& p) { return std::string(p.param.name); });

TEST_F(PpuWindow, NotReachedOrPastTheRightEdgeLeavesBackground) {
    m->s.window_reached = 0;
    render(0);
    EXPECT_EQ(pixel(0, 0), kHostWhite);
    EXPECT_EQ(m->s.window_line, 0);
    m->s.window_reached = 1;
    m->s.io[kWX] = 167;
    render(1);
    EXPECT_EQ(pixel(1, 159), kHostWhite);
    EXPECT_EQ(m->s.window_line, 0);
    m->s.io[kWX] = 166;
    render(2);
    EXPECT_EQ(pixel(2, 158), kHostWhite);
    EXPECT_EQ(pixel(2, 159), kHostRed);
    EXPECT_EQ(m->s.window_line, 1);
}

struct ClipCase {
    const char* name;
    uint8_t flags;
    uint8_t window_reached;
    uint32_t at150, at170, at191;
};

class WideWindowClip : public PpuWindow, public ::testing::WithParamInterface<ClipCase> {};

// On a 192-column picture the clip flag blanks columns 160-191 to 0, but only on lines that show
// the window. A line without it keeps its wide background, and without the flag the window runs on
// to column 191.
TEST_P(WideWindowClip, ClearsColumnsPast160OnlyOnWindowLines) {
    const ClipCase& c = GetParam();
    bg_color(0, 0, 0, kYellow);
    m->s.io[kWX] = 107;  // window from column 100
    m->s.window_reached = c.window_reached;
    const LineRoute route{0, 0, 144, 0, c.flags, 0};
    ppu_set_line_routes(m.get(), &route, 1, 192, 144);
    render(0);
    EXPECT_EQ(pixel(0, 99), kHostYellow);
    EXPECT_EQ(pixel(0, 150), c.at150);
    EXPECT_EQ(pixel(0, 170), c.at170);
    EXPECT_EQ(pixel(0, 191), c.at191);
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, WideWindowClip,
    ::testing::Values(ClipCase{"ClippedWindowLine", kRouteClipWindow, 1, kHostRed, 0, 0},
                      ClipCase{"ClippedLineWithoutWindow", kRouteClipWindow, 0, kHostYellow, kHostYellow,
                               kHostYellow},
                      ClipCase{"UnclippedWindowLine", 0, 1, kHostRed, kHostRed, kHostRed}),
    [](const ::testing::TestParamInfo<ClipCase>& p) { return std::string(p.param.name); });

TEST_F(PpuWindow, ClearedColumnsHoldColourIndexZeroForSprites) {
    // The background is colour 1 everywhere, so a sprite behind it shows only where the clipped
    // columns were cleared to index 0.
    for (int c = 0; c < 32; c++) set(0).vram[0][0x1C00 + c] = 1;
    m->s.io[kLCDC] |= kLcdcSprites | kLcdcPriority;
    solid_tile(0, 0, 5, 1);
    obj_color(0, 0, 1, kBlue);
    sprite(0, 0, 16, 178, 5, 0x80);  // behind the background: only colour index 0 lets it show
    const LineRoute route{0, 0, 144, 0, kRouteClipWindow, 0};
    ppu_set_line_routes(m.get(), &route, 1, 192, 144);
    render(0);
    // X = 178 puts the sprite's first column at 170. It shows only if clipping resets the stored
    // colour index as well as the pixel, and does so before sprites are compared with the
    // background. Column 169 has no sprite and stays 0.
    EXPECT_EQ(pixel(0, 170), kHostBlue);
    EXPECT_EQ(pixel(0, 169), 0u);
}

struct BlockCase {
    const char* name;
    uint8_t wy;
    uint8_t param;
    bool window_enabled;
    uint8_t wx;
    bool drawn;
};

class WindowBlock : public PpuWindow, public ::testing::WithParamInterface<BlockCase> {};

// A window block draws all its lines in one go when its first line is rendered, starting at window
// row 0. It draws only if the window is enabled and WY is at least param, the reverse of
// kRouteWindowBelowParam, so with the same param the window appears either in place or in the
// block. Otherwise its rows are filled with 0 and do not keep old content.
TEST_P(WindowBlock, DrawsItsLinesAtTheFirstLineOrLeavesThemBlack) {
    const BlockCase& c = GetParam();
    if (!c.window_enabled) m->s.io[kLCDC] &= static_cast<uint8_t>(~kLcdcWindow);
    m->s.io[kWY] = c.wy;
    m->s.io[kWX] = c.wx;
    // 192 wide: the 160 columns of the block are 16-175. Twenty lines, but only ten rows fit.
    const LineRoute route{0, 0, 20, 280, kRouteWindowBlock, c.param};
    ppu_set_line_routes(m.get(), &route, 1, 192, 290);
    fill_picture(kSentinel);
    // A value other than 0 shows that the block neither uses nor changes the normal counter.
    // Starting at 5 would bring the green map row in at row 283 instead of 288.
    m->s.window_line = 5;
    render(0);
    // The 160 columns are centred, (192 - 160) / 2 = 16. WX = 17 starts the window at column 26,
    // while WX = 0 would start it at 9, so it is cut at 16. The right limit of 176 does not move
    // with WX.
    const int left = c.wx >= 7 ? 16 + c.wx - 7 : 16;
    for (int row = 280; row < 290; row++) {
        const uint32_t window = row - 280 < 8 ? kHostRed : kHostGreen;
        for (int x = 0; x < 192; x++) {
            const bool inside = c.drawn && x >= left && x < 176;
            ASSERT_EQ(pixel(row, x), inside ? window : 0u) << "row " << row << " column " << x;
        }
        EXPECT_EQ(pixel(row, 192), kSentinel);
    }
    EXPECT_EQ(pixel(290, 0), kSentinel) << "rows past the picture height";
    EXPECT_EQ(pixel(0, 0), kSentinel) << "a block writes only its own rows";
    EXPECT_EQ(m->s.window_line, 5);
    EXPECT_EQ(m->s.window_drawn, 0);
    fill_picture(kSentinel);
    render(1);
    EXPECT_EQ(pixel(280, 20), kSentinel) << "acts only on its first line";
}

INSTANTIATE_TEST_SUITE_P(Ppu, WindowBlock,
                         ::testing::Values(BlockCase{"WyBelowParam", 133, 134, true, 7, false},
                                           BlockCase{"WyAtParam", 134, 134, true, 7, true},
                                           BlockCase{"WyAboveParam", 200, 134, true, 7, true},
                                           BlockCase{"WindowDisabled", 134, 134, false, 7, false},
                                           BlockCase{"ShiftedByWx", 134, 134, true, 17, true},
                                           BlockCase{"ClippedOnTheLeft", 134, 134, true, 0, true}),
                         [](const ::testing::TestParamInfo<BlockCase>& p) {
                             return std::string(p.param.name);
                         });

// The whole 256 x 320 buffer is checked, since a write past the 100 x 100 picture would land in
// memory that still belongs to it.
TEST_F(PpuRender, RoutesNeverWriteOutsideThePicture) {
    solid_tile(0, 0, 0, 1);  // every background pixel colour 1
    bg_color(0, 0, 1, kRed);
    // The first route overruns the bottom and right edges, the second crosses the bottom edge at
    // row 100 with rows 95-104, and the third lies wholly below it.
    const LineRoute routes[3] = {{0, 0, 144, 0, 0, 0}, {0, 0, 10, 95, 0, 0}, {0, 50, 10, 200, 0, 0}};
    ppu_set_line_routes(m.get(), routes, 3, 100, 100);
    fill_picture(kSentinel);
    render_frame();
    for (int row = 0; row < 320; row++) {
        for (int x = 0; x < 256; x++) {
            const bool inside = row < 100 && x < 100;
            ASSERT_EQ(pixel(row, x), inside ? kHostRed : kSentinel) << "row " << row << " column " << x;
        }
    }
}

TEST_F(PpuRender, RowsNoRouteCoversKeepTheirContent) {
    solid_tile(0, 0, 0, 1);
    bg_color(0, 0, 1, kRed);
    const LineRoute routes[2] = {{0, 0, 40, 0, 0, 0}, {0, 100, 44, 60, 0, 0}};
    ppu_set_line_routes(m.get(), routes, 2, 160, 144);
    fill_picture(kSentinel);
    render_frame();
    for (int row = 0; row < 144; row++) {
        const bool covered = row < 40 || (row >= 60 && row < 104);
        EXPECT_EQ(pixel(row, 10), covered ? kHostRed : kSentinel) << "row " << row;
    }
}

struct LcdcSourceCase {
    const char* name;
    uint8_t flags;
    uint8_t frame_map_bit, current_map_bit;
    uint32_t expected;
};

class RouteLcdc : public PpuRender, public ::testing::WithParamInterface<LcdcSourceCase> {};

// With kRouteFrameLcdc the route takes its LCDC from frame_lcdc, otherwise from the live register.
// The two copies differ only in the background map bit, so the colour tells which one was used.
TEST_P(RouteLcdc, FlagTwoRendersWithTheFrameLcdc) {
    const LcdcSourceCase& c = GetParam();
    solid_tile(0, 0, 1, 1);
    bg_color(0, 0, 1, kRed);
    set(0).vram[0][0x1C00] = 1;  // the high map shows red, the low map white
    // Build the frame copy before changing the live register, or current_map_bit would leak into
    // it and the two would no longer differ.
    m->s.frame_lcdc = static_cast<uint8_t>(m->s.io[kLCDC] | c.frame_map_bit);
    m->s.io[kLCDC] |= c.current_map_bit;
    const LineRoute route{0, 0, 144, 0, c.flags, 0};
    ppu_set_line_routes(m.get(), &route, 1, 160, 144);
    render(0);
    EXPECT_EQ(pixel(0, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, RouteLcdc,
    ::testing::Values(LcdcSourceCase{"FrameHighMap", kRouteFrameLcdc, kLcdcBgMap, 0, kHostRed},
                      LcdcSourceCase{"FrameLowMap", kRouteFrameLcdc, 0, kLcdcBgMap, kHostWhite},
                      LcdcSourceCase{"CurrentHighMap", 0, 0, kLcdcBgMap, kHostRed},
                      LcdcSourceCase{"CurrentLowMap", 0, kLcdcBgMap, 0, kHostWhite}),
    [](const ::testing::TestParamInfo<LcdcSourceCase>& p) { return std::string(p.param.name); });

// Of six routes the first four are kept, and 300 x 400 is cut to the buffer's 256 x 320. The view
// points at the machine's own buffer, not at a copy.
TEST_F(PpuRender, SetLineRoutesKeepsAtMostFourAndClampsTheSize) {
    LineRoute routes[6];
    for (int i = 0; i < 6; i++) routes[i] = LineRoute{0, static_cast<uint8_t>(i), 1, 0, 0, 0};
    ppu_set_line_routes(m.get(), routes, 6, 300, 400);
    EXPECT_EQ(m->s.route_count, 4);
    EXPECT_EQ(m->s.routes[3].first_line, 3);
    const PictureView view = ppu_picture(m.get());
    EXPECT_EQ(view.width, 256);
    EXPECT_EQ(view.height, 320);
    EXPECT_EQ(view.stride, 256);
    EXPECT_EQ(view.pixels, m->picture);
    // A count of 0 goes with a null pointer and removes the routes, after which a rendered line
    // writes nothing.
    ppu_set_line_routes(m.get(), nullptr, 0, 160, 144);
    fill_picture(kSentinel);
    render(0);
    EXPECT_EQ(pixel(0, 0), kSentinel) << "no routes, no rows";
}

// --- Colours and palettes ---

struct ColorCase {
    uint16_t color;
    uint32_t host;
};

class ColorConversion : public PpuRender, public ::testing::WithParamInterface<ColorCase> {};

// The expected values are channel * 255 / 31, rounded to nearest. For 0x70E3 the channels are 3, 7
// and 28, giving 25 (0x19), 58 (0x3A) and 230 (0xE6). Shifting left by three and filling in the
// top bits would give 24 for the first. Bit 15 is ignored, as 0x8010 shows.
TEST_P(ColorConversion, SpreadsFiveBitChannelsOverEightBits) {
    bg_color(0, 0, 0, GetParam().color);
    render(0);
    EXPECT_EQ(pixel(0, 0), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Ppu, ColorConversion,
                         ::testing::Values(ColorCase{0x7FFF, 0xFFFFFF}, ColorCase{0x001F, 0xFF0000},
                                           ColorCase{0x03E0, 0x00FF00}, ColorCase{0x7C00, 0x0000FF},
                                           ColorCase{0x0000, 0x000000}, ColorCase{0x0001, 0x080000},
                                           ColorCase{0x0421, 0x080808}, ColorCase{0x8010, 0x840000},
                                           ColorCase{0x3DEF, 0x7B7B7B}, ColorCase{0x70E3, 0x193AE6},
                                           ColorCase{0x0018, 0xC50000}));

// A converted table is reused while its 64 raw bytes match the palette. The sentinel planted in
// the converted colours shows reuse, because a rebuild would replace it with white.
TEST_F(PpuRender, ColourTablesAreReusedUntilTheirBytesChange) {
    render(0);
    const PaletteTable& bg0 = m->palette_tables[0];
    ASSERT_EQ(bg0.valid, 1);
    EXPECT_EQ(bg0.colors[0], kHostWhite);
    EXPECT_EQ(m->palette_tables[2].valid, 0) << "set 1 was not rendered";
    // A changed entry in the kept table shows as long as the raw bytes stay the same.
    m->palette_tables[0].colors[0] = kSentinel;
    render(1);
    EXPECT_EQ(pixel(1, 0), kSentinel);
    // Palette 7, index 3 is not on screen, but a change to it must still rebuild the whole table.
    // It becomes entry 7 * 4 + 3 = 31.
    bg_color(0, 7, 3, kRed);  // any byte of the 64
    render(2);
    EXPECT_EQ(pixel(2, 0), kHostWhite);
    EXPECT_EQ(m->palette_tables[0].colors[31], kHostRed);
    EXPECT_EQ(std::memcmp(m->palette_tables[0].raw, set(0).bg_palette, 64), 0);
}

// Tables are ordered by set and then kind: 0 is set 0's background, 2 is set 1's background and 3
// is set 1's sprites. Sprite palette 2, index 1 is entry 2 * 4 + 1 = 9.
TEST_F(PpuRender, ColourTablesAreKeptPerSetAndKind) {
    bg_color(1, 0, 0, kGreen);
    obj_color(1, 2, 1, kBlue);
    solid_tile(1, 0, 1, 1);
    set(1).oam[0] = 16;
    set(1).oam[1] = 8;
    set(1).oam[2] = 1;
    set(1).oam[3] = 2;
    const LineRoute routes[2] = {{0, 0, 144, 0, 0, 0}, {1, 0, 144, 144, 0, 0}};
    ppu_set_line_routes(m.get(), routes, 2, 160, 288);
    render(0);
    EXPECT_EQ(pixel(0, 20), kHostWhite);
    EXPECT_EQ(pixel(144, 20), kHostGreen);
    EXPECT_EQ(pixel(144, 0), kHostBlue);
    EXPECT_EQ(m->palette_tables[2].colors[0], kHostGreen);
    EXPECT_EQ(m->palette_tables[3].colors[9], kHostBlue);
    EXPECT_EQ(m->palette_tables[0].colors[0], kHostWhite);
}

struct LatchCase {
    const char* name;
    bool latch;
    uint64_t write_time;
    int check_frame;  // the frame whose rows 10 and 11 are checked
    uint32_t row10, row11;
};

class PaletteLatch : public PpuRender, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(PaletteLatch, SamplesPalettesOncePerFrameAtLineZero) {
    const LatchCase& c = GetParam();
    m->s.io[kLCDC] = kLcdcOn | kLcdcUnsignedTiles;
    ppu_set_palette_latch(m.get(), c.latch);
    go_to(c.write_time);
    // Selects palette byte 0 with auto-increment (bit 7), so the two data writes fill the low and
    // high bytes of background colour 0.
    bus_write(m.get(), 0xFF68, 0x80);
    bus_write(m.get(), 0xFF69, kRed & 0xFF);
    bus_write(m.get(), 0xFF69, kRed >> 8);
    go_to(c.check_frame * kFrame + 144 * kLine);
    EXPECT_EQ(pixel(10, 0), c.row10);
    EXPECT_EQ(pixel(11, 0), c.row11);
    EXPECT_EQ(pixel(143, 0), c.row11);
    // By clock 253 of a line its row has been drawn, so row 0 already belongs to the new frame.
    go_to((c.check_frame + 1) * kFrame + 253);
    EXPECT_EQ(pixel(0, 0), kHostRed) << "the following frame shows it in every case";
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, PaletteLatch,
    ::testing::Values(
        LatchCase{"WriteMidFrameWaitsForNextFrame", true, 10 * kLine + 300, 0, kHostWhite, kHostWhite},
        LatchCase{"WriteBeforeLineZeroShowsThisFrame", true, kFrame + 100, 1, kHostRed, kHostRed},
        LatchCase{"WriteInVBlankShowsNextFrame", true, 150 * kLine, 1, kHostRed, kHostRed},
        LatchCase{"WithoutLatchShowsAtOnce", false, 10 * kLine + 300, 0, kHostWhite, kHostRed}),
    [](const ::testing::TestParamInfo<LatchCase>& p) { return std::string(p.param.name); });

// With the latch off the query returns the live palette bytes, and with it on the latched copy,
// which a later palette write does not change.
TEST_F(PpuRender, BgPaletteQueryFollowsTheLatch) {
    bg_color(1, 0, 0, kRed);
    EXPECT_EQ(ppu_bg_palette(m.get(), 1), set(1).bg_palette);
    ppu_set_palette_latch(m.get(), true);
    bg_color(1, 0, 0, kGreen);
    const uint8_t* latched = ppu_bg_palette(m.get(), 1);
    EXPECT_EQ(latched[0] | (latched[1] << 8), kRed) << "the copy made when the latch was set";
    // The latch holds 64 bytes for each palette block: set 0 background at 0, set 0 sprites at 64,
    // set 1 background at 128 and set 1 sprites at 192.
    EXPECT_EQ(std::memcmp(m->palette_latch + 192, set(1).obj_palette, 64), 0);
    ppu_set_palette_latch(m.get(), false);
    EXPECT_EQ(ppu_bg_palette(m.get(), 1), set(1).bg_palette);
    // Turning the latch off also takes a fresh copy, so the green written while it was on has
    // replaced the red.
    EXPECT_EQ(m->palette_latch[128] | (m->palette_latch[129] << 8), kGreen) << "copied whatever the flag";
}

}  // namespace
