// corvane-cli run: the picture hash, the PNG of the last picture, the WAV of the sound, and
// one-line errors for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/asm.h"
#include "tests/support/cli_call.h"
#include "tests/support/files.h"
#include "tests/support/picture_hash.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/png_io.h"

namespace {

namespace fs = std::filesystem;

// Assembles tiny ROMs into a scratch directory, calls the run command on them and judges it by its
// exit code, its texts and the files it writes. CliRun holds the directory, the ROM writer and the
// call itself; the two parameterised fixtures build on it, one for colours and one for bad
// arguments. The byte readers here take the WAV header apart in little-endian order, whatever the
// host's own order is.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class CliRun : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = make_scratch_dir("cli-run");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_scratch_dir(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }

    // A colour ROM that sets BG colour 0 of palette 0 and then waits forever.
    std::string write_rom(const char* name, uint16_t color) {
        // 0x80 in 0xFF68 selects palette byte 0 and makes the index step on after each write, so
        // the two writes to 0xFF69 land in neighbouring bytes, low byte first. For 0x7FE0 they are
        // 224 and 127.
        Assembler as;
        char source[256];
        std::snprintf(source, sizeof source,
                      "ld a, 0x80\n ld (0xFF68), a\n ld a, %d\n ld (0xFF69), a\n ld a, %d\n ld (0xFF69), a\n"
                      "loop: jr loop\n",
                      color & 0xFF, color >> 8);
        EXPECT_TRUE(assemble(&as, source)) << as.error;
        // This header byte marks the cartridge as made for colour; the palette registers used
        // above belong to colour mode.
        as.rom[0x143] = 0x80;
        const std::string p = path(name);
        EXPECT_TRUE(write_file_bytes(p, as.rom)) << p;
        return p;
    }
    // These ROMs are no game: every case runs on the bare machine.
    CliResult run(std::vector<std::string> args) {
        // Goes in front of everything, so even an empty argument list reaches the command as
        // "--bare".
        args.insert(args.begin(), "--bare");
        return call_cli(cmd_run, std::move(args));
    }
};

// The colour has five bits per channel with red lowest, the host value is 0xRRGGBB. A full channel
// of 31 must come out as 255: 0x7FE0 has green and blue full and red empty, hence 0x00FFFF.
struct ColorCase {
    uint16_t color;
    uint32_t host;
};

class CliRunPicture : public CliRun, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(CliRunPicture, HashAndPngDescribeTheLastPicture) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    const std::string rom = write_rom("colour.gbc", GetParam().color);
    const std::string png = path("out.png");
    const CliResult r = run({rom, "--frames", "3", "--png", png});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Sixteen hash digits and one more character. The next check finds the first character that is
    // no lower-case hex digit at index 16, so all those before it are digits.
    ASSERT_EQ(r.out.size(), 17u) << r.out;
    EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef"), 16u) << r.out;

    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    char error[256];
    // The size limits are exactly those of the screen, so a larger picture would already be
    // refused here.
    ASSERT_TRUE(read_png_file(png.c_str(), 160, 144, &pixels, &width, &height, error, sizeof error)) << error;
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 144);
    int wrong = 0;
    for (int i = 0; i < width * height; i++) wrong += pixels[i] != GetParam().host;
    EXPECT_EQ(wrong, 0);
    char hash[17];
    // The hash is worked out again from the pixels read back from the PNG, which ties the printed
    // text and the file to the same picture. It has to happen before the pixels are freed.
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(pixels, static_cast<size_t>(width * height))));
    free_png_pixels(pixels);
    EXPECT_EQ(r.out.substr(0, 16), hash);
}

INSTANTIATE_TEST_SUITE_P(Colours, CliRunPicture,
                         ::testing::Values(ColorCase{0x001F, 0xFF0000}, ColorCase{0x7FE0, 0x00FFFF}));

TEST_F(CliRun, SameRomGivesTheSameHashAndOtherColoursAnother) {
    const std::string red = write_rom("red.gbc", 0x001F);
    const std::string blue = write_rom("blue.gbc", 0x7C00);
    const CliResult a = run({red, "--frames", "2"});
    // The ROM comes after the options here and before them in the first run; the place must make
    // no difference.
    const CliResult b = run({"--frames", "2", red});
    const CliResult c = run({blue, "--frames", "2"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
}

TEST_F(CliRun, WavHoldsEverySoundFrameOfTheRun) {
    const std::string rom = write_rom("sound.gbc", 0x001F);
    const std::string wav = path("out.wav");
    const int frames = 30;
    const CliResult r = run({rom, "--frames", std::to_string(frames), "--wav", wav});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> w = read_file_bytes(wav);
    // The checks below read up to byte 43, so a shorter file has to stop the test here.
    ASSERT_GE(w.size(), 44u);
    const uint8_t* h = w.data();
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself.
    EXPECT_EQ(le32(h + 4), w.size() - 8);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(h + 16), 16u);
    EXPECT_EQ(le16(h + 20), 1) << "PCM";
    EXPECT_EQ(le16(h + 22), 2) << "stereo";
    EXPECT_EQ(le32(h + 24), 48000u);
    // Two channels of 16 bits make 4 bytes per sound frame, so 192000 bytes per second.
    EXPECT_EQ(le32(h + 28), 48000u * 4);
    EXPECT_EQ(le16(h + 32), 4);
    EXPECT_EQ(le16(h + 34), 16);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    const uint32_t data = le32(h + 40);
    // The sound data must reach exactly to the end of the file, with no other chunk after it.
    EXPECT_EQ(data, w.size() - 44);
    EXPECT_EQ(data % 4, 0u);
    // A frame is 70224 clocks at 4194304 Hz: about 803.6 sound frames at 48 kHz.
    const double expected = frames * 70224.0 / 4194304.0 * 48000.0;
    // For 30 frames this expects about 24110 sound frames, give or take 482. One lost video frame
    // would be about 804 short, so it falls outside the tolerance.
    EXPECT_NEAR(data / 4.0, expected, expected * 0.02);
}

// Besides the two words named below, a leading "MISSING/" stands for a directory that does not
// exist.
struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "ROM" and "SHORT" stand for a good and a too-short ROM file
};

class CliRunErrors : public CliRun, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CliRunErrors, GiveOneLineAndNonZeroExit) {
    const std::string rom = write_rom("good.gbc", 0x001F);
    const std::string short_rom = path("short.gbc");
    std::FILE* f = std::fopen(short_rom.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a ROM", f);
    std::fclose(f);
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "ROM") a = rom;
        if (a == "SHORT") a = short_rom;
        // Cuts the 7 letters of "MISSING" and keeps the slash, so "MISSING/x.wav" becomes a path
        // inside the absent directory. Opening it fails for reading and writing alike.
        if (a.rfind("MISSING/", 0) == 0) a = path("no-such-dir") + a.substr(7);
    }
    const CliResult r = run(args);
    EXPECT_NE(r.code, 0);
    // One newline in all, and it is the last character: the message is a single complete line with
    // nothing following it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// The names become part of the test names, so they must differ from each other and hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRunErrors,
    ::testing::Values(BadInput{"NoArguments", {}}, BadInput{"NoFrames", {"ROM"}},
                      BadInput{"FramesWithoutValue", {"ROM", "--frames"}},
                      BadInput{"FramesZero", {"ROM", "--frames", "0"}},
                      BadInput{"FramesNegative", {"ROM", "--frames", "-4"}},
                      BadInput{"FramesNotANumber", {"ROM", "--frames", "12x"}},
                      BadInput{"UnknownOption", {"ROM", "--frames", "1", "--fast"}},
                      BadInput{"TwoRoms", {"ROM", "ROM", "--frames", "1"}},
                      BadInput{"MissingRom", {"MISSING/x.gbc", "--frames", "1"}},
                      BadInput{"NotARom", {"SHORT", "--frames", "1"}},
                      BadInput{"WavNotWritable", {"ROM", "--frames", "1", "--wav", "MISSING/x.wav"}},
                      BadInput{"PngNotWritable", {"ROM", "--frames", "1", "--png", "MISSING/x.png"}}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

}  // namespace
