// The 64-bit FNV-1a hash of a picture that corvane-cli prints, computed here on its own so that
// the tests check the tool's hash rather than repeat it.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of each pixel, lowest first.
inline uint64_t fnv1a64(const uint32_t* pixels, size_t count) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < count; i++) {
        for (int b = 0; b < 4; b++) {
            h ^= (pixels[i] >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}
