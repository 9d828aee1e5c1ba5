// Tile rows found by their map entries, for the renderer's plain decoding.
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
