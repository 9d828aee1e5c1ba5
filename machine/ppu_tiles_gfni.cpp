// The tile decoding with AVX-512, VBMI and GFNI: one byte permute places each tile's two row
// bytes as the matrix of an affine transform, and the transform takes pixel k's bit of each
// plane to bits 0 and 1 of byte k: eight tiles take three operations of the shuffle port after
// the fetch, where the AVX-512 form takes nine. This file alone is compiled for these
// extensions; the renderer calls it only when the processor and the system report them.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include "machine/ppu_tile_fetch.h"

void decode_tiles_gfni(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                       const uint8_t* data, int row, bool signed_tiles) {
    const __m256i row_offset = _mm256_set1_epi32(2 * row);
    const __m256i flip_step = _mm256_set1_epi32(14 - 4 * row);
    // Result bit i of byte k is the parity of matrix byte 7 - i and byte k of the operand: plane 0
    // goes in matrix byte 7 and plane 1 in byte 6, the operand picks pixel k's bit (7 - k, or k
    // when the tile is flipped), and the matrix's other bytes are zero.
    const __m512i matrix_bytes = _mm512_set_epi64(
        0x0E0F000000000000ll, 0x0C0D000000000000ll, 0x0A0B000000000000ll, 0x0809000000000000ll,
        0x0607000000000000ll, 0x0405000000000000ll, 0x0203000000000000ll, 0x0001000000000000ll);
    const __mmask64 matrix_rows = 0xC0C0C0C0C0C0C0C0ull;
    const __m512i normal = _mm512_set1_epi64(0x0102040810204080ll);
    const __m512i mirrored = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull));
    // Tile t's colour bits in all eight of its bytes.
    const __m512i bits_bytes = _mm512_set_epi64(
        0x0707070707070707ll, 0x0606060606060606ll, 0x0505050505050505ll, 0x0404040404040404ll,
        0x0303030303030303ll, 0x0202020202020202ll, 0x0101010101010101ll, 0x0000000000000000ll);
    const __m128i colour_mask = _mm_set1_epi8(0x07);
    const __m128i priority_mask = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i hflip_bit = _mm_set1_epi8(0x20);
    // The permute's plain and zeroing forms trip GCC 12's uninitialised-value warning.
    const __m512i zero = _mm512_setzero_si512();
    for (int k = 0; k < count; k += 8) {
        const __m128i attr_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(attrs + k));
        const __m128i rows = fetch_tile_rows(row_offset, flip_step, tiles + k, attrs + k, data, signed_tiles);
        const __m512i matrix =
            _mm512_mask_permutexvar_epi8(zero, matrix_rows, matrix_bytes, _mm512_zextsi128_si512(rows));
        const __mmask8 flip = static_cast<__mmask8>(_mm_test_epi8_mask(attr_bytes, hflip_bit));
        const __m512i pick = _mm512_mask_blend_epi64(flip, normal, mirrored);
        const __m512i index = _mm512_gf2p8affine_epi64_epi8(pick, matrix, 0);
        // palette << 2 | priority.
        const __m128i colour_bits = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(attr_bytes, colour_mask), 2),
                                                 _mm_and_si128(attr_bytes, priority_mask));
        const __m512i derived = _mm512_mask_permutexvar_epi8(zero, ~__mmask64{0}, bits_bytes,
                                                             _mm512_zextsi128_si512(colour_bits));
        // A whole store even for the last tiles, as in the AVX-512 form.
        _mm512_storeu_si512(out + 8 * k, _mm512_or_si512(index, derived));
    }
}
#endif
