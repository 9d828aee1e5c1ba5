// Tile expansion shared by the renderer and its SSSE3 path.
#pragma once

#include <cstdint>

// One map entry's tile row, found without branches: the attribute picks the bank, the
// vertical flip picks the row and the horizontal flip picks the expansion table.
struct MapRowSource {
    const uint8_t* banks;    // bank 0, then bank 1
    const uint64_t* expand;  // 256 normal rows, then 256 flipped ones
    int tile_xor;            // 0x80 in signed addressing, where tile 0 sits at 0x1000
    int tile_base;
    int row_offset[2];  // 2 * row, unflipped and flipped
};

// Eight 2-bit colour indices, one a byte, leftmost pixel in byte 0.
inline uint64_t map_row_bits(const MapRowSource& src, uint8_t tile, uint8_t attr) {
    const uint8_t* data = src.banks + ((attr & 0x08) << 10) + src.tile_base + ((tile ^ src.tile_xor) << 4) +
                          src.row_offset[(attr >> 6) & 1];
    const uint64_t* table = src.expand + ((attr & 0x20) << 3);
    return table[data[0]] | (table[data[1]] << 1);
}

// Whole tiles of one map row side by side: map columns column, column + 1, ... (mod 32) go to
// out[0..8 * count). Where index is not null, the colour indices and priority bits go there too.
struct TileSpan {
    uint32_t* out;
    uint8_t* index;
    uint8_t* priority;
    const uint8_t* tiles;  // the map row's 32 entries in bank 0
    const uint8_t* attrs;  // and their attributes in bank 1
    int column;
    int count;
};

// Draws a span, colouring each tile as soon as it is decoded. Needs a processor with SSSE3;
// kept in its own file, which alone is compiled for it.
void draw_tiles_ssse3(const TileSpan& span, const MapRowSource& src, const uint32_t* colors);
// Writes the colours of the sprite row `bits` (one 2-bit index a byte) at the columns whose
// byte in `draw` is 1; `colors` are the sprite palette's 4.
void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
