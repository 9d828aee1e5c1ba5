// The publication scan against plain loops: level, flatness and the copy.
#include "game/picture_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Plain {
    uint32_t level;
    bool differs;
};

// Visits each pixel and byte in turn with no early exit, so it can serve as the yardstick.
// Starting from 255 and false, it would call an area without pixels bright and flat.
Plain plain_scan(const std::vector<uint32_t>& px, int stride, int n, int w) {
    Plain r{255, false};
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < w; x++) {
            const uint32_t c = px[static_cast<size_t>(stride * y + x)];
            // Shifts 0, 8 and 16 reach the low three bytes; the top byte stays out of the level.
            // The pixel 0x80405243 gives 0x43, 0x52 and 0x40, hence level 0x40.
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t v = (c >> shift) & 0xFF;
                if (v < r.level) r.level = v;
            }
            // The whole word is compared, so a pixel that differs in the top byte alone ends
            // flatness although it leaves the level as it was.
            r.differs = r.differs || c != px[0];
        }
    }
    return r;
}

TEST(PictureScan, LevelFlatnessAndCopyMatchPlainLoops) {
    struct Shape {
        int w, n;
    };
    // Widths below, at and between the vector steps, the table's widths, whole rows of 256.
    const Shape shapes[] = {{1, 1},  {3, 2},  {7, 3},   {8, 1},     {15, 4},    {16, 2},
                            {17, 5}, {31, 3}, {157, 9}, {160, 144}, {192, 280}, {256, 320}};
    enum Change { kFlat, kAlphaOnly, kOneDark, kLastPixel, kNoise };
    const Change changes[] = {kFlat, kAlphaOnly, kOneDark, kLastPixel, kNoise};
    std::mt19937 rng(7);
    for (const Shape& shape : shapes) {
        for (Change change : changes) {
            // Bit 6 is set in each colour byte, so no byte of the base is below 0x40 and the
            // darker pixels put in below are sure to lower the level.
            const uint32_t base = 0x80000000u | (rng() & 0x00FFFFFFu) | 0x00404040u;
            std::vector<uint32_t> px(256 * 320, base);
            // Row times 256 plus column, both taken within the shape, so the altered pixel is one
            // the scan has to see.
            const size_t at =
                static_cast<size_t>(256 * static_cast<int>(rng() % static_cast<uint32_t>(shape.n)) +
                                    static_cast<int>(rng() % static_cast<uint32_t>(shape.w)));
            switch (change) {
            case kFlat: break;
            case kAlphaOnly: px[at] = base ^ 0x01000000u; break;
            case kOneDark: px[at] = base & ~(0xFFu << (8 * (rng() % 3))); break;
            // Its lowest byte is 0x10, under the base's 0x40; a scan that dropped the end of a row
            // or the last row would miss it.
            case kLastPixel: px[static_cast<size_t>(256 * (shape.n - 1) + shape.w - 1)] = 0x00102030u; break;
            case kNoise:
                for (uint32_t& c : px) c = static_cast<uint32_t>(rng());
                break;
            }
            // Beyond the width and the rows: dark pixels the scan must not see.
            if (shape.w < 256) px[static_cast<size_t>(shape.w)] = 0;
            if (shape.n < 320) px[static_cast<size_t>(256 * shape.n)] = 0;
            const Plain want = plain_scan(px, 256, shape.n, shape.w);

            for (bool copy : {false, true}) {
                // The filler marks untouched pixels, so a store past the width or the rows shows
                // up, as does a store made when no copy was asked for.
                std::vector<uint32_t> out(256 * 320, 0xDEADBEEFu);
                PictureScan scan;
                picture_scan_start(&scan, px[0]);
                // In two calls, as the publication does once the outcome is settled.
                const int first = shape.n / 2;
                picture_scan_rows(&scan, px.data(), 256, first, shape.w, copy ? out.data() : nullptr);
                // Source and destination both move on by the same rows, while the scan keeps its
                // findings from the first call. With one row, first is 0 and this call takes in
                // everything.
                picture_scan_rows(&scan, px.data() + 256 * first, 256, shape.n - first, shape.w,
                                  copy ? out.data() + 256 * first : nullptr);
                // Set to the opposite of the flat answer, so a result that is never written cannot
                // pass.
                bool differs = true;
                const uint32_t level = picture_scan_level(&scan, &differs);
                const auto where = ::testing::Message() << "w=" << shape.w << " n=" << shape.n
                                                        << " change=" << change << " copy=" << copy;
                EXPECT_EQ(level, want.level) << where;
                EXPECT_EQ(differs, want.differs) << where;
                for (int y = 0; y < 320; y++) {
                    for (int x = 0; x < 256; x++) {
                        const size_t i = static_cast<size_t>(256 * y + x);
                        const bool inside = copy && y < shape.n && x < shape.w;
                        ASSERT_EQ(out[i], inside ? px[i] : 0xDEADBEEFu) << where << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(PictureScan, NothingTakenInIsBrightAndFlat) {
    PictureScan scan;
    // The start colour is black, yet it must not count as a pixel: the level stays 255 after zero
    // rows and after a row of zero width.
    picture_scan_start(&scan, 0x00000000u);
    const uint32_t px[4] = {1, 2, 3, 4};
    picture_scan_rows(&scan, px, 4, 0, 4, nullptr);
    picture_scan_rows(&scan, px, 4, 1, 0, nullptr);
    bool differs = true;
    EXPECT_EQ(picture_scan_level(&scan, &differs), 255u);
    EXPECT_FALSE(differs);
}

TEST(PictureScan, FillStoresTheColourInsideTheRowsOnly) {
    struct Shape {
        int w, n;
    };
    const Shape shapes[] = {{1, 1}, {3, 2}, {4, 1}, {5, 3}, {192, 7}, {256, 320}};
    for (const Shape& shape : shapes) {
        std::vector<uint32_t> out(256 * 320, 0xDEADBEEFu);
        picture_fill_rows(out.data(), 256, shape.n, shape.w, 0x80123456u);
        for (int y = 0; y < 320; y++) {
            for (int x = 0; x < 256; x++) {
                const bool inside = y < shape.n && x < shape.w;
                ASSERT_EQ(out[static_cast<size_t>(256 * y + x)], inside ? 0x80123456u : 0xDEADBEEFu)
                    << "w=" << shape.w << " n=" << shape.n << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
