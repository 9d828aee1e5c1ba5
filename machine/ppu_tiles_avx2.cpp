// The AVX2 forms of the line renderer's stages. This file alone is compiled for AVX2; the
// renderer calls it only when the processor and the system report the feature. It includes no
// header with inline code, so that nothing built for AVX2 can stand in for the plain build's.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include "machine/ppu_tile_fetch.h"

void decode_tiles_avx2(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                       const uint8_t* data, int row, bool signed_tiles) {
    const __m256i row_offset = _mm256_set1_epi32(2 * row);
    const __m256i flip_step = _mm256_set1_epi32(14 - 4 * row);
    // The tile rows are two bytes a tile, eight tiles in the low lane, repeated in the high one.
    // Each lane picks the low (or high) byte of one tile eight times, then of the next: tiles
    // 0 and 1 in the low lane, 2 and 3 in the high one (and 4 to 7 in the second group).
    const __m256i low_first = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4,
                                               4, 4, 4, 6, 6, 6, 6, 6, 6, 6, 6);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i eight = _mm256_set1_epi8(8);
    const __m256i high_first = _mm256_add_epi8(low_first, one);
    const __m256i low_last = _mm256_add_epi8(low_first, eight);
    const __m256i high_last = _mm256_add_epi8(high_first, eight);
    // The attribute-derived bytes of tiles 0-3 (colour bits) and 8-11 (flip in bit 7), then 4-7, 12-15.
    const __m256i bits_first = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                                2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits_last = _mm256_add_epi8(bits_first, _mm256_set1_epi8(4));
    const __m256i flip_first = _mm256_add_epi8(bits_first, eight);
    const __m256i flip_last = _mm256_add_epi8(bits_first, _mm256_set1_epi8(12));
    const __m256i normal = _mm256_set1_epi64x(0x0102040810204080ll);
    const __m256i mirrored = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i two = _mm256_set1_epi8(2);
    const __m128i colour_mask = _mm_set1_epi8(0x07);
    const __m128i priority_mask = _mm_set1_epi8(static_cast<char>(0x80));

    auto expand = [&](__m256i pairs, __m256i derived, __m256i select_low, __m256i select_high,
                      __m256i select_bits, __m256i select_flip) {
        const __m256i low = _mm256_shuffle_epi8(pairs, select_low);
        const __m256i high = _mm256_shuffle_epi8(pairs, select_high);
        const __m256i mask = _mm256_blendv_epi8(normal, mirrored, _mm256_shuffle_epi8(derived, select_flip));
        const __m256i low_set = _mm256_cmpeq_epi8(_mm256_and_si256(low, mask), mask);
        const __m256i high_set = _mm256_cmpeq_epi8(_mm256_and_si256(high, mask), mask);
        const __m256i index = _mm256_sub_epi8(_mm256_and_si256(high_set, two), low_set);
        return _mm256_or_si256(index, _mm256_shuffle_epi8(derived, select_bits));
    };

    for (int k = 0; k < count; k += 8) {
        const __m128i attr_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(attrs + k));
        const __m128i rows128 =
            fetch_tile_rows(row_offset, flip_step, tiles + k, attrs + k, data, signed_tiles);
        const __m256i rows = _mm256_broadcastsi128_si256(rows128);
        // Bytes 0-7: palette << 2 | priority; bytes 8-15: the horizontal flip moved to bit 7.
        // The 16-bit shifts cannot carry between bytes: the palette bits are masked first and
        // only bit 7 of the flip bytes is read.
        const __m128i colour_bits = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(attr_bytes, colour_mask), 2),
                                                 _mm_and_si128(attr_bytes, priority_mask));
        const __m128i derived128 = _mm_unpacklo_epi64(colour_bits, _mm_slli_epi16(attr_bytes, 2));
        const __m256i derived = _mm256_broadcastsi128_si256(derived128);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k),
                            expand(rows, derived, low_first, high_first, bits_first, flip_first));
        if (k + 4 < count) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k + 32),
                                expand(rows, derived, low_last, high_last, bits_last, flip_last));
        }
    }
}

void convert_colors_avx2(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors) {
    // The 32 colours split into byte planes, each half of each plane in both lanes: per lane of
    // four colours their blue, green, red and zero bytes, then eight colours' blue bytes in a
    // quadword, green in the next, red in the third.
    const __m256i gather_bytes = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4,
                                                  8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i pair_lanes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i eight[4];
    for (int j = 0; j < 4; j++) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors + 8 * j));
        eight[j] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c, gather_bytes), pair_lanes);
    }
    // Lane 0: blue of colours 0-15 (or 16-31), lane 1: red; and green in lane 0 of the others.
    const __m256i blue_red_low = _mm256_unpacklo_epi64(eight[0], eight[1]);
    const __m256i blue_red_high = _mm256_unpacklo_epi64(eight[2], eight[3]);
    const __m256i green_low = _mm256_unpackhi_epi64(eight[0], eight[1]);
    const __m256i green_high = _mm256_unpackhi_epi64(eight[2], eight[3]);
    const __m256i low_half[3] = {_mm256_permute2x128_si256(blue_red_low, blue_red_low, 0x00),
                                 _mm256_permute2x128_si256(green_low, green_low, 0x00),
                                 _mm256_permute2x128_si256(blue_red_low, blue_red_low, 0x11)};
    const __m256i high_half[3] = {_mm256_permute2x128_si256(blue_red_high, blue_red_high, 0x00),
                                  _mm256_permute2x128_si256(green_high, green_high, 0x00),
                                  _mm256_permute2x128_si256(blue_red_high, blue_red_high, 0x11)};
    // Four pixels a dword: after this order the in-lane unpacks below leave eight pixels in
    // order in each result.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i number_bits = _mm256_set1_epi8(0x1F);
    const __m256i to_low = _mm256_set1_epi8(0x70);
    const __m256i to_high = _mm256_set1_epi8(0x10);
    const __m256i zero = _mm256_setzero_si256();
    auto convert32 = [&](int i) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + i));
        const __m256i n = _mm256_permutevar8x32_epi32(_mm256_and_si256(raw, number_bits), order);
        // The byte shuffle gives zero where bit 7 of the index is set: 0-15 pick from the low
        // half, 16-31 from the high half, each zero in the other.
        const __m256i low_index = _mm256_adds_epu8(n, to_low);
        const __m256i high_index = _mm256_sub_epi8(n, to_high);
        __m256i c[3];
        for (int p = 0; p < 3; p++) {
            c[p] = _mm256_or_si256(_mm256_shuffle_epi8(low_half[p], low_index),
                                   _mm256_shuffle_epi8(high_half[p], high_index));
        }
        const __m256i blue_green_low = _mm256_unpacklo_epi8(c[0], c[1]);
        const __m256i blue_green_high = _mm256_unpackhi_epi8(c[0], c[1]);
        const __m256i red_low = _mm256_unpacklo_epi8(c[2], zero);
        const __m256i red_high = _mm256_unpackhi_epi8(c[2], zero);
        __m256i* to = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(to, _mm256_unpacklo_epi16(blue_green_low, red_low));
        _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi16(blue_green_low, red_low));
        _mm256_storeu_si256(to + 2, _mm256_unpacklo_epi16(blue_green_high, red_high));
        _mm256_storeu_si256(to + 3, _mm256_unpackhi_epi16(blue_green_high, red_high));
    };
    int i = 0;
    for (; i + 32 <= count; i += 32) convert32(i);
    // The last pixels again as a whole group ending at count: the same values written twice.
    if (i < count) convert32(count - 32);
}
#endif
