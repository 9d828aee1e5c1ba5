// Synthetic pictures for the presentation tests.
#pragma once

#include <cstdint>
#include <vector>

struct TestPicture {
    int width;
    int height;
    int stride;
    std::vector<uint32_t> pixels;

    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * stride + x]; }
};

inline TestPicture flat_picture(int width, int height, uint32_t value, int stride = 0) {
    if (stride < width) stride = width;
    return TestPicture{width, height, stride,
                       std::vector<uint32_t>(static_cast<size_t>(stride) * height, value)};
}

// Deterministic noise: the top part in 2 by 2 blocks of a few colours, so identical cells repeat; the
// rest arbitrary 24-bit colours.
inline TestPicture mixed_picture(int width, int height, uint32_t seed) {
    static constexpr uint32_t kPalette[6] = {0x000000, 0xFFFFFF, 0xF8F800, 0x3050A0, 0x60C060, 0xA02020};
    TestPicture p = flat_picture(width, height, 0);
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (y < height / 2) {
                if (x % 2 == 0 && y % 2 == 0)
                    p.at(x, y) = kPalette[next() % 6];
                else
                    p.at(x, y) = p.at(x & ~1, y & ~1);
            } else {
                p.at(x, y) = next() & 0xFFFFFF;
            }
        }
    }
    return p;
}

// Changes about one pixel in `every` to another colour.
inline void scatter_changes(TestPicture* p, int every, uint32_t seed) {
    uint32_t s = seed;
    const int count = p->width * p->height / every;
    for (int i = 0; i < count; i++) {
        s = s * 1664525u + 1013904223u;
        const int x = static_cast<int>((s >> 8) % static_cast<uint32_t>(p->width));
        s = s * 1664525u + 1013904223u;
        const int y = static_cast<int>((s >> 8) % static_cast<uint32_t>(p->height));
        p->at(x, y) = (p->at(x, y) ^ 0x5A5A5A) & 0xFFFFFF;
    }
}
