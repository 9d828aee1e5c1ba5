// Tile expansion shared by the renderer and its SSSE3 path.
#pragma once

#include <cstdint>

constexpr int kTileRunMax = 256 / 8 + 1;

// Full tiles of one span, mapped to colours in one pass after the span is decoded.
struct TileRun {
    uint64_t index[kTileRunMax];
    uint8_t palette[kTileRunMax];
};

// Maps each tile's eight 2-bit indices through its palette's 4 colours. Needs a processor
// with SSSE3; kept in its own file, which alone is compiled for it.
void map_tiles_ssse3(uint32_t* out, const TileRun& run, int count, const uint32_t* colors);
// Writes the colours of the sprite row `bits` (one 2-bit index a byte) at the columns whose
// byte in `draw` is 1; `colors` are the sprite palette's 4.
void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
