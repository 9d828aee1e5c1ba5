// The stage's background continued past the picture from video memory, and the backdrop colour.
#include "game/handheld_backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "game/context.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"

namespace {

constexpr uint32_t kUntouched = 0x123456;
constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr int kStage = 6;
constexpr int kPicX = 20, kPicY = 20, kPicW = 160, kPicH = 144;
constexpr int kCanvasW = 200, kCanvasH = kPicY + kPicH + 20;

// The stand-in game on one stage, its screen on, palette 0 black, red, green, white and palette 1
// blue in colours 1 and 2; a canvas (kUntouched everywhere) with the picture at (kPicX, kPicY).
class HandheldBackdrop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
        m = &rig.ctx->machine;
        m->palette_latch_on = 0;
        m->s.io[kLCDC] = 0x91;  // tiles from 0x8000, map at 0x9800
        colour(0, 0, 0x0000);
        colour(0, 1, 0x001F);
        colour(0, 2, 0x03E0);
        colour(0, 3, 0x7FFF);
        colour(1, 1, 0x7C00);
        colour(1, 2, 0x7C00);
        for (int c = 0; c < 4; c++) solid_tile(0, c, c);
        group(2);
        status.lcd_on = 1;
        status.stage = kStage;
        canvas.assign(kCanvasW * kCanvasH, kUntouched);
        picture.assign(kPicW * kPicH, kGrey);
    }
    void TearDown() override { rig_close(&rig); }

    void colour(int palette, int index, uint16_t value) {
        uint8_t* at = m->s.sets[0].bg_palette + 2 * (palette * 4 + index);
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
    }
    // A tile of one colour at a byte offset of VRAM bank 0 or 1.
    void solid_tile_at(int bank, int at, int c) {
        for (int r = 0; r < 8; r++) {
            m->s.sets[0].vram[bank][at + 2 * r] = (c & 1) ? 0xFF : 0x00;
            m->s.sets[0].vram[bank][at + 2 * r + 1] = (c & 2) ? 0xFF : 0x00;
        }
    }
    void solid_tile(int bank, int tile, int c) { solid_tile_at(bank, tile * 16, c); }
    void map(int col, int row, uint8_t tile, uint8_t attr = 0) {
        m->s.sets[0].vram[0][0x1800 + row * 32 + col] = tile;
        m->s.sets[0].vram[1][0x1800 + row * 32 + col] = attr;
    }
    void group(int g) { rig.profile.stage_groups[kStage] = static_cast<uint8_t>(g); }
    bool draw(int pic_w = kPicW) {
        const BackdropCanvas c{canvas.data(), kCanvasW, kCanvasH, kPicX, kPicY, pic_w, kPicH};
        return draw_stage_extension(c, picture.data(), kPicW, status, rig.ctx);
    }
    // A pixel in the picture's columns, y counted from the picture's top (negative above it).
    uint32_t at(int x, int y) const { return canvas[(kPicY + y) * kCanvasW + kPicX + x]; }

    static constexpr uint32_t kGrey = 0x808080;
    GameRig rig;
    Machine* m = nullptr;
    GameStatus status{};
    std::vector<uint32_t> canvas;
    std::vector<uint32_t> picture;
};

TEST_F(HandheldBackdrop, RepeatsTheStagesRowsFromItsSideWalls) {
    // Group 2 repeats map rows 14 to 17; entry (col, row) holds the tile of colour (col + row) % 4.
    for (int row = 0; row < 32; row++) {
        for (int col = 0; col < 32; col++) map(col, row, static_cast<uint8_t>((col + row) % 4));
    }
    struct Case {
        const char* name;
        uint8_t scx, scy;
        int x, y;
        uint32_t want;
    };
    const Case cases[] = {
        {"just above: row 15, left wall col 0", 0, 0, 0, -1, kWhite},
        {"just above: row 15, left wall col 1", 0, 0, 8, -1, kBlack},
        {"right half: wall col 18", 0, 0, 80, -1, kRed},
        {"right half: wall col 19", 0, 0, 88, -1, kGreen},
        {"two tiles above: row 14", 0, 0, 0, -9, kGreen},
        {"just below: row 14", 0, 0, 0, kPicH, kGreen},
        {"a tile lower: row 15", 0, 0, 0, kPicH + 8, kWhite},
        {"scrolled down 4: line 3 is map row 16", 0, 4, 0, -1, kBlack},
        {"scrolled down 4: line -1 is map row 15", 0, 4, 0, -5, kWhite},
        {"scrolled right a tile: the other wall column", 8, 4, 0, -5, kBlack},
        {"scrolled right a tile, right half", 8, 0, 80, -1, kGreen},
    };
    for (const Case& c : cases) {
        m->s.io[kSCX] = c.scx;
        m->s.io[kSCY] = c.scy;
        canvas.assign(canvas.size(), kUntouched);
        ASSERT_TRUE(draw()) << c.name;
        EXPECT_EQ(at(c.x, c.y), c.want) << c.name;
        EXPECT_EQ(at(c.x, 0), kUntouched) << c.name << ": the picture's rows stay";
        EXPECT_EQ(at(-1, c.y), kUntouched) << c.name << ": so do the columns beside it";
        EXPECT_EQ(at(kPicW, c.y), kUntouched) << c.name;
    }
}

TEST_F(HandheldBackdrop, TilesAreFetchedAsTheVideoUnitDoes) {
    struct Case {
        const char* name;
        uint8_t lcdc;
        uint8_t attr;
        uint32_t want;
    };
    // Tile 0x10: colour 1 at 0x8100, colour 2 at 0x9100 (its signed place), colour 3 in bank 1.
    const Case cases[] = {
        {"tiles from 0x8000", 0x91, 0x00, kRed},
        {"tiles from 0x9000, signed numbers", 0x81, 0x00, kGreen},
        {"second bank", 0x91, 0x08, kWhite},
        {"palette from the attributes", 0x91, 0x09, kBlue},
    };
    solid_tile_at(0, 0x100, 1);
    solid_tile_at(0, 0x1100, 2);
    solid_tile_at(1, 0x100, 3);
    colour(1, 3, 0x7C00);
    for (const Case& c : cases) {
        m->s.io[kLCDC] = c.lcdc;
        for (int row = 0; row < 32; row++) {
            for (int col = 0; col < 32; col++) map(col, row, 0x10, c.attr);
        }
        canvas.assign(canvas.size(), kUntouched);
        ASSERT_TRUE(draw()) << c.name;
        EXPECT_EQ(at(0, -1), c.want) << c.name;
        EXPECT_EQ(at(159, kPicH), c.want) << c.name;
    }
    // Flips: a tile whose top-left pixel alone is colour 1 shows it at the flipped corner.
    m->s.io[kLCDC] = 0x91;
    solid_tile(0, 5, 0);
    m->s.sets[0].vram[0][5 * 16] = 0x80;
    for (int row = 0; row < 32; row++) {
        for (int col = 0; col < 32; col++) map(col, row, 5, 0x60);
    }
    canvas.assign(canvas.size(), kUntouched);
    ASSERT_TRUE(draw());
    EXPECT_EQ(at(7, kPicH + 7), kRed);  // line 151: the tile's row 7, flipped to its row 0
    EXPECT_EQ(at(0, kPicH), kBlack);
}

TEST_F(HandheldBackdrop, StarsComeFromTheTwoStarTiles) {
    group(1);
    solid_tile(0, 0xD9, 1);
    solid_tile(0, 0xDA, 2);
    m->s.sets[0].vram[1][0x1800 + 0x220] = 0x01;  // the stars' attributes: palette 1
    colour(1, 1, 0x7C00);
    colour(1, 2, 0x001F);
    ASSERT_TRUE(draw());
    int red = 0, blue = 0, other = 0;
    for (int y = -kPicY; y < kCanvasH - kPicY; y++) {
        if (y >= 0 && y < kPicH) continue;
        for (int x = 0; x < kPicW; x++) {
            const uint32_t v = at(x, y);
            v == kRed ? red++ : v == kBlue ? blue++ : other++;
        }
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);
    EXPECT_EQ(other, 0);
}

TEST_F(HandheldBackdrop, NothingIsDrawnWithoutAnExtension) {
    struct Case {
        const char* name;
        int group;
        bool lcd_on;
        int pic_w;
        int stage;
    };
    const Case cases[] = {
        {"a stage without one", 0, true, kPicW, kStage},
        {"an unknown group", 6, true, kPicW, kStage},
        {"the screen off", 2, false, kPicW, kStage},
        {"a picture narrower than the screen", 2, true, kPicW - 1, kStage},
        {"outside play", 2, true, kPicW, -1},
    };
    for (const Case& c : cases) {
        group(c.group);
        status.lcd_on = c.lcd_on;
        status.stage = c.stage;
        EXPECT_FALSE(draw(c.pic_w)) << c.name;
        EXPECT_EQ(std::count(canvas.begin(), canvas.end(), kUntouched),
                  static_cast<std::ptrdiff_t>(canvas.size()))
            << c.name;
    }
}

TEST_F(HandheldBackdrop, ArenaTopIsDrawnWholeAboveThePicture) {
    group(4);
    // The arena's top row: a rim at x 64 and 65 and its inside from 66 to 93, the rim again at row 4.
    for (int x = 0; x < kPicW; x++) picture[x] = kGrey;
    picture[64] = kRed;
    picture[65] = kGreen;
    for (int x = 66; x <= 93; x++) picture[x] = kBlue;
    picture[4 * kPicW + 64] = kBlue;
    ASSERT_TRUE(draw());
    EXPECT_EQ(at(80, -1), kBlue);   // inside the dome: the picture's top row goes on
    EXPECT_EQ(at(80, -8), kRed);    // its edge: the rim's colour
    EXPECT_NE(at(80, -10), kBlue);  // beyond it the stage's rows
    // Without the arena in the top row, no dome.
    picture[66] = kGrey;
    canvas.assign(canvas.size(), kUntouched);
    ASSERT_TRUE(draw());
    EXPECT_NE(at(80, -1), kBlue);
}

TEST_F(HandheldBackdrop, ColourIsPaletteZerosColourThree) {
    EXPECT_EQ(backdrop_colour(rig.ctx), kWhite);
    colour(0, 3, 0x0421);  // 1 in each channel
    EXPECT_EQ(backdrop_colour(rig.ctx), 0x080808u);
    // With the palette latch on, its copy is the one the screen shows.
    m->palette_latch_on = 1;
    m->palette_latch[6] = 0x1F;
    m->palette_latch[7] = 0x00;
    EXPECT_EQ(backdrop_colour(rig.ctx), kRed);
}

}  // namespace
