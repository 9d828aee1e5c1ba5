// PNG files: what is written reads back unchanged, other PNG formats read as plain RGB without
// gamma changes, and every failure comes back as false with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/corvane-cli/png_io.h"

namespace {

namespace fs = std::filesystem;

// Checks the PNG reader and writer against pixels known beforehand: a random picture written and
// read back, ready-made files in other formats, and calls that must fail. The fixture gives each
// test a scratch directory and skips it when PNG support is not built in. The last test does the
// reverse and runs just in builds without that support, so one build never runs them all.
class PngFiles : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // Stands before the directory is made, so a skipped test creates nothing.
        if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
        dir = make_scratch_dir("png");
        ASSERT_FALSE(dir.empty());
    }
    // gtest calls this after a skipped SetUp too, with dir still empty.
    void TearDown() override { remove_scratch_dir(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string write_bytes(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string p = path(name);
        EXPECT_TRUE(write_file_bytes(p, bytes)) << p;
        return p;
    }
};

TEST_F(PngFiles, WrittenPictureReadsBackWithTheTopByteDropped) {
    // The stride is 3 pixels more than the width. A writer that took the rows as adjoining would
    // shift each row after the first, and the comparison would show it.
    const int width = 37, height = 23, stride = 40;
    std::vector<uint32_t> pixels(stride * height);
    // The fixed seed gives the same picture in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint32_t& p : pixels) p = static_cast<uint32_t>(rng());  // top byte set too: it is not written
    const std::string p = path("round.png");
    char error[256] = "";
    ASSERT_TRUE(write_png_file(p.c_str(), pixels.data(), width, height, stride, error, sizeof error))
        << error;
    // The picture read back has no gap between rows: pixel (x, y) is at y * 37 + x here and at y *
    // 40 + x in the source.
    uint32_t* back = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png_file(p.c_str(), 64, 64, &back, &w, &h, error, sizeof error)) << error;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) wrong += back[y * width + x] != (pixels[y * stride + x] & 0xFFFFFF);
    free_png_pixels(back);
    EXPECT_EQ(wrong, 0);
}

// The expected pixels are 0xRRGGBB, left to right in one row. A grey value appears in all three
// channels, so grey 0x80 is 0x808080.
struct FormatCase {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected;
};

// Deriving from PngFiles brings in its scratch directory and its skip to every format case.
class PngFormats : public PngFiles, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PngFormats, ReadAsPlainRgb) {
    const FormatCase& c = GetParam();
    const std::string p = write_bytes("format.png", c.file);
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    char error[256] = "";
    ASSERT_TRUE(read_png_file(p.c_str(), 64, 64, &pixels, &w, &h, error, sizeof error)) << error;
    // Copied so that the reader's memory can be released before the checks, whatever their
    // outcome.
    std::vector<uint32_t> got(pixels, pixels + w * h);
    free_png_pixels(pixels);
    EXPECT_EQ(h, 1);
    // Comparing the vectors covers the width too: with a height of 1, two expected pixels match no
    // other width than 2.
    EXPECT_EQ(got, c.expected);
}

// Two-pixel images made with zlib: 8-bit grey; 16-bit RGBA (high bytes kept, alpha dropped, no
// blending); a 1-bit palette image that declares gamma 1.0, which must not change the values.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngFormats,
    ::testing::Values(
        FormatCase{"Grey8",
                   {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                    0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                    0x00, 0xd1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
                    0x9c, 0x63, 0x60, 0x68, 0x00, 0x00, 0x00, 0x83, 0x00, 0x81, 0x87, 0xcf, 0xec, 0xa4,
                    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
                   {0x000000, 0x808080}},
        FormatCase{"Rgba16",
                   {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                    0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x06, 0x00, 0x00,
                    0x00, 0xa4, 0xb2, 0xa3, 0xc9, 0x00, 0x00, 0x00, 0x18, 0x49, 0x44, 0x41, 0x54, 0x78,
                    0x9c, 0x63, 0x10, 0x32, 0x09, 0xab, 0x98, 0xb5, 0xe7, 0x3f, 0x10, 0x30, 0x30, 0x34,
                    0x30, 0x30, 0x30, 0x00, 0x00, 0x42, 0x33, 0x06, 0xe7, 0xd5, 0x94, 0x06, 0x5c, 0x00,
                    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
                   {0x12569A, 0xFF0080}},
        FormatCase{"PaletteWithGamma",
                   {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00, 0xce,
                    0xec, 0xed, 0xc9, 0x00, 0x00, 0x00, 0x04, 0x67, 0x41, 0x4d, 0x41, 0x00, 0x01, 0x86, 0xa0,
                    0x31, 0xe8, 0x96, 0x5f, 0x00, 0x00, 0x00, 0x06, 0x50, 0x4c, 0x54, 0x45, 0x0a, 0x14, 0x1e,
                    0xc8, 0x64, 0x32, 0x77, 0xa0, 0xb3, 0x9c, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54,
                    0x78, 0x9c, 0x63, 0x70, 0x00, 0x00, 0x00, 0x42, 0x00, 0x41, 0x29, 0x37, 0xf4, 0xef, 0x00,
                    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
                   {0x0A141E, 0xC86432}}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST_F(PngFiles, ReadFailuresNameTheFile) {
    const uint32_t pixel = 0x123456;
    char error[256] = "";
    const std::string good = path("good.png");
    ASSERT_TRUE(write_png_file(good.c_str(), &pixel, 1, 1, 1, error, sizeof error)) << error;
    const std::vector<uint8_t> bytes = read_file_bytes(good);
    ASSERT_GE(bytes.size(), 40u) << good;
    // The signature and the header chunk take 33 bytes, so a cut at 40 falls 7 bytes into the next
    // chunk. The reader can have learned the size by then and must still report it as 0.
    const std::string truncated =
        write_bytes("truncated.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40));
    const std::string text = write_bytes("text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g', '\n'});
    const std::string missing = path("missing.png");
    // The three files fail at different points: in the middle of the data, at the signature, and
    // on opening.
    for (const std::string& p : {truncated, text, missing}) {
        // The outputs start with wrong values, a pointer that is not null and sizes of -1, so the
        // checks hold only if the failing call resets them. The pointer is never followed.
        uint32_t* pixels = reinterpret_cast<uint32_t*>(&error);
        int w = -1, h = -1;
        // Cleared for each file, so a message left from the one before cannot pass for a new one.
        error[0] = '\0';
        EXPECT_FALSE(read_png_file(p.c_str(), 64, 64, &pixels, &w, &h, error, sizeof error)) << p;
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        // The message must hold the full path and, by the next check, stay on one line, as the
        // command's error output does.
        EXPECT_NE(std::string(error).find(p), std::string::npos) << error;
        EXPECT_EQ(std::string(error).find('\n'), std::string::npos) << error;
    }
}

TEST_F(PngFiles, WriteFailuresLeaveNoFile) {
    const uint32_t pixels[4] = {};
    char error[256] = "";
    const std::string bad_dir = (dir / "no-such-dir" / "x.png").string();
    EXPECT_FALSE(write_png_file(bad_dir.c_str(), pixels, 2, 2, 2, error, sizeof error));
    EXPECT_NE(std::string(error).find(bad_dir), std::string::npos) << error;
    const std::string empty = path("empty.png");
    // A width of 0 is refused, and so is the stride of 1 for a width of 2 in the next call, where
    // rows would overlap.
    EXPECT_FALSE(write_png_file(empty.c_str(), pixels, 0, 2, 2, error, sizeof error));
    EXPECT_FALSE(write_png_file(empty.c_str(), pixels, 2, 2, 1, error, sizeof error)) << "stride below width";
    // Both refused calls used this path, so one check at the end shows that neither of them
    // created the file.
    EXPECT_FALSE(fs::exists(empty));
}

// Written without the fixture, whose SetUp would skip it in exactly the builds it is meant for. It
// needs no directory, since both calls are refused.
TEST(PngWithoutLibrary, RefusesWithTheMessage) {
    if (have_png_support()) GTEST_SKIP() << "this build has PNG support";
    char error[64] = "";
    const uint32_t pixel = 0;
    EXPECT_FALSE(write_png_file("x.png", &pixel, 1, 1, 1, error, sizeof error));
    EXPECT_STREQ(error, "PNG support is not built in");
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    // Emptied so that the same text has to come from the read call and not from the write call
    // above.
    error[0] = '\0';
    EXPECT_FALSE(read_png_file("x.png", 64, 64, &pixels, &w, &h, error, sizeof error));
    EXPECT_STREQ(error, "PNG support is not built in");
}

}  // namespace
