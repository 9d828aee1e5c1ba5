// The SSSE3 byte-shuffle paths of the tile expansion and the sprite rows. This file alone is
// compiled for SSSE3; the renderer calls it only when the processor reports the feature.
#include "machine/ppu_tiles.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

namespace {

template <bool kSigned, bool kIndex>
void draw_tiles(const TileSpan& span, const MapRowSource& src, const uint32_t* colors) {
    // Each index byte picks the 4 bytes of its colour out of the palette's 16.
    const __m128i spread_low = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i spread_high = _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    // Locals, so that the stores below cannot be taken to change them.
    const RowEntry* const entries = src.entries;
    const uint8_t* const tiles = span.tiles;
    const uint8_t* const attrs = span.attrs;
    uint32_t* const out = span.out;
    uint8_t* const index = span.index;
    uint8_t* const priority = span.priority;
    for_span_columns(span, [&](int t, int c) {
        const uint8_t attr = attrs[c];
        const uint64_t bits = map_row_bits<kSigned>(entries, tiles[c], attr);
        const __m128i palette = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + (attr & 7) * 4));
        // Indices are below 4, so the 16-bit shift never carries into the neighbouring byte.
        const __m128i times4 = _mm_slli_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)), 2);
        const __m128i low = _mm_add_epi8(_mm_shuffle_epi8(times4, spread_low), lane);
        const __m128i high = _mm_add_epi8(_mm_shuffle_epi8(times4, spread_high), lane);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t * 8), _mm_shuffle_epi8(palette, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t * 8 + 4), _mm_shuffle_epi8(palette, high));
        if (kIndex) {
            const uint64_t prio = (attr >> 7) * 0x0101010101010101ull;
            std::memcpy(index + 8 * t, &bits, 8);
            std::memcpy(priority + 8 * t, &prio, 8);
        }
    });
}

}  // namespace

void draw_tiles_ssse3(const TileSpan& span, const MapRowSource& src, const uint32_t* colors) {
    if (src.signed_tiles) {
        span.index ? draw_tiles<true, true>(span, src, colors) : draw_tiles<true, false>(span, src, colors);
    } else {
        span.index ? draw_tiles<false, true>(span, src, colors) : draw_tiles<false, false>(span, src, colors);
    }
}

void draw_tile_row_ssse3(uint32_t* out, uint64_t bits, const uint32_t* colors) {
    const __m128i spread_low = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i spread_high = _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m128i palette = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors));
    const __m128i times4 = _mm_slli_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)), 2);
    const __m128i low = _mm_add_epi8(_mm_shuffle_epi8(times4, spread_low), lane);
    const __m128i high = _mm_add_epi8(_mm_shuffle_epi8(times4, spread_high), lane);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(palette, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_shuffle_epi8(palette, high));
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
