// corvane-cli info: bad input gives one line on stderr and a non-zero exit; a readable ROM gives
// its facts and the game's verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "game/profiles.h"
#include "game/sha1.h"
#include "tests/support/cli_call.h"
#include "tests/support/files.h"
#include "tests/support/rom_builder.h"
#include "tools/corvane-cli/commands.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder of its own, removed afterwards. The tests write ROM images into
// it with write_file and pass the paths to cmd_info through run, then look at exit code, stdout
// and stderr apart.
class CliInfo : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = make_scratch_dir("cli-info");
        // A fatal failure in SetUp makes gtest skip the test body, so no test writes to paths
        // built from an empty folder name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_scratch_dir(dir); }

    // Returns the path even if writing failed. ASSERT_TRUE cannot be used here because it returns
    // without a value, so a failure is recorded and the test goes on. Loops write the same name
    // again and count on the new content replacing the old.
    std::string write_file(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(write_file_bytes(path, bytes)) << path;
        return path;
    }

    static CliResult run(std::vector<std::string> args) { return call_cli(cmd_info, std::move(args)); }
};

TEST_F(CliInfo, BadInputGivesOneLineOnStderr) {
    enum Kind { kMissing, kDirectory, kFile };
    struct Case {
        const char* name;
        Kind kind;
        size_t size;
        const char* keyword;  // shows which check refused the file
    };
    // The sizes sit one byte outside the accepted range: 8388609 is one above 8 MiB, and 0x150 - 1
    // is 335, one short of the header's end. The size matters for kFile alone; nothing is created
    // for kMissing.
    const Case cases[] = {
        {"missing.gbc", kMissing, 0, "no such file"},
        {"folder.gbc", kDirectory, 0, "directory"},
        {"empty.gbc", kFile, 0, "empty"},
        {"large.gbc", kFile, 8388608 + 1, "more than"},
        {"short.gbc", kFile, 0x150 - 1, "too short"},
    };
    for (const Case& c : cases) {
        std::string path = (dir / c.name).string();
        if (c.kind == kDirectory) {
            std::error_code ec;
            ASSERT_TRUE(fs::create_directory(path, ec));
        } else if (c.kind == kFile) {
            path = write_file(c.name, std::vector<uint8_t>(c.size, 0));
        }
        const CliResult r = run({path});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Has to stand before the next check. On an empty string find gives npos and size() - 1
        // wraps round to the same value, so the comparison would pass with no message at all.
        ASSERT_FALSE(r.err.empty()) << c.name;
        // The first newline is also the last character, which means exactly one complete line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.keyword), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST_F(CliInfo, SizeLimitsAreInclusive) {
    // The smallest and the largest accepted size, filled with zeros. Such a file is no known game,
    // yet info exits with 0 and puts the refusal on stdout: the verdict is part of its answer, not
    // an error.
    const size_t sizes[] = {0x150, 8388608};
    for (size_t size : sizes) {
        const std::string path = write_file("edge.gbc", std::vector<uint8_t>(size, 0));
        const CliResult r = run({path});
        EXPECT_EQ(r.code, 0) << size << ": " << r.err;
        EXPECT_EQ(r.err, "") << size;
        EXPECT_NE(r.out.find("size: " + std::to_string(size) + " bytes\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("refused: ROM not recognised"), std::string::npos) << r.out;
    }
}

TEST_F(CliInfo, WrongArgumentCountIsAUsageError) {
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"a.gbc", "b.gbc"}};
    for (const std::vector<std::string>& args : arg_lists) {
        const CliResult r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: corvane-cli info ROM"), std::string::npos);
    }
}

TEST_F(CliInfo, DescribesASyntheticRom) {
    std::vector<uint8_t> rom = make_rom(4, 0x1B, 2);
    const char title[] = "CORVANE TEST\0X";  // nothing after the zero byte is shown
    // The size less one drops the terminator but keeps the zero and the X behind it: 14 bytes,
    // from 0x134 to 0x141.
    std::copy(title, title + sizeof title - 1, rom.begin() + 0x134);
    rom[0x143] = 0x80;
    const std::string path = write_file("synthetic.gbc", rom);
    // 40 hex digits and the terminator. The digest is taken after the title and flag were set,
    // since it has to match the bytes in the file.
    char digest[41];
    sha1_text(rom.data(), rom.size(), digest);

    const CliResult r = run({path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so a change of wording or order shows up here. The digest
    // appears twice, in its own line and in the refusal; 65536 bytes are the 4 banks of 16384
    // asked for.
    const std::string expected =
        "file: " + path + "\n" + "size: 65536 bytes\n" + "sha1: " + digest + "\n" +
        "title: \"CORVANE TEST\"\n" + "cartridge type: 0x1B\n" + "ram size code: 2 (8192 bytes)\n" +
        "refused: ROM not recognised (SHA-1 " + digest +
        "): Quillon Pinball, US version (SHA-1 9402014d14969432142abfde728c6f1a10ee4dac) is expected. "
        "Quillon Pinball Tenvale 1.6: not recognisable by this build.\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliInfo, TitleKeepsPrintableAsciiOnly) {
    struct Case {
        std::vector<uint8_t> bytes;  // at 0x134, up to 16
        const char* shown;
    };
    // An unprintable byte is skipped and the rest closes up, so 0x01 vanishes from PINBALL. A zero
    // byte ends the title, even as the first one. The 16th byte is shown if it is a letter and
    // left out if it is 0xC0.
    const Case cases[] = {
        {{'P', 'I', 'N', 0x01, 'B', 'A', 'L', 'L'}, "PINBALL"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0xC0},
         "ABCDEFGHIJKLMNO"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'},
         "ABCDEFGHIJKLMNOP"},
        {{0x00, 'X'}, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom = make_rom(2, 0x19, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), rom.begin() + 0x134);
        const CliResult r = run({write_file("title.gbc", rom)});
        EXPECT_NE(r.out.find(std::string("title: \"") + c.shown + "\"\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ram size code: 0 (0 bytes)\n"), std::string::npos) << r.out;
    }
}

}  // namespace
