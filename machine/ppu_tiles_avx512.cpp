// The AVX-512 form of the colour conversion: one permute looks sixteen pixels up in all 32
// colours at once. This file alone is compiled for AVX-512; the renderer calls it only when the
// processor and the system report the feature. It includes no header with inline code, so that
// nothing built for AVX-512 can stand in for the plain build's.
#include "machine/ppu_lines.h"

#if defined(__x86_64__)
#include <immintrin.h>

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
#endif
