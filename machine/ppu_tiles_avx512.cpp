// The AVX-512 forms of the tile decoding, eight tiles a register with the bit tests in mask
// registers, and of the colour conversion, where one permute looks sixteen pixels up in all 32
// colours at once. This file alone is compiled for AVX-512; the renderer calls it only when the
// processor and the system report the feature. It includes no header with inline code, so that
// nothing built for AVX-512 can stand in for the plain build's.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include "machine/ppu_tile_fetch.h"

void decode_tiles_avx512(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                         const uint8_t* data, int row, bool signed_tiles) {
    const __m256i row_offset = _mm256_set1_epi32(2 * row);
    const __m256i flip_step = _mm256_set1_epi32(14 - 4 * row);
    // The tile rows, two bytes a tile, are in every 16-byte lane; lane L holds tiles 2L and
    // 2L + 1: the low (or high) byte of each eight times.
    const __m512i low_bytes = _mm512_set_epi64(
        0x0E0E0E0E0E0E0E0Ell, 0x0C0C0C0C0C0C0C0Cll, 0x0A0A0A0A0A0A0A0All, 0x0808080808080808ll,
        0x0606060606060606ll, 0x0404040404040404ll, 0x0202020202020202ll, 0x0000000000000000ll);
    const __m512i high_bytes = _mm512_add_epi8(low_bytes, _mm512_set1_epi8(1));
    // The attribute-derived bytes: colour bits of tile t at byte t, the flip (bit 7) at 8 + t.
    const __m512i bits_bytes = _mm512_set_epi64(
        0x0707070707070707ll, 0x0606060606060606ll, 0x0505050505050505ll, 0x0404040404040404ll,
        0x0303030303030303ll, 0x0202020202020202ll, 0x0101010101010101ll, 0x0000000000000000ll);
    const __m512i flip_bytes = _mm512_add_epi8(bits_bytes, _mm512_set1_epi8(8));
    const __m512i normal = _mm512_set1_epi64(0x0102040810204080ll);
    const __m512i mirrored = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull));
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i two = _mm512_set1_epi8(2);
    const __m128i colour_mask = _mm_set1_epi8(0x07);
    const __m128i priority_mask = _mm_set1_epi8(static_cast<char>(0x80));

    for (int k = 0; k < count; k += 8) {
        const __m128i attr_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(attrs + k));
        const __m512i rows = _mm512_maskz_broadcast_i32x4(
            0xFFFF, fetch_tile_rows(row_offset, flip_step, tiles + k, attrs + k, data, signed_tiles));
        // Bytes 0-7: palette << 2 | priority; bytes 8-15: the horizontal flip moved to bit 7.
        // The 16-bit shifts cannot carry between bytes: the palette bits are masked first and
        // only bit 7 of the flip bytes is read.
        const __m128i colour_bits = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(attr_bytes, colour_mask), 2),
                                                 _mm_and_si128(attr_bytes, priority_mask));
        const __m512i derived = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_unpacklo_epi64(colour_bits, _mm_slli_epi16(attr_bytes, 2)));
        const __mmask64 flip = _mm512_movepi8_mask(_mm512_shuffle_epi8(derived, flip_bytes));
        const __m512i mask = _mm512_mask_blend_epi8(flip, normal, mirrored);
        const __mmask64 low_set = _mm512_test_epi8_mask(_mm512_shuffle_epi8(rows, low_bytes), mask);
        const __mmask64 high_set = _mm512_test_epi8_mask(_mm512_shuffle_epi8(rows, high_bytes), mask);
        __m512i numbers = _mm512_shuffle_epi8(derived, bits_bytes);
        numbers = _mm512_mask_add_epi8(numbers, low_set, numbers, one);
        numbers = _mm512_mask_add_epi8(numbers, high_set, numbers, two);
        // A whole store even for the last tiles: the conversion's loads can take their bytes from
        // it before it reaches the cache, which they cannot from a masked one.
        _mm512_storeu_si512(out + 8 * k, numbers);
    }
}

void convert_colors_avx512(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors) {
    const __m512i low = _mm512_loadu_si512(colors);
    const __m512i high = _mm512_loadu_si512(colors + 16);
    // The permute reads bits 0-4 of each index alone: the priority and claim bits fall away.
    auto convert16 = [&](int i) {
        const __m512i index = _mm512_maskz_cvtepu8_epi32(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers + i)));
        _mm512_storeu_si512(out + i, _mm512_permutex2var_epi32(low, index, high));
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) convert16(i);
    // The last pixels again as a whole group ending at count: the same values written twice.
    if (i < count) convert16(count - 16);
}

uint64_t line_candidates_avx512(const uint8_t* oam, uint8_t ly, int height) {
    // The Y bytes, every fourth, by narrowing the entries; row = ly + 16 - y wraps like the
    // hardware's byte compare, and the entry is on the line when row <= height - 1.
    const __m128i first = _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(oam));
    const __m128i second = _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_loadu_si512(oam + 64));
    const __m128i third =
        _mm256_maskz_cvtepi32_epi8(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(oam + 128)));
    const __m128i line = _mm_set1_epi8(static_cast<char>(ly + 16));
    const __m128i last_row = _mm_set1_epi8(static_cast<char>(height - 1));
    const uint64_t a = _mm_cmple_epu8_mask(_mm_sub_epi8(line, first), last_row);
    const uint64_t b = _mm_cmple_epu8_mask(_mm_sub_epi8(line, second), last_row);
    const uint64_t c = _mm_cmple_epu8_mask(_mm_sub_epi8(line, third), last_row) & 0xFF;
    return a | (b << 16) | (c << 32);
}

void blend_sprite_avx512(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors) {
    // The indices are below 4: only the palette's four colours in the low lane are picked.
    const __m256i palette = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colors)));
    const __m256i pixels = _mm256_permutevar8x32_epi32(
        palette, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bits))));
    const __mmask8 wanted = static_cast<__mmask8>(
        _mm_test_epi8_mask(_mm_cvtsi64_si128(static_cast<long long>(draw)), _mm_set1_epi8(1)));
    _mm256_mask_storeu_epi32(out, wanted, pixels);
}
#endif
