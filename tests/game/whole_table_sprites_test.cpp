// The OAM DMA split between the halves, the seam sprites of the upper half and the scroll.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"

namespace {

// Each test starts with a rig that runs an idle main program and has played one frame. ctx and m
// point into that rig, so they are valid until TearDown closes it.
class SpritesRig : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here makes gtest skip the test body but still run TearDown, so
        // rig_close is also called after a failed open.
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        rig_frames(&rig, 1);
    }
    void TearDown() override { rig_close(&rig); }

    GameRig rig;
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
};

// Tells where the bytes of an OAM table are expected to come from after the DMA. The values index
// want_current and want_other, so the order here must match the order of those arrays.
enum Fill { kGame, kRefreshed, kKept, kZero };

struct DmaCase {
    const char* name;
    // Wider than a stage byte, so that 0xFFFF in the first case can equal no stage number.
    uint16_t sprite_stage;
    bool refreshed_valid;
    uint8_t refreshed_stage;
    bool routine_running;
    Fill current;
    Fill other;
};

// Each row sets up who built which table, starts one DMA and checks both halves. In "swapped
// tables" the game's table is for half 2 and the refreshed one for half 3, so set 0 must end with
// 0x1E and set 1 with 0xB0. With the routine running, set 1 must keep its 0xDD instead.
TEST_F(SpritesRig, SplitOamDmaSendsEachTableToItsHalf) {
    // Current half 3 (VideoSet 0), other half 2 (VideoSet 1).
    const DmaCase cases[] = {
        {"no refreshed table", 0xFFFF, false, 0, false, kGame, kZero},
        {"normal case", 3, true, 2, false, kGame, kRefreshed},
        {"refreshed table belongs to the current half", 3, true, 3, false, kGame, kKept},
        {"swapped tables", 2, true, 3, false, kRefreshed, kGame},
        {"swapped tables, routine running", 2, true, 3, true, kRefreshed, kKept},
        {"game built the other half", 2, true, 2, false, kKept, kRefreshed},
        {"game built the other half, none refreshed", 2, false, 0, false, kKept, kGame},
        {"same, routine running", 2, false, 0, true, kKept, kKept},
    };
    game_byte(ctx, ctx->profile->mode_addr) = 4;
    game_byte(ctx, ctx->profile->stage_addr) = 3;
    whole_table_reset(ctx, true);
    // 0xC600 is the page that the DMA value 0xC6 names. 160 bytes are 40 sprites of 4 bytes.
    for (int i = 0; i < 160; i++) game_byte(ctx, static_cast<uint16_t>(0xC600 + i)) = 0xB0;
    for (const DmaCase& c : cases) {
        // Four different values (0xB0, 0x1E, 0xCC, 0xDD) let a byte in OAM show its origin. They
        // are filled in again for each row because the DMA of the row before has overwritten them.
        std::memset(m->s.sets[0].oam, 0xCC, 160);
        std::memset(m->s.sets[1].oam, 0xDD, 160);
        std::memset(ctx->persist.other_sprites, 0x1E, 160);
        ctx->persist.other_sprites_valid = c.refreshed_valid ? 1 : 0;
        ctx->other_sprites_stage = c.refreshed_stage;
        ctx->sprite_stage = c.sprite_stage;
        ctx->sprite_routine_running = c.routine_running ? 1 : 0;

        // The write starts the copy, so all the state above must be in place first. The checks
        // follow at once: the copy has to be complete when the call returns.
        bus_write(m, 0xFF46, 0xC6);

        const uint8_t want_current[] = {0xB0, 0x1E, 0xCC, 0x00};
        const uint8_t want_other[] = {0xB0, 0x1E, 0xDD, 0x00};
        // The first and the last byte show a copy that starts late or ends early.
        for (int i : {0, 159}) {
            EXPECT_EQ(m->s.sets[0].oam[i], want_current[c.current]) << c.name;
            EXPECT_EQ(m->s.sets[1].oam[i], want_other[c.other]) << c.name;
        }
    }
    // The last row leaves the flag at 1.
    ctx->sprite_routine_running = 0;
}

// Without whole_table_reset the DMA is a plain copy to set 0. The source bytes count from 0 to
// 159, so a shifted copy would show, and set 1 must keep its 0xDD.
TEST_F(SpritesRig, SplitOamDmaWithTheViewOffFillsVideoSetZero) {
    std::memset(m->s.sets[1].oam, 0xDD, 160);
    // A stale count from an earlier build: the DMA has to clear it, or old extra sprites would
    // stay on the list.
    m->extra_sprites[1].count = 3;
    for (int i = 0; i < 160; i++) game_byte(ctx, static_cast<uint16_t>(0xC600 + i)) = static_cast<uint8_t>(i);
    bus_write(m, 0xFF46, 0xC6);
    EXPECT_EQ(m->s.sets[0].oam[0], 0);
    EXPECT_EQ(m->s.sets[0].oam[159], 159);
    EXPECT_EQ(m->s.sets[1].oam[0], 0xDD);
    EXPECT_EQ(m->extra_sprites[1].count, 0);
}

// Puts sprites straight into the OAM and tiles into the VRAM of set 0. The tests then call
// build_upper_sprites and read the result from extra_sprites[1].
class SeamSprites : public SpritesRig {
protected:
    void SetUp() override {
        SpritesRig::SetUp();
        m->s.io[kLCDC] = 0x97;  // display, sprites, 8x16 sprites, background
        std::memset(m->s.sets[0].oam, 0, 160);
        uint8_t* vram = m->s.sets[0].vram[0];
        // A tile row is two bytes, the low bit plane first, so 0xFF, 0x00 makes eight pixels of
        // colour 1 and 0x00, 0xFF eight of colour 2. The 32 bytes cover the 16 rows of an 8x16
        // sprite.
        for (int i = 0; i < 32; i += 2) {
            vram[0x1A * 16 + i] = 0xFF;  // tile pair 0x1A: colour 1
            vram[0x1A * 16 + i + 1] = 0x00;
            vram[0x1C * 16 + i] = 0x00;  // tile pair 0x1C: colour 2
            vram[0x1C * 16 + i + 1] = 0xFF;
        }
    }
    // Takes screen coordinates and stores them with the offsets of OAM, 16 for Y and 8 for X: a
    // top of -4 is stored as 12. The default attributes select colour palette 7; 0x37 in the cases
    // adds the horizontal flip bit.
    void sprite(int index, int y, int x, uint8_t tile, uint8_t attributes = 0x17) {
        uint8_t* e = m->s.sets[0].oam + 4 * index;
        e[0] = static_cast<uint8_t>(y + 16);
        e[1] = static_cast<uint8_t>(x + 8);
        e[2] = tile;
        e[3] = attributes;
    }
    // The extra sprite at (Y, X), or null.
    const uint8_t* extra_at(uint8_t y, uint8_t x) const {
        const ExtraSpriteList& list = m->extra_sprites[1];
        for (int i = 0; i < list.count; i++) {
            // y and x are compared as raw OAM values, so callers must add the 16 and 8 themselves.
            if (list.oam[4 * i] == y && list.oam[4 * i + 1] == x) return list.oam + 4 * i;
        }
        return nullptr;
    }
};

struct SeamCase {
    const char* name;
    int count;
    int top;
    uint8_t attributes;
    bool tall_sprites;
    bool lower_sprite;  // one more sprite 16 rows below the others
    // Expected length of the list for the upper half; 0 means that the sprites must not be carried
    // over the seam.
    int extra;
};

// The rows come in pairs around each limit: five and six sprites, a top of -8 and -9, a top of 8
// and 9.
TEST_F(SeamSprites, Thresholds) {
    const SeamCase cases[] = {
        {"five sprites", 5, -4, 0x17, true, false, 0},
        {"six sprites", 6, -4, 0x17, true, false, 12},
        {"flipped horizontally", 6, -4, 0x37, true, false, 12},
        {"top at -8", 6, -8, 0x17, true, false, 12},
        {"top at -9", 6, -9, 0x17, true, false, 0},
        {"top at 8", 6, 8, 0x17, true, true, 2},
        {"top at 9", 6, 9, 0x17, true, true, 0},
        {"another palette", 6, -4, 0x16, true, false, 0},
        {"8x8 sprites", 6, -4, 0x17, false, false, 0},
    };
    for (const SeamCase& c : cases) {
        std::memset(m->s.sets[0].oam, 0, 160);
        // 0x93 is 0x97 without bit 2, which selects 8x16 sprites.
        m->s.io[kLCDC] = c.tall_sprites ? 0x97 : 0x93;
        for (int i = 0; i < c.count; i++) sprite(i, c.top, 8 * i, 0x1A, c.attributes);
        // With a top of 8 this sprite covers rows 24 to 39 at the left edge.
        if (c.lower_sprite) sprite(c.count, c.top + 16, 0, 0x1A, c.attributes);
        build_upper_sprites(ctx);
        // The list is not cleared between rows, so a 0 after a 12, as for "top at -9", also shows
        // that the build starts its count afresh.
        EXPECT_EQ(m->extra_sprites[1].count, c.extra) << c.name;
    }
}

TEST_F(SeamSprites, PartAboveTheSeamAppearsAtTheBottomOfTheUpperHalf) {
    for (int i = 0; i < 6; i++) sprite(i, -4, 8 * i, 0x1A);
    build_upper_sprites(ctx);
    const ExtraSpriteList& list = m->extra_sprites[1];
    ASSERT_EQ(list.count, 12);
    EXPECT_EQ(list.source_set, 0);
    // With private tiles, e[2] below counts 32-byte tile pairs in list.tiles and is not a VRAM
    // tile number.
    EXPECT_EQ(list.private_tiles, 1);
    for (int j = 0; j < 6; j++) {
        // Band 2 starts at line top + 136 = 132: the sprites' top 4 rows.
        const uint8_t* e = extra_at(132 + 16, static_cast<uint8_t>(8 * (j + 1)));
        ASSERT_NE(e, nullptr) << j;
        // The palette stays 7, but bit 4 of the source attributes 0x17 is gone.
        EXPECT_EQ(e[3], 7);
        const uint8_t* tile = list.tiles + 32 * e[2];
        for (int row = 0; row < 16; row++) {
            EXPECT_EQ(tile[2 * row], row < 4 ? 0xFF : 0x00) << j << " " << row;
            EXPECT_EQ(tile[2 * row + 1], 0) << j << " " << row;
        }
    }
}

// Five sprites fill columns 0-39 of the upper rows, while the lower rows have sprites at columns
// 0-7 and 40-47 alone. Columns 8-39 between them must be filled in every second pixel, the nearer
// side giving the colour.
TEST_F(SeamSprites, GapsInTheLowerRowsAreFilledFromBothSides) {
    for (int i = 0; i < 5; i++) sprite(i, 0, 8 * i, 0x1A);
    sprite(5, 16, 0, 0x1A);   // colour 1 at columns 0-7 of grid rows 16-31
    sprite(6, 16, 40, 0x1C);  // colour 2 at columns 40-47
    build_upper_sprites(ctx);

    // Grid row 20 shows at line top + 119 + 11 = 130: band 1 (Y - 16 = 120), tile row 10.
    struct Block {
        // Column of the grid in steps of 8 pixels, with the two bit planes expected in one tile
        // row. Bit 7 is the leftmost pixel, so 0x55 in block 1 sets columns 9, 11, 13 and 15.
        int j;
        uint8_t lo;
        uint8_t hi;
    };
    const Block blocks[] = {
        {0, 0xFF, 0x00},                   // the left sprite itself
        {1, 0x55, 0x00},                   // columns 9-15, every second one, take the left colour
        {2, 0x55, 0x00},                   // up to column 23
        {3, 0x00, 0x55},                   // from column 25 on the right colour
        {4, 0x00, 0x55}, {5, 0x00, 0xFF},  // the right sprite
    };
    for (const Block& b : blocks) {
        const uint8_t* e = extra_at(120 + 16, static_cast<uint8_t>(8 * (b.j + 1)));
        ASSERT_NE(e, nullptr) << b.j;
        const uint8_t* tile = m->extra_sprites[1].tiles + 32 * e[2];
        EXPECT_EQ(tile[2 * 10], b.lo) << b.j;
        EXPECT_EQ(tile[2 * 10 + 1], b.hi) << b.j;
    }
}

struct ScrollCase {
    const char* name;
    bool narrow;
    uint8_t pan;
    uint8_t hold;
    uint8_t pos_x;
    uint8_t shake_x;
    uint8_t shake_y;
    uint8_t want_pan;
    uint8_t want_scx;
    uint8_t want_scy;
};

// The pan moves by 2 a call within 0 to 32, and the shake is subtracted from it modulo 256. "held"
// keeps the pan at 10 although the object is at 200, giving 10 - 4 = 6 and 0 - 1 = 255. With the
// whole width shown the pan goes to 0, so a shake of 3 gives 253.
TEST_F(SpritesRig, TableScroll) {
    const ScrollCase cases[] = {
        {"whole width", false, 20, 0, 160, 3, 2, 0, 253, 254},
        {"pans right towards the object", true, 10, 0, 154, 0, 0, 12, 12, 0},
        {"pans left", true, 10, 0, 153, 0, 0, 8, 8, 0},
        {"stops at 32", true, 32, 0, 200, 0, 0, 32, 32, 0},
        {"stops at 0", true, 0, 0, 20, 0, 0, 0, 0, 0},
        {"held", true, 10, 1, 200, 4, 1, 10, 6, 255},
    };
    const GameProfile* p = ctx->profile;
    for (const ScrollCase& c : cases) {
        ctx->narrow_table = c.narrow ? 1 : 0;
        game_byte(ctx, p->pan_addr) = c.pan;
        game_byte(ctx, p->pan_hold_addr) = c.hold;
        game_byte(ctx, static_cast<uint16_t>(p->pos_x_addr + 1)) = c.pos_x;
        game_byte(ctx, p->shake_x_addr) = c.shake_x;
        game_byte(ctx, p->shake_y_addr) = c.shake_y;
        table_scroll(ctx);
        EXPECT_EQ(game_byte(ctx, p->pan_addr), c.want_pan) << c.name;
        // The scroll is read from high RAM, not from the scroll registers.
        EXPECT_EQ(m->s.hram[0x21], c.want_scx) << c.name;
        EXPECT_EQ(m->s.hram[0x20], c.want_scy) << c.name;
    }
}

}  // namespace
