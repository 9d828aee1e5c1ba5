// The SSSE3 byte-shuffle paths of the colour conversion and the sprite rows. This file alone is
// compiled for SSSE3; the renderer calls it only when the processor reports the feature. It
// includes no header with inline code, so that nothing built for SSSE3 can stand in for the
// plain build's.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include <immintrin.h>

void convert_colors_ssse3(uint32_t* out, const uint8_t* numbers, int count, const uint32_t* colors) {
    // The 32 colours split into byte planes: per four colours their blue, green, red and zero
    // bytes, then gathered sixteen colours to a register.
    const __m128i gather_bytes = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i four[8];
    for (int j = 0; j < 8; j++) {
        four[j] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + 4 * j)), gather_bytes);
    }
    __m128i low_half[3];
    __m128i high_half[3];
    for (int h = 0; h < 2; h++) {
        const __m128i* f = four + 4 * h;
        // Blue and green of colours 0-7 (of this half), then of 8-15; red and zero likewise.
        const __m128i bg_first = _mm_unpacklo_epi32(f[0], f[1]);
        const __m128i bg_second = _mm_unpacklo_epi32(f[2], f[3]);
        const __m128i r_first = _mm_unpackhi_epi32(f[0], f[1]);
        const __m128i r_second = _mm_unpackhi_epi32(f[2], f[3]);
        __m128i* half = h ? high_half : low_half;
        half[0] = _mm_unpacklo_epi64(bg_first, bg_second);
        half[1] = _mm_unpackhi_epi64(bg_first, bg_second);
        half[2] = _mm_unpacklo_epi64(r_first, r_second);
    }
    const __m128i number_bits = _mm_set1_epi8(0x1F);
    const __m128i to_low = _mm_set1_epi8(0x70);
    const __m128i to_high = _mm_set1_epi8(0x10);
    const __m128i zero = _mm_setzero_si128();
    auto convert16 = [&](int i) {
        const __m128i n =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers + i)), number_bits);
        // The byte shuffle gives zero where bit 7 of the index is set: 0-15 pick from the low
        // half, 16-31 from the high half, each zero in the other.
        const __m128i low_index = _mm_adds_epu8(n, to_low);
        const __m128i high_index = _mm_sub_epi8(n, to_high);
        __m128i c[3];
        for (int p = 0; p < 3; p++) {
            c[p] = _mm_or_si128(_mm_shuffle_epi8(low_half[p], low_index),
                                _mm_shuffle_epi8(high_half[p], high_index));
        }
        const __m128i blue_green_low = _mm_unpacklo_epi8(c[0], c[1]);
        const __m128i blue_green_high = _mm_unpackhi_epi8(c[0], c[1]);
        const __m128i red_low = _mm_unpacklo_epi8(c[2], zero);
        const __m128i red_high = _mm_unpackhi_epi8(c[2], zero);
        __m128i* to = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(blue_green_low, red_low));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(blue_green_low, red_low));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(blue_green_high, red_high));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(blue_green_high, red_high));
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) convert16(i);
    // The last pixels again as a whole group ending at count: the same values written twice.
    if (i < count) convert16(count - 16);
}

void blend_sprite_ssse3(uint32_t* out, uint64_t bits, uint64_t draw, const uint32_t* colors) {
    const __m128i spread_low = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i spread_high = _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m128i palette = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors));
    const __m128i times4 = _mm_slli_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)), 2);
    // 0xFF in every byte of a column to draw, spread like the indices.
    const __m128i wanted = _mm_sub_epi8(_mm_setzero_si128(), _mm_cvtsi64_si128(static_cast<long long>(draw)));
    const __m128i colours_low =
        _mm_shuffle_epi8(palette, _mm_add_epi8(_mm_shuffle_epi8(times4, spread_low), lane));
    const __m128i colours_high =
        _mm_shuffle_epi8(palette, _mm_add_epi8(_mm_shuffle_epi8(times4, spread_high), lane));
    const __m128i mask_low = _mm_shuffle_epi8(wanted, spread_low);
    const __m128i mask_high = _mm_shuffle_epi8(wanted, spread_high);
    __m128i* low = reinterpret_cast<__m128i*>(out);
    __m128i* high = reinterpret_cast<__m128i*>(out + 4);
    const __m128i old_low = _mm_loadu_si128(low);
    const __m128i old_high = _mm_loadu_si128(high);
    _mm_storeu_si128(low,
                     _mm_or_si128(_mm_and_si128(mask_low, colours_low), _mm_andnot_si128(mask_low, old_low)));
    _mm_storeu_si128(
        high, _mm_or_si128(_mm_and_si128(mask_high, colours_high), _mm_andnot_si128(mask_high, old_high)));
}
#endif
