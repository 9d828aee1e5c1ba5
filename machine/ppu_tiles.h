// Tile expansion shared by the renderer and its SSSE3 path.
#pragma once

#include <cstdint>

// One map entry's tile row, found without branches: the attribute picks the bank, the
// vertical flip picks the row and the horizontal flip picks the expansion table.
struct MapRowSource {
    const uint8_t* rows[2];  // the row's two bytes in tile 0 of bank 0, unflipped and flipped
    // Low bytes: 256 normal rows, then 256 flipped ones; high bytes the same, shifted by one.
    const uint64_t* expand;
    bool signed_tiles;  // tile numbers count from 0x1000 as -128 to 127
};

// Eight 2-bit colour indices, one a byte, leftmost pixel in byte 0.
template <bool kSigned>
inline uint64_t map_row_bits(const uint8_t* const rows[2], const uint64_t* expand, uint8_t tile, uint8_t attr) {
    const int number = kSigned ? static_cast<int8_t>(tile) : tile;
    const uint8_t* data = rows[(attr >> 6) & 1] + ((attr & 0x08) << 10) + number * 16;
    const uint64_t* table = expand + ((attr & 0x20) << 3);
    return table[data[0]] | table[512 + data[1]];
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

// Runs body(t, c) for the span's tiles t = 0 .. count - 1 at map columns c, in at most two
// pieces that do not wrap.
template <typename Body>
inline void for_span_columns(const TileSpan& span, Body body) {
    const int first = span.count < 32 - span.column ? span.count : 32 - span.column;
    for (int t = 0; t < first; t++) body(t, span.column + t);
    for (int t = first; t < span.count; t++) body(t, t - first);
}

// Draws a span, colouring each tile as soon as it is decoded. Needs a processor with SSSE3;
// kept in its own file, which alone is compiled for it.
void draw_tiles_ssse3(const TileSpan& span, const MapRowSource& src, const uint32_t* colors);
// Writes the eight colours of one tile row `bits` (one 2-bit index a byte).
void draw_tile_row_ssse3(uint32_t* out, uint64_t bits, const uint32_t* colors);
// Writes the colours of the sprite row `bits` (one 2-bit index a byte) at the columns whose
// byte in `draw` is 1; `colors` are the sprite palette's 4.
void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
