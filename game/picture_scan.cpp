/*
 * Tracks the smallest and largest byte of each colour channel while rows are read and, if asked,
 * copied. picture_scan_start must come first; the rows may then be given in several calls, and
 * picture_scan_level folds the lanes into a brightness level and a flatness answer. The SSE2 and
 * plain paths fill the 32 lanes differently but fold to the same result. picture_fill_rows is
 * separate and uses no scan state.
 */
#include "game/picture_scan.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CORVANE_SCAN_SSE2 1
#endif

namespace {

#ifdef CORVANE_SCAN_SSE2

// Accumulators live in registers for a whole call: the stores to out could otherwise alias them.
template <bool kCopy>
void rows_sse2(PictureScan* s, const uint32_t* rows, int stride, int n, int w, uint32_t* out) {
    // These aligned loads rely on the alignas(16) of the arrays in PictureScan. Rows and out may
    // start anywhere, so they use the unaligned forms.
    __m128i low0 = _mm_load_si128(reinterpret_cast<const __m128i*>(s->low));
    __m128i low1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s->low + 16));
    __m128i high0 = _mm_load_si128(reinterpret_cast<const __m128i*>(s->high));
    __m128i high1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s->high + 16));
    // The width is rounded down to a multiple of 8: for 164 the wide loop takes 160 pixels and the
    // loop after it the last 4.
    const int wide = w & ~7;
    for (int y = 0; y < n; y++) {
        const uint32_t* row = rows + static_cast<ptrdiff_t>(stride) * y;
        uint32_t* to = kCopy ? out + static_cast<ptrdiff_t>(stride) * y : nullptr;
        int x = 0;
        for (; x < wide; x += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4));
            // Bytes are compared as unsigned values, each in its own lane. Pixels 0 to 3 of each
            // group go to the first 16 lanes and pixels 4 to 7 to the rest.
            low0 = _mm_min_epu8(low0, a);
            high0 = _mm_max_epu8(high0, a);
            low1 = _mm_min_epu8(low1, b);
            high1 = _mm_max_epu8(high1, b);
            if constexpr (kCopy) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x + 4), b);
            }
        }
        for (; x < w; x++) {
            const __m128i c = _mm_cvtsi32_si128(static_cast<int>(row[x]));
            // Lanes 4-15 must not see the zeros: the pixel goes into every lane of its channel.
            const __m128i all = _mm_shuffle_epi32(c, 0);
            low0 = _mm_min_epu8(low0, all);
            high0 = _mm_max_epu8(high0, all);
            if constexpr (kCopy) to[x] = row[x];
        }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(s->low), low0);
    _mm_store_si128(reinterpret_cast<__m128i*>(s->low + 16), low1);
    _mm_store_si128(reinterpret_cast<__m128i*>(s->high), high0);
    _mm_store_si128(reinterpret_cast<__m128i*>(s->high + 16), high1);
}

#else

// Uses only lanes 0 to 3. The other 28 keep their starting 255 and 0, which can never win when the
// lanes are folded.
template <bool kCopy>
void rows_plain(PictureScan* s, const uint32_t* rows, int stride, int n, int w, uint32_t* out) {
    for (int y = 0; y < n; y++) {
        const uint32_t* row = rows + static_cast<ptrdiff_t>(stride) * y;
        for (int x = 0; x < w; x++) {
            const uint32_t c = row[x];
            for (int k = 0; k < 4; k++) {
                const uint8_t v = static_cast<uint8_t>(c >> (8 * k));
                if (v < s->low[k]) s->low[k] = v;
                if (v > s->high[k]) s->high[k] = v;
            }
            if constexpr (kCopy) out[static_cast<ptrdiff_t>(stride) * y + x] = c;
        }
    }
}

#endif

}  // namespace

void picture_scan_start(PictureScan* s, uint32_t first) {
    // Starting from 255 and 0, the first pixel taken in sets both extremes.
    std::memset(s->low, 0xFF, sizeof s->low);
    std::memset(s->high, 0, sizeof s->high);
    s->first = first;
}

void picture_scan_rows(PictureScan* s, const uint32_t* rows, int stride, int n, int w, uint32_t* out) {
    // With nothing to take in, the scan stays as it was and out is not written.
    if (n <= 0 || w <= 0) return;
#ifdef CORVANE_SCAN_SSE2
    out ? rows_sse2<true>(s, rows, stride, n, w, out) : rows_sse2<false>(s, rows, stride, n, w, nullptr);
#else
    out ? rows_plain<true>(s, rows, stride, n, w, out) : rows_plain<false>(s, rows, stride, n, w, nullptr);
#endif
}

uint32_t picture_scan_level(const PictureScan* s, bool* differs) {
    uint8_t low[4];
    uint8_t high[4];
#ifdef CORVANE_SCAN_SSE2
    // Folded down to one pixel's four lanes.
    __m128i lo = _mm_min_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(s->low)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(s->low + 16)));
    __m128i hi = _mm_max_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(s->high)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(s->high + 16)));
    // Each shift folds the upper half onto the lower, 16 lanes to 8 and then 4. The zeros shifted
    // in spoil the minimum in the upper lanes, but only the lowest four are read.
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    const uint32_t lanes_low = static_cast<uint32_t>(_mm_cvtsi128_si32(lo));
    const uint32_t lanes_high = static_cast<uint32_t>(_mm_cvtsi128_si32(hi));
    std::memcpy(low, &lanes_low, 4);
    std::memcpy(high, &lanes_high, 4);
#else
    for (int k = 0; k < 4; k++) {
        low[k] = 255;
        high[k] = 0;
    }
    for (int j = 0; j < 32; j++) {
        // Lane 6 counts for channel 2, as 6 & 3 is 2.
        if (s->low[j] < low[j & 3]) low[j & 3] = s->low[j];
        if (s->high[j] > high[j & 3]) high[j & 3] = s->high[j];
    }
#endif
    // Every byte of every pixel equals the first's exactly when its lane's extremes both do; a lane
    // at 255 and 0 has seen nothing.
    bool any = false;
    for (int k = 0; k < 4; k++) {
        const uint8_t f = static_cast<uint8_t>(s->first >> (8 * k));
        // A lane that has seen a value has its low at or below its high, so 255 with 0 can only
        // mean untouched. With a first byte of 0x30, extremes of 0x30 and 0x31 report a
        // difference.
        if (low[k] != 255 || high[k] != 0) any = any || low[k] != f || high[k] != f;
    }
    *differs = any;
    // Only lanes 0 to 2 are compared: lows of 40, 12, 90 and an alpha of 0 give 12.
    uint32_t level = low[0];
    if (low[1] < level) level = low[1];
    if (low[2] < level) level = low[2];
    return level;
}

void picture_fill_rows(uint32_t* out, int stride, int n, int w, uint32_t value) {
    for (int y = 0; y < n; y++) {
        uint32_t* row = out + static_cast<ptrdiff_t>(stride) * y;
        int x = 0;
#ifdef CORVANE_SCAN_SSE2
        const __m128i v = _mm_set1_epi32(static_cast<int>(value));
        for (; x + 4 <= w; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
#endif
        // Finishes the up to 3 pixels left by the groups of four; without SSE2 it starts at 0 and
        // fills the whole row.
        for (; x < w; x++) row[x] = value;
    }
}
