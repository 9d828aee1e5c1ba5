// The handheld icons cut out of the ROM: where the source lies, where pixels land, the shared box
// and its limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/rom_icons.h"
#include "tests/support/game_rig.h"

namespace {

constexpr size_t kSourceBytes = kRomIconTiles * 16;

// The 18 tiles with nothing drawn, and setters for single pixels.
struct TileSheet {
    uint8_t bytes[kSourceBytes] = {};

    void pixel(int tile, int row, int x, int colour) {
        uint8_t* at = bytes + 16 * tile + 2 * row;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> x);
        at[0] = static_cast<uint8_t>((colour & 1) ? (at[0] | bit) : (at[0] & ~bit));
        at[1] = static_cast<uint8_t>((colour & 2) ? (at[1] | bit) : (at[1] & ~bit));
    }
};

RomIcons build(const TileSheet& sheet) {
    RomIcons icons;
    std::memset(&icons, 0xEE, sizeof icons);
    build_rom_icons(&icons, sheet.bytes);
    return icons;
}

TEST(RomIconSource, NeedsTheWholeEighteenTiles) {
    struct SizeCase {
        uint32_t size;
        bool source;
    };
    const SizeCase cases[] = {
        {42 * 16384, false},  // ends before bank 42's graphics
        {0xA871F, false},
        {0xA8720, true},
        {43 * 16384, true},
    };
    std::vector<uint8_t> image(43 * 16384);
    auto* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    ASSERT_NE(ctx, nullptr);
    for (const SizeCase& c : cases) {
        ctx->machine.rom = image.data();
        ctx->machine.rom_size = c.size;
        EXPECT_EQ(rom_icon_source(ctx), c.source ? image.data() + 0xA8600 : nullptr) << c.size;
    }
    std::free(ctx);
}

TEST(RomIcons, NoSourceGivesNothingToShow) {
    RomIcons icons;
    TileSheet sheet;
    sheet.pixel(0, 0, 0, 3);
    build_rom_icons(&icons, sheet.bytes);
    ASSERT_EQ(icons.width, 1);
    build_rom_icons(&icons, nullptr);
    EXPECT_EQ(icons.width, 0);
    EXPECT_EQ(icons.height, 0);
}

TEST(RomIcons, EmptyTilesGiveNothingToShow) {
    const RomIcons icons = build(TileSheet{});
    EXPECT_EQ(icons.width, 0);
    EXPECT_EQ(icons.height, 0);
}

TEST(RomIcons, PixelsLandWhereThePartsPlaceThem) {
    TileSheet sheet;
    // Picture 0, part 3 (20, -11, tile 0): row 0, x 0 lands on canvas row 24, column 1.
    sheet.pixel(0, 0, 0, 1);
    // Picture 0, part 1 (12, 5, tile 4): row 0, x 7 lands on canvas row 16, column 24.
    sheet.pixel(4, 0, 7, 2);
    const RomIcons icons = build(sheet);
    ASSERT_EQ(icons.width, 24);
    ASSERT_EQ(icons.height, 9);
    EXPECT_EQ(icons.pictures[0][8][0], 1);
    EXPECT_EQ(icons.pictures[0][0][23], 2);
    // Everything else of the box is transparent, in all three pictures.
    int drawn = 0;
    for (int k = 0; k < 3; k++) {
        for (int j = 0; j < icons.height; j++) {
            for (int i = 0; i < icons.width; i++) drawn += icons.pictures[k][j][i] != 0;
        }
    }
    EXPECT_EQ(drawn, 2);
}

TEST(RomIcons, ColourBitsAndTheSecondTileOfAPart) {
    TileSheet sheet;
    // Picture 1, part 1 (12, 5, tiles 10 and 11): row i = 8 + 2 comes from tile 11 row 2.
    sheet.pixel(10, 0, 0, 1);
    sheet.pixel(10, 0, 1, 2);
    sheet.pixel(10, 0, 2, 3);
    sheet.pixel(11, 2, 0, 3);
    const RomIcons icons = build(sheet);
    ASSERT_EQ(icons.width, 3);
    ASSERT_EQ(icons.height, 11);
    EXPECT_EQ(icons.pictures[1][0][0], 1);
    EXPECT_EQ(icons.pictures[1][0][1], 2);
    EXPECT_EQ(icons.pictures[1][0][2], 3);
    EXPECT_EQ(icons.pictures[1][10][0], 3);
}

TEST(RomIcons, OneBoxLinesTheThreePicturesUp) {
    TileSheet sheet;
    sheet.pixel(10, 0, 0, 2);  // picture 1, part 1: canvas row 16, column 17
    sheet.pixel(16, 0, 0, 3);  // picture 2, part 1: canvas row 14, column 17
    sheet.pixel(6, 0, 7, 1);   // picture 1, part 3 (12, -11): canvas row 16, column 8
    const RomIcons icons = build(sheet);
    ASSERT_EQ(icons.width, 10);
    ASSERT_EQ(icons.height, 3);
    EXPECT_EQ(icons.pictures[2][0][9], 3);
    EXPECT_EQ(icons.pictures[1][2][9], 2);
    EXPECT_EQ(icons.pictures[1][2][0], 1);
    EXPECT_EQ(icons.pictures[0][0][9], 0);
    EXPECT_EQ(icons.pictures[2][2][9], 0);
}

TEST(RomIcons, BoxOfMoreThanThirtyTwoRowsShowsNothing) {
    struct BoxCase {
        const char* name;
        int tile;
        int row;
        int height;  // 0: refused
    };
    // Picture 2, part 3 (-3, -11, tile 12) row 0 is canvas row 1; picture 0, part 3 (20, -11,
    // tiles 0 and 1) rows 8 and 9 are canvas rows 32 and 33.
    const BoxCase cases[] = {
        {"32 rows", 1, 0, 32},
        {"33 rows", 1, 1, 0},
    };
    for (const BoxCase& c : cases) {
        TileSheet sheet;
        sheet.pixel(12, 0, 0, 1);
        sheet.pixel(c.tile, c.row, 0, 2);
        const RomIcons icons = build(sheet);
        EXPECT_EQ(icons.height, c.height) << c.name;
        EXPECT_EQ(icons.width, c.height ? 1 : 0) << c.name;
        if (c.height) {
            EXPECT_EQ(icons.pictures[2][0][0], 1) << c.name;
            EXPECT_EQ(icons.pictures[0][31][0], 2) << c.name;
        }
    }
    // Fully drawn tiles reach from canvas row 1 to row 39.
    TileSheet full;
    std::memset(full.bytes, 0xFF, sizeof full.bytes);
    EXPECT_EQ(build(full).height, 0);
}

TEST(RomIcons, ProgramIconsComeFromTheOpenedRom) {
    GameRig rig;
    ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
    // The rig's image is 64 banks; draw one pixel into bank 42's graphics.
    uint8_t* rom = rig.as.rom.data();
    std::memset(rom + kRomIconSourceAt, 0, kSourceBytes);
    rom[kRomIconSourceAt + 16 * 4] = 0x01;  // tile 4, row 0, x 7, colour 1
    ASSERT_EQ(rom_icon_source(rig.ctx), rom + kRomIconSourceAt);
    build_rom_icons(rom_icon_source(rig.ctx));
    EXPECT_EQ(rom_icons()->width, 1);
    EXPECT_EQ(rom_icons()->height, 1);
    EXPECT_EQ(rom_icons()->pictures[0][0][0], 1);
    build_rom_icons(nullptr);
    EXPECT_EQ(rom_icons()->width, 0);
    rig_close(&rig);
}

}  // namespace
