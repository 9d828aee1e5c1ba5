// The handheld icons cut out of the ROM: three pictures, each of three 8 by 16 sprite images.
#include "game/rom_icons.h"

#include <cstring>

#include "game/context.h"

namespace {

constexpr int kCanvasColumns = 40;
constexpr int kCanvasRows = 48;

// A sprite image placed on the canvas: tiles first (rows 0-7) and first + 1 (rows 8-15).
struct IconPart {
    int8_t dy;
    int8_t dx;
    int8_t first_tile;
};

// The three parts of each icon sit 8 columns apart (dx 5, -3, -11), so they never overlap; only
// their heights differ.
constexpr IconPart kIconParts[kRomIconCount][3] = {
    {{12, 5, 4}, {10, -3, 2}, {20, -11, 0}},
    {{12, 5, 10}, {4, -3, 8}, {12, -11, 6}},
    {{10, 5, 16}, {3, -3, 14}, {-3, -11, 12}},
};

RomIcons g_rom_icons;

}  // namespace

const uint8_t* rom_icon_source(const GameContext* ctx) {
    const Machine& m = ctx->machine;
    // The size check covers all 18 tiles, up to tile 17, the lower half of the part whose
    // first_tile is 16.
    if (!m.rom || m.rom_size < kRomIconMinRom) return nullptr;
    return m.rom + kRomIconSourceAt;
}

void build_rom_icons(RomIcons* icons, const uint8_t* source) {
    std::memset(icons, 0, sizeof *icons);
    if (!source) return;

    uint8_t canvas[kRomIconCount][kCanvasRows][kCanvasColumns] = {};
    // The box starts inside out, so the first opaque pixel sets all four edges and bottom stays -1
    // if there is none.
    int top = kCanvasRows;
    int bottom = -1;
    int left = kCanvasColumns;
    int right = -1;
    for (int k = 0; k < kRomIconCount; k++) {
        for (const IconPart& part : kIconParts[k]) {
            for (int i = 0; i < 16; i++) {
                // A tile is 16 bytes, two per row: for first_tile 4 and i = 9 this is 16 * 5 + 2 =
                // 82, row 1 of tile 5.
                const uint8_t* row = source + 16 * (part.first_tile + (i >> 3)) + 2 * (i & 7);
                // The added 4 here and 12 below make the offsets positive: dy -3 to 20 gives rows
                // 1 to 39, dx -11 to 5 columns 1 to 24.
                const int r = part.dy + i + 4;
                for (int x = 0; x < 8; x++) {
                    const int bit = 7 - x;
                    const uint8_t c =
                        static_cast<uint8_t>(((row[0] >> bit) & 1) | (((row[1] >> bit) & 1) << 1));
                    const int q = part.dx + 12 + x;
                    // Colour 0 is skipped so that transparent margins do not widen the box.
                    if (c == 0 || q < 0 || q >= kCanvasColumns || r < 0 || r >= kCanvasRows) continue;
                    canvas[k][r][q] = c;
                    if (r < top) top = r;
                    if (r > bottom) bottom = r;
                    if (q < left) left = q;
                    if (q > right) right = q;
                }
            }
        }
    }

    // One box for all three, so that the pictures line up when they replace each other.
    if (bottom < 0) return;
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    // Width is at most 24, but height can reach 39; the icons then stay cleared, with both sizes
    // 0.
    if (w > kRomIconSide || h > kRomIconSide) return;
    icons->width = w;
    icons->height = h;
    for (int k = 0; k < kRomIconCount; k++) {
        for (int j = 0; j < h; j++) std::memcpy(icons->pictures[k][j], &canvas[k][top + j][left], w);
    }
}

void build_rom_icons(const uint8_t* source) { build_rom_icons(&g_rom_icons, source); }

const RomIcons* rom_icons() { return &g_rom_icons; }
