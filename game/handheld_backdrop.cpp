#include "game/handheld_backdrop.h"

#include <cmath>

#include "game/context.h"
#include "game/picture_sizes.h"
#include "machine/machine.h"
#include "machine/ppu.h"

namespace {

// How a stage's background goes on past the picture: map rows [first, first + period) repeat,
// the band's rows under the picture are the real ones, or a field of stars.
struct StageExtension {
    int32_t group;
    int32_t first;
    int32_t period;
    int32_t band_first;
    int32_t band_rows;
    bool stars;
};
constexpr StageExtension kStageExtensions[] = {
    {4, 16, 2, 16, 2, false}, {2, 14, 4, 16, 2, false}, {3, 12, 4, 16, 2, false},
    {5, 12, 6, 15, 3, false}, {1, 14, 4, 0, 0, true},
};

// The group whose arena may show in the picture's top row.
constexpr int32_t kArenaGroup = 4;
// The two star tiles and the map entry whose attributes they are drawn with.
constexpr uint8_t kStarTileA = 0xD9;
constexpr uint8_t kStarTileB = 0xDA;
constexpr uint16_t kStarAttrEntry = 0x220;
// The side walls: map columns from the left edge and from the right half of the screen.
constexpr int32_t kRightWallColumn = 18;

// A colour of a palette (two bytes, little-endian) as the video unit turns it into a pixel.
uint32_t palette_pixel(const uint8_t* palette, int index) {
    const uint32_t c =
        static_cast<uint32_t>(palette[2 * index]) | static_cast<uint32_t>(palette[2 * index + 1]) << 8;
    auto channel = [](uint32_t v) { return (255 * v + 15) / 31; };
    return channel(c & 31) << 16 | channel(c >> 5 & 31) << 8 | channel(c >> 10 & 31);
}

// The game's background as the video unit draws it from VideoSet 0.
struct Background {
    const VideoSet* vs;
    uint8_t lcdc;
    uint16_t map;
    uint32_t colours[32];
};

int32_t floor_div8(int32_t v) { return v >= 0 ? v / 8 : -((7 - v) / 8); }

uint32_t tile_pixel(const Background& bg, uint8_t tile, uint8_t attr, int32_t px, int32_t py) {
    if (attr & 0x20) px = 7 - px;
    if (attr & 0x40) py = 7 - py;
    const int32_t at = (bg.lcdc & 0x10) ? tile * 16 : 0x1000 + static_cast<int8_t>(tile) * 16;
    const uint8_t* d = bg.vs->vram[(attr >> 3) & 1] + at + 2 * py;
    const int32_t c = ((d[0] >> (7 - px)) & 1) | (((d[1] >> (7 - px)) & 1) << 1);
    return bg.colours[(attr & 7) * 4 + c];
}

uint16_t map_entry_at(int32_t col, int32_t row) {
    return static_cast<uint16_t>((row & 31) * 32 + (col & 31));
}

// Whether the arena shows in the picture's top row.
bool arena_top(const uint32_t* pic, int32_t stride, int32_t w, int32_t h) {
    if (w < 94 || h < 5) return false;
    auto at = [&](int32_t x, int32_t y) { return pic[static_cast<int64_t>(y) * stride + x] & 0xFFFFFF; };
    return at(66, 0) == at(93, 0) && at(64, 0) != at(66, 0) && at(65, 0) != at(66, 0) &&
           at(64, 4) == at(66, 0);
}

// The arena's round top, cut off by the picture's edge, drawn whole above it.
void arena_dome(const BackdropCanvas& c, const uint32_t* pic) {
    const uint32_t rim = pic[64] & 0xFFFFFF;
    const double cy = c.pic_y + 7.83;
    for (int32_t y = c.pic_y - 10; y < c.pic_y; y++) {
        for (int32_t x = 56; x <= 103; x++) {
            const double dx = x + 0.5 - 80.0;
            const double dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= 16.0) continue;
            const int32_t cx = c.pic_x + x;
            if (cx < 0 || cx >= c.width) continue;
            c.pixels[static_cast<int64_t>(y) * c.width + cx] = d >= 15.0 ? rim : pic[x] & 0xFFFFFF;
        }
    }
}

}  // namespace

bool draw_stage_extension(const BackdropCanvas& c, const uint32_t* pic, int32_t pic_stride,
                          const GameStatus& st, const GameContext* game) {
    if (!st.lcd_on || c.pic_w < kScreenWidth) return false;
    const int32_t group = stage_group_of(game, st.stage);
    const StageExtension* ext = nullptr;
    for (const StageExtension& e : kStageExtensions) {
        if (e.group == group) ext = &e;
    }
    if (!ext) return false;
    const Machine& m = game->machine;
    Background bg{};
    bg.vs = &m.s.sets[0];
    bg.lcdc = m.s.io[kLCDC];
    bg.map = (bg.lcdc & 0x08) ? 0x1C00 : 0x1800;
    const uint8_t* pal = ppu_bg_palette(&m, 0);
    for (int i = 0; i < 32; i++) bg.colours[i] = palette_pixel(pal, i);
    const int32_t scx = m.s.io[kSCX];
    const int32_t scy = m.s.io[kSCY];
    const uint8_t* map_tiles = bg.vs->vram[0] + bg.map;
    const uint8_t* map_attrs = bg.vs->vram[1] + bg.map;
    const uint8_t star_attr = map_attrs[kStarAttrEntry];
    for (int32_t y = 0; y < c.height; y++) {
        const int32_t offset = y - c.pic_y;
        if (offset >= 0 && offset < c.pic_h) continue;
        const int32_t line = scy + offset;
        const int32_t tile_row = floor_div8(line);
        const int32_t py = line - tile_row * 8;
        int32_t rel = (tile_row - ext->first) % ext->period;
        if (rel < 0) rel += ext->period;
        const int32_t map_row = ext->first + rel;
        // The band's rows are the real ones under the picture, where they differ from the walls.
        const bool in_band = offset >= c.pic_h && ext->band_rows > 0 && tile_row >= ext->band_first &&
                             tile_row < ext->band_first + ext->band_rows;
        uint32_t* row = c.pixels + static_cast<int64_t>(y) * c.width;
        for (int32_t x = 0; x < kScreenWidth; x++) {
            const int32_t cx = c.pic_x + x;
            if (cx < 0 || cx >= c.width) continue;
            const int32_t sx = scx + x;
            const int32_t px = sx & 7;
            const int32_t parity = (sx >> 3) & 1;
            if (ext->stars) {
                const uint32_t h =
                    static_cast<uint32_t>(x >> 3) * 73856093u ^ static_cast<uint32_t>(tile_row) * 19349663u;
                row[cx] = tile_pixel(bg, (h >> 4) & 1 ? kStarTileB : kStarTileA, star_attr, x & 7, py);
                continue;
            }
            const int32_t col = (x < kScreenWidth / 2 ? 0 : kRightWallColumn) + parity;
            uint16_t e = map_entry_at(col, map_row);
            if (in_band) {
                const uint16_t real = map_entry_at(sx >> 3, tile_row);
                if (map_tiles[real] != map_tiles[e] || map_attrs[real] != map_attrs[e]) e = real;
            }
            row[cx] = tile_pixel(bg, map_tiles[e], map_attrs[e], px, py);
        }
    }
    if (group == kArenaGroup && c.pic_y >= 10 && arena_top(pic, pic_stride, c.pic_w, c.pic_h))
        arena_dome(c, pic);
    return true;
}

uint32_t backdrop_colour(const GameContext* game) {
    const uint8_t* pal = ppu_bg_palette(&game->machine, 0);
    if (!pal) return 0;
    return palette_pixel(pal, 3);
}
