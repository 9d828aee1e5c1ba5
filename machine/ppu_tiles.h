// Tile expansion shared by the renderer and its SSSE3 path.
#pragma once

#include <cstdint>

// Where a map entry's tile row lies, by the attribute bits that choose it: the bank (bit 3),
// the horizontal flip (bit 5, the expansion table) and the vertical flip (bit 6, the row), so
// that one table look-up replaces the arithmetic on each bit.
struct RowEntry {
    const uint8_t* data;  // the row's two bytes in tile 0
    // Low bytes: the 256 rows of this flip; high bytes 512 entries on, shifted by one.
    const uint64_t* expand;
};

struct MapRowSource {
    RowEntry entries[16];  // by (attr >> 3) & 0x0D; the others are never set
    bool signed_tiles;     // tile numbers count from 0x1000 as -128 to 127
};

// banks: bank 0, then bank 1; expand: the normal expansion table, the flipped one 256 entries on.
inline void map_row_source_init(MapRowSource* src, const uint8_t* banks, const uint64_t* expand, int row,
                                bool signed_tiles) {
    const uint8_t* tile0 = banks + (signed_tiles ? 0x1000 : 0);
    // Only the eight entries the mask can reach.
    for (int bank = 0; bank < 2; bank++) {
        for (int flips = 0; flips < 4; flips++) {
            RowEntry& e = src->entries[bank | (flips << 2)];
            e.data = tile0 + bank * 0x2000 + ((flips & 2) ? 2 * (7 - row) : 2 * row);
            e.expand = expand + ((flips & 1) ? 256 : 0);
        }
    }
    src->signed_tiles = signed_tiles;
}

// Eight 2-bit colour indices, one a byte, leftmost pixel in byte 0.
template <bool kSigned>
inline uint64_t map_row_bits(const RowEntry* entries, uint8_t tile, uint8_t attr) {
    const RowEntry& e = entries[(attr >> 3) & 0x0D];
    const uint8_t* data = e.data + (kSigned ? static_cast<int8_t>(tile) : tile) * 16;
    return e.expand[data[0]] | e.expand[512 + data[1]];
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
    const int column = span.column;
    const int count = span.count;
    const int first = count < 32 - column ? count : 32 - column;
    for (int t = 0; t < first; t++) body(t, column + t);
    for (int t = first; t < count; t++) body(t, t - first);
}

// Draws a span, colouring each tile as soon as it is decoded. Needs a processor with SSSE3;
// kept in its own file, which alone is compiled for it.
void draw_tiles_ssse3(const TileSpan& span, const MapRowSource& src, const uint32_t* colors);
// Writes the eight colours of one tile row `bits` (one 2-bit index a byte).
void draw_tile_row_ssse3(uint32_t* out, uint64_t bits, const uint32_t* colors);
// Writes the colours of the sprite row `bits` (one 2-bit index a byte) at the columns whose
// byte in `draw` is 1; `colors` are the sprite palette's 4.
void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
