// The AVX2 tile decoding with GFNI: a byte shuffle places each tile's two row bytes as the
// matrix of an affine transform, which takes pixel k's bit of each plane to bits 0 and 1 of
// byte k, in place of the per-bit masks and compares of the AVX2 form. This file alone is
// compiled for AVX2 and GFNI; the renderer calls it only when the processor and the system
// report them.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include "machine/ppu_tile_fetch.h"

void decode_tiles_avx2_gfni(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                            const uint8_t* data, int row, bool signed_tiles) {
    const __m256i row_offset = _mm256_set1_epi32(2 * row);
    const __m256i flip_step = _mm256_set1_epi32(14 - 4 * row);
    // The row words are in both lanes; lane L of the first group takes tiles 2L and 2L + 1 (of
    // the second, 4 + 2L and 5 + 2L): plane 0 to matrix byte 7, plane 1 to byte 6, the other
    // bytes zero (index bit 7 set).
    const __m256i matrix_first = _mm256_setr_epi64x(
        static_cast<long long>(0x0001808080808080ull), static_cast<long long>(0x0203808080808080ull),
        static_cast<long long>(0x0405808080808080ull), static_cast<long long>(0x0607808080808080ull));
    const __m256i matrix_last = _mm256_setr_epi64x(
        static_cast<long long>(0x0809808080808080ull), static_cast<long long>(0x0A0B808080808080ull),
        static_cast<long long>(0x0C0D808080808080ull), static_cast<long long>(0x0E0F808080808080ull));
    // The attribute-derived bytes of tile t: colour bits at byte t, the flip (bit 7) at 8 + t.
    const __m256i bits_first = _mm256_setr_epi64x(0x0000000000000000ll, 0x0101010101010101ll,
                                                  0x0202020202020202ll, 0x0303030303030303ll);
    const __m256i four = _mm256_set1_epi8(4);
    const __m256i eight = _mm256_set1_epi8(8);
    const __m256i bits_last = _mm256_add_epi8(bits_first, four);
    const __m256i flip_first = _mm256_add_epi8(bits_first, eight);
    const __m256i flip_last = _mm256_add_epi8(bits_last, eight);
    const __m256i normal = _mm256_set1_epi64x(0x0102040810204080ll);
    const __m256i mirrored = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m128i colour_mask = _mm_set1_epi8(0x07);
    const __m128i priority_mask = _mm_set1_epi8(static_cast<char>(0x80));

    auto expand = [&](__m256i rows, __m256i derived, __m256i select_matrix, __m256i select_bits,
                      __m256i select_flip) {
        const __m256i matrix = _mm256_shuffle_epi8(rows, select_matrix);
        const __m256i pick = _mm256_blendv_epi8(normal, mirrored, _mm256_shuffle_epi8(derived, select_flip));
        const __m256i index = _mm256_gf2p8affine_epi64_epi8(pick, matrix, 0);
        return _mm256_or_si256(index, _mm256_shuffle_epi8(derived, select_bits));
    };

    for (int k = 0; k < count; k += 8) {
        const __m128i attr_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(attrs + k));
        const __m256i rows = _mm256_broadcastsi128_si256(
            fetch_tile_rows(row_offset, flip_step, tiles + k, attrs + k, data, signed_tiles));
        // Bytes 0-7: palette << 2 | priority; bytes 8-15: the horizontal flip moved to bit 7.
        const __m128i colour_bits = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(attr_bytes, colour_mask), 2),
                                                 _mm_and_si128(attr_bytes, priority_mask));
        const __m256i derived =
            _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(colour_bits, _mm_slli_epi16(attr_bytes, 2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k),
                            expand(rows, derived, matrix_first, bits_first, flip_first));
        if (k + 4 < count) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k + 32),
                                expand(rows, derived, matrix_last, bits_last, flip_last));
        }
    }
}
#endif
