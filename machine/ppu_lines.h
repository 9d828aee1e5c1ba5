// The line renderer's two stages and their vector forms. A map span is first decoded into colour
// numbers, one byte a pixel (bits 0-1 the colour index, 2-4 the palette, 7 the background
// priority), then converted to host colours, looked up in the palette's 32 converted colours. The vector
// forms live in files compiled for their instruction sets and are called only where the processor has them.
// Declarations only: nothing here may be compiled differently in those files.
#pragma once

#include <cstdint>

// Decodes count tiles of one map row into out[0 .. 8 * count), and may write colour numbers up
// to the next multiple of four tiles (AVX2) or eight tiles (AVX-512). tiles and attrs hold the map entries in
// order and can be read eight entries past count; data is tile data bank 0 (at 0x1000 for signed tile
// numbers) with bank 1 0x2000 on; row is the pixel row inside the tiles.
void decode_tiles_avx2(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                       const uint8_t* data, int row, bool signed_tiles);
void decode_tiles_avx512(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                         const uint8_t* data, int row, bool signed_tiles);
// As the AVX2 form (the same writes), with GFNI.
void decode_tiles_avx2_gfni(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                            const uint8_t* data, int row, bool signed_tiles);
// As the AVX-512 form (the same writes), with VBMI and GFNI.
void decode_tiles_gfni(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                       const uint8_t* data, int row, bool signed_tiles);
// Converts count colour numbers (count >= 16 for SSSE3 and AVX-512, >= 32 for AVX2) to host
// colours.
void convert_colors_ssse3(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors);
void convert_colors_avx2(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors);
void convert_colors_avx512(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors);
// Writes the colours of the sprite row `bits` (one 2-bit index a byte) at the columns whose
// byte in `draw` is 1; `colors` are the sprite palette's 4.
void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
void blend_sprite_avx512(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors);
// Bit i is set when entry i of a 40-entry sprite table covers line ly (all 160 bytes are read).
uint64_t line_candidates_avx512(const uint8_t* oam, uint8_t ly, int height);
