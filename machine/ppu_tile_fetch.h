// The tile-row fetch the vector decoders share: eight map entries to the two bit-plane bytes of
// each tile's row. Included only by the files built for AVX2 or wider, and kept to internal
// linkage there, so that each copy is compiled with its own file's instruction set and none can
// stand in for another's.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Tile k's row bytes at bytes 2k (plane 0) and 2k + 1 (plane 1), for the eight entries at tiles
// and attrs; data is tile data bank 0 (at 0x1000 for signed tile numbers) with bank 1 0x2000 on.
// row_offset is 2 * row in every lane, flip_step 14 - 4 * row (from the row to the vertically
// flipped one); plain vectors, as GCC keeps a structure of them in memory and reloads it.
inline __m128i fetch_tile_rows(__m256i row_offset, __m256i flip_step, const uint8_t* tiles,
                               const uint8_t* attrs, const uint8_t* data, bool signed_tiles) {
    const __m128i tile_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tiles));
    const __m128i attr_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(attrs));
    const __m256i tile = signed_tiles ? _mm256_cvtepi8_epi32(tile_bytes) : _mm256_cvtepu8_epi32(tile_bytes);
    const __m256i attr = _mm256_cvtepu8_epi32(attr_bytes);
    const __m256i vflip_bit = _mm256_set1_epi32(0x40);
    const __m256i vflip = _mm256_cmpeq_epi32(_mm256_and_si256(attr, vflip_bit), vflip_bit);
    // The flip as a masked step, not a blend: the byte blend has no encoding for the upper
    // sixteen registers, where the AVX-512 files keep these values.
    const __m256i offset = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(tile, 4),
                         _mm256_slli_epi32(_mm256_and_si256(attr, _mm256_set1_epi32(0x08)), 10)),
        _mm256_add_epi32(row_offset, _mm256_and_si256(vflip, flip_step)));
    // Plain loads: a gather is slow on many processors. The offsets go through memory on
    // purpose: read back as lanes they would take the shuffle unit the expansion needs. Only
    // the offsets are marked as changed, so that nothing else need be read again.
    alignas(32) int32_t offsets[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), offset);
    __asm__ volatile("" : "+m"(offsets));
    uint64_t first = 0;
    uint64_t last = 0;
    for (int i = 0; i < 4; i++) {
        uint16_t word;
        __builtin_memcpy(&word, data + offsets[i], 2);
        first |= static_cast<uint64_t>(word) << (16 * i);
        __builtin_memcpy(&word, data + offsets[4 + i], 2);
        last |= static_cast<uint64_t>(word) << (16 * i);
    }
    return _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(first)), static_cast<long long>(last),
                            1);
}

}  // namespace
