// The PNG icons of the Linux install are the Windows program's icon: the 48-pixel one holds the same
// pixels as the 48-pixel image in corvane.ico, and each has the size its install folder names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/corvane-cli/png_io.h"

namespace {

const std::string kSource = CORVANE_SOURCE_DIR;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The 0x00RRGGBB pixels, top row first, of the icon's 32-bit image of that size; empty when absent.
std::vector<uint32_t> ico_pixels(const std::vector<uint8_t>& ico, int size) {
    if (ico.size() < 6) return {};
    const int count = ico[4] | ico[5] << 8;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(ico.size()); i++) {
        const size_t entry = 6 + 16 * static_cast<size_t>(i);
        if (ico[entry] != size || ico[entry + 1] != size) continue;
        const size_t at = le32(ico, entry + 12);
        const size_t bytes = static_cast<size_t>(size) * size * 4;
        // A BITMAPINFOHEADER of 40 bytes, 32 bits a pixel, rows bottom-up in BGRA.
        if (at + 40 + bytes > ico.size() || le32(ico, at) != 40 || (ico[at + 14] | ico[at + 15] << 8) != 32) {
            return {};
        }
        std::vector<uint32_t> out(static_cast<size_t>(size) * size);
        for (int row = 0; row < size; row++) {
            const size_t line = at + 40 + static_cast<size_t>(size - 1 - row) * size * 4;
            for (int col = 0; col < size; col++) {
                const size_t p = line + static_cast<size_t>(col) * 4;
                out[static_cast<size_t>(row) * size + col] = ico[p + 2] << 16 | ico[p + 1] << 8 | ico[p];
            }
        }
        return out;
    }
    return {};
}

TEST(ProgramIcon, PngIconsAreTheWindowsIconAtTheirSizes) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    const std::vector<uint32_t> from_ico =
        ico_pixels(read_file_bytes(kSource + "/platform/win32/corvane.ico"), 48);
    ASSERT_EQ(from_ico.size(), 48u * 48u) << "no 32-bit 48-pixel image in corvane.ico";
    for (int size : {48, 128, 256}) {
        const std::string path = kSource + "/packaging/icons/corvane-" + std::to_string(size) + ".png";
        uint32_t* pixels = nullptr;
        int w = 0;
        int h = 0;
        char error[256] = {};
        ASSERT_TRUE(read_png_file(path.c_str(), 512, 512, &pixels, &w, &h, error, sizeof error)) << error;
        EXPECT_EQ(w, size) << path;
        EXPECT_EQ(h, size) << path;
        if (size == 48 && w == 48 && h == 48) {
            int differ = 0;
            for (size_t i = 0; i < from_ico.size(); i++) differ += pixels[i] != from_ico[i];
            EXPECT_EQ(differ, 0) << "pixels of corvane-48.png that differ from corvane.ico";
        }
        free_png_pixels(pixels);
    }
}

}  // namespace
