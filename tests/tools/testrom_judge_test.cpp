// The test-ROM judge: each way of reporting, on the evidence alone and end to end with tiny
// synthetic ROMs, and the exit codes of `corvane-cli testrom`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/files.h"
#include "tests/support/rom_builder.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/testrom.h"

namespace {

// Feeds the bytes one at a time through serial_log_append, so a text longer than the buffer takes
// the same path as bytes arriving from a running ROM. A literal passed here becomes a std::string
// that ends at its first zero byte, so the logs built from literals hold no zeros.
std::unique_ptr<SerialLog> log_of(const std::string& bytes) {
    auto log = std::make_unique<SerialLog>();
    log->length = 0;
    for (const char c : bytes) serial_log_append(log.get(), static_cast<uint8_t>(c));
    return log;
}

// One serial text and the verdict it must give. The name becomes part of the gtest case name, so
// it must be unique in the suite and use only letters, digits and underscores.
struct TextCase {
    const char* name;
    std::string sent;
    int verdict;
};

class SerialTextJudge : public ::testing::TestWithParam<TextCase> {};

TEST_P(SerialTextJudge, LooksForThePassAndFailWords) {
    const TextCase& c = GetParam();
    // The two null arguments leave the choice of pass and fail words to the judge. The temporary
    // log lives until the end of the full expression, so the raw pointer stays valid throughout
    // the call.
    EXPECT_EQ(judge_serial_text(log_of(c.sent).get(), nullptr, nullptr), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SerialTextJudge,
    ::testing::Values(TextCase{"Nothing", "", kVerdictNone},
                      TextCase{"Running", "cpu_instrs\n\n01:ok ", kVerdictNone},
                      TextCase{"PartOfTheWord", "Pass", kVerdictNone},
                      TextCase{"Passed", "06-ld r,r\n\n\nPassed\n", kVerdictPass},
                      TextCase{"Failed", "instr_timing\n\n\nFailed #2\n", kVerdictFail},
                      // The combined ROM lists failures before its last line.
                      TextCase{"FailureBeforePass", "01:ok 02:Failed #1\nPassed 10 tests", kVerdictFail},
                      TextCase{"CaseMatters", "passed", kVerdictNone}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(SerialLog, KeepsTheNewestBytesWhenFull) {
    // 1000 bytes more than the buffer holds, so the log has to drop old bytes before "Passed"
    // arrives.
    std::string noise(sizeof(SerialLog::bytes) + 1000, 'x');
    auto log = log_of(noise + "Passed");
    EXPECT_LE(log->length, sizeof log->bytes);
    // Making room may discard old bytes in bulk, but more than half a buffer must remain, with the
    // newest bytes at its end.
    EXPECT_GT(log->length, sizeof log->bytes / 2);
    EXPECT_EQ(std::memcmp(log->bytes + log->length - 6, "Passed", 6), 0);
    EXPECT_EQ(judge_serial_text(log.get(), nullptr, nullptr), kVerdictPass);
    // "xxPa" spans the end of the noise and the start of the word, so it is found only if the kept
    // bytes are still contiguous. The second check has both its texts in the log, and there the
    // fail text wins.
    EXPECT_EQ(judge_serial_text(log.get(), "xxPa", "nope"), kVerdictPass);
    EXPECT_EQ(judge_serial_text(log.get(), "Passed", "xxx"), kVerdictFail);
}

// Here size is the RAM size told to the judge, not the length of first. A case that expects a pass
// or fail needs at least one byte in first, because the test compares first[0] with the reported
// status.
struct MemoryCase {
    const char* name;
    std::vector<uint8_t> first;  // bytes at 0xA000 onward
    uint32_t size;
    int verdict;
};

class BlarggMemoryJudge : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(BlarggMemoryJudge, NeedsTheSignatureAndAFinalStatus) {
    const MemoryCase& c = GetParam();
    // The buffer has the full kCartRamMax bytes whatever size the case claims, and 0xFF fills
    // everything the case leaves out. With no bytes given, the signature therefore reads FF FF FF
    // and cannot match.
    std::vector<uint8_t> ram(kCartRamMax, 0xFF);
    std::copy(c.first.begin(), c.first.end(), ram.begin());
    uint8_t status = 0xEE;
    EXPECT_EQ(judge_blargg_memory(ram.data(), c.size, &status), c.verdict);
    // The status is checked only alongside a verdict. The "Untouched" case has an empty first, so
    // reading first[0] there would run out of bounds.
    if (c.verdict != kVerdictNone) {
        EXPECT_EQ(status, c.first[0]);
    }
}

// The first byte is the status and the next three are the signature DE B0 61. With the signature
// present, 0x80 means still running, 0 passes and 3 fails. A last signature byte of 0x62, or a RAM
// size of 0, gives no verdict even though the status byte says 0.
INSTANTIATE_TEST_SUITE_P(
    Reports, BlarggMemoryJudge,
    ::testing::Values(MemoryCase{"Untouched", {}, 8192, kVerdictNone},
                      MemoryCase{"Running", {0x80, 0xDE, 0xB0, 0x61}, 8192, kVerdictNone},
                      MemoryCase{"Passed", {0x00, 0xDE, 0xB0, 0x61, 'o', 'k', 0}, 8192, kVerdictPass},
                      MemoryCase{"FailedCode3", {0x03, 0xDE, 0xB0, 0x61}, 8192, kVerdictFail},
                      MemoryCase{"WrongSignature", {0x00, 0xDE, 0xB0, 0x62}, 8192, kVerdictNone},
                      MemoryCase{"NoCartridgeRam", {0x00, 0xDE, 0xB0, 0x61}, 0, kVerdictNone}),
    [](const ::testing::TestParamInfo<MemoryCase>& p) { return std::string(p.param.name); });

TEST(MooneyeJudge, RegistersAndSerialBytes) {
    std::vector<uint8_t> rom = make_rom(2);
    auto m = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
    struct Regs {
        uint8_t b, c, d, e, h, l;
        int verdict;
    };
    // The registers are written straight into the machine state, and no instruction runs between
    // the cases. Both near misses change only L, to 35 instead of 34 and to 0 instead of 0x42, so
    // five matching registers are not enough for either verdict.
    for (const Regs& r :
         {Regs{3, 5, 8, 13, 21, 34, kVerdictPass}, Regs{0x42, 0x42, 0x42, 0x42, 0x42, 0x42, kVerdictFail},
          Regs{3, 5, 8, 13, 21, 35, kVerdictNone}, Regs{0x42, 0x42, 0x42, 0x42, 0x42, 0, kVerdictNone},
          Regs{0, 0, 0, 0, 0, 0, kVerdictNone}}) {
        m->s.b = r.b;
        m->s.c = r.c;
        m->s.d = r.d;
        m->s.e = r.e;
        m->s.h = r.h;
        m->s.l = r.l;
        EXPECT_EQ(judge_mooneye_registers(m.get()), r.verdict) << int{r.l};
    }
    // The pass bytes 3, 5, 8, 13, 21, 34 sit between a leading 0x01 and a trailing 0xFF, so they
    // must be found anywhere in the log. 'B' is 0x42, which makes "BBBBBB" the fail report, and
    // the last log lacks the sixth byte, 34.
    EXPECT_EQ(judge_mooneye_serial(log_of("\x01\x03\x05\x08\x0D\x15\x22\xFF").get()), kVerdictPass);
    EXPECT_EQ(judge_mooneye_serial(log_of("BBBBBB").get()), kVerdictFail);
    EXPECT_EQ(judge_mooneye_serial(log_of("\x03\x05\x08\x0D\x15").get()), kVerdictNone);
}

TEST(PicturesMatch, ComparesTheTopFiveBitsOfEachChannelThroughTheStride) {
    constexpr int kW = 4, kH = 3, kStride = 6;
    // Each row has six slots for four visible pixels. The filler in the last two would cause a
    // mismatch if the comparison walked the rows without using the stride.
    std::vector<uint32_t> pixels(kStride * kH, 0xDEADBE);
    std::vector<uint32_t> ref(kW * kH);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            // The mask clears the low three bits of each channel, and the picture then gets them
            // all set. For the first pixel the reference is 0x102030 and the picture 0x172737,
            // which must still compare equal.
            const uint32_t v = 0x102030u * static_cast<uint32_t>(x + 4 * y + 1) & 0xF8F8F8u;
            ref[y * kW + x] = v;
            pixels[y * kStride + x] = v | 0x070707u;  // any rounding of the low bits
        }
    }
    const PictureView view{pixels.data(), kW, kH, kStride};
    EXPECT_TRUE(pictures_match(view, ref.data(), kW, kH));
    // 0x08 is the lowest of the five green bits that count, so this is the smallest difference
    // that has to be noticed. The index is 2 * 6 + 3 = 15, the last visible pixel.
    pixels[2 * kStride + 3] ^= 0x000800u;  // one step of green, last pixel
    EXPECT_FALSE(pictures_match(view, ref.data(), kW, kH));
    // Flipping the bit again restores the match, so the two checks below can fail only because of
    // the differing height or width.
    pixels[2 * kStride + 3] ^= 0x000800u;
    EXPECT_FALSE(pictures_match(view, ref.data(), kW, kH - 1));
    EXPECT_FALSE(pictures_match(PictureView{pixels.data(), kW + 1, kH, kStride}, ref.data(), kW, kH));
}

// A 32 KB cartridge with MBC5 and 32 KB of RAM whose program starts at 0x0100.
std::vector<uint8_t> program_rom(const std::vector<uint8_t>& code, const std::string& data = "") {
    // The code overwrites the header area from 0x0100 on, and the data starts at 0x0150. Code
    // longer than 0x50 bytes would be overwritten by the data, and nothing here checks the
    // lengths.
    std::vector<uint8_t> rom = make_rom(2);
    std::copy(code.begin(), code.end(), rom.begin() + 0x100);
    std::copy(data.begin(), data.end(), rom.begin() + 0x150);
    // Set after the code is copied, so that this header byte, the Game Boy Color flag, holds
    // whatever the code is. Code longer than 0x43 bytes would have an instruction byte replaced
    // here.
    rom[0x143] = 0x80;
    return rom;
}

// Sends the zero-terminated text at 0x0150 over the link port, then loops.
std::vector<uint8_t> serial_rom(const std::string& text) {
    // Relative jumps count from the following instruction. The jr z at 0x0105 goes to 0x0107 + 8 =
    // 0x010F, the final loop, and 0xF4 is -12, so the jr at 0x010D returns to 0x010F - 12 = 0x0103
    // and loads the next character. Adding or removing an instruction means recomputing both
    // offsets. The terminator is built as std::string(1, '\0') because appending a "\0" literal
    // would add nothing.
    return program_rom({0x21, 0x50, 0x01,  // ld hl,0x0150
                        0x2A,              // ld a,(hl+)
                        0xB7,              // or a
                        0x28, 0x08,        // jr z,done
                        0xE0, 0x01,        // ldh (SB),a
                        0x3E, 0x81,        // ld a,0x81
                        0xE0, 0x02,        // ldh (SC),a
                        0x18, 0xF4,        // jr next
                        0x18, 0xFE},       // done: jr done
                       text + std::string(1, '\0'));
}

std::vector<uint8_t> mooneye_rom(uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t h, uint8_t l) {
    // Six immediate loads set the registers, ld b,b leaves them unchanged as the marker
    // instruction, and the closing loop touches none of them, so the values are still there when
    // the frame ends.
    return program_rom({0x06, b, 0x0E, c, 0x16, d, 0x1E, e, 0x26, h, 0x2E, l,
                        0x40,  // ld b,b
                        0x18, 0xFE});
}

// Writes "running" with the signature and the text "ok", waits about 26 frames, then the status.
std::vector<uint8_t> memory_rom(uint8_t status) {
    // The running status goes in before the signature, so the signature is never complete beside a
    // stale status byte. BC starts at 0 and wraps to 0xFFFF on the first decrement, giving 65536
    // rounds of 28 clocks, about 1.835 million clocks or 26 frames of 70224. HL has moved on to
    // 0xA006 by then, so the final status is stored through the absolute address.
    return program_rom({0x3E, 0x0A,   0xEA, 0x00, 0x00,  // enable cartridge RAM
                        0x21, 0x00,   0xA0,              // ld hl,0xA000
                        0x36, 0x80,   0x23,              // running
                        0x36, 0xDE,   0x23, 0x36, 0xB0, 0x23, 0x36, 0x61, 0x23, 0x36,
                        'o',  0x23,   0x36, 'k',  0x23, 0x36, 0x00, 0x01, 0x00, 0x00,  // ld bc,0
                        0x0B, 0x78,   0xB1, 0x20, 0xFB,  // dec bc; ld a,b; or c; jr nz
                        0x3E, status,                    // ld a,status
                        0xEA, 0x00,   0xA0,              // ld (0xA000),a
                        0x18, 0xFE});
}

// One whole run and what its result must show. A decided_by of 0 means no judge reached a verdict,
// and an empty detail_has or text_has matches any string. min_frames catches a verdict that comes
// too early.
struct RunCase {
    const char* name;
    std::vector<uint8_t> rom;
    unsigned judges;
    int max_frames;
    int outcome;
    unsigned decided_by;
    const char* detail_has;
    const char* text_has;
    int min_frames;
};

class RunTestRom : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTestRom, JudgesAfterEachFrame) {
    const RunCase& c = GetParam();
    TestRomOptions o = default_test_rom_options();
    o.judges = c.judges;
    o.max_frames = c.max_frames;
    auto r = std::make_unique<TestRomResult>();
    // The outcome is checked both as the return value and in the result, since callers may read
    // either.
    EXPECT_EQ(run_test_rom(c.rom.data(), c.rom.size(), &o, r.get()), c.outcome);
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->decided_by, c.decided_by);
    EXPECT_NE(std::strstr(r->detail, c.detail_has), nullptr) << r->detail;
    EXPECT_NE(std::strstr(r->text, c.text_has), nullptr) << r->text;
    EXPECT_GE(r->frames, c.min_frames);
    EXPECT_LE(r->frames, c.max_frames);
}

// The memory ROMs need at least 20 frames, which shows that the 0x80 status is not taken for a
// verdict during the 26-frame wait, and a limit of 5 ends the same ROM while it is still running.
// "SerialIgnoredByOtherJudges" shows that the sent text is still collected when the serial judge
// is off. The two error cases allow 0 frames because they are refused before a verdict is
// possible.
INSTANTIATE_TEST_SUITE_P(
    Roms, RunTestRom,
    ::testing::Values(RunCase{"SerialPass", serial_rom("t\nPassed\n"), kJudgeReported, 100, kTestRomPass,
                              kJudgeSerialText, "pass", "t\nPassed", 1},
                      RunCase{"SerialFail", serial_rom("Failed #3\n"), kJudgeReported, 100, kTestRomFail,
                              kJudgeSerialText, "fail", "Failed #3", 1},
                      // Unprintable bytes are shown as dots.
                      RunCase{"SerialTextSanitized", serial_rom("a\x01\x7F Passed"), kJudgeSerialText, 100,
                              kTestRomPass, kJudgeSerialText, "pass", "a.. Passed", 1},
                      RunCase{"SerialIgnoredByOtherJudges", serial_rom("Passed"), kJudgeMooneye, 30,
                              kTestRomFail, 0, "no verdict within 30 frames", "Passed", 30},
                      RunCase{"MooneyePass", mooneye_rom(3, 5, 8, 13, 21, 34), kJudgeReported, 100,
                              kTestRomPass, kJudgeMooneye, "B=03 C=05 D=08 E=0D H=15 L=22", "", 1},
                      RunCase{"MooneyeFail", mooneye_rom(0x42, 0x42, 0x42, 0x42, 0x42, 0x42), kJudgeReported,
                              100, kTestRomFail, kJudgeMooneye, "B=42", "", 1},
                      RunCase{"MemoryPassAfterRunning", memory_rom(0), kJudgeReported, 100, kTestRomPass,
                              kJudgeBlarggMemory, "result code 0", "ok", 20},
                      RunCase{"MemoryFailCode", memory_rom(3), kJudgeBlarggMemory, 100, kTestRomFail,
                              kJudgeBlarggMemory, "result code 3", "ok", 20},
                      // Still running at the limit: the limit decides, and the text so far is shown.
                      RunCase{"MemoryStillRunning", memory_rom(0), kJudgeBlarggMemory, 5, kTestRomFail, 0,
                              "no verdict within 5 frames", "ok", 5},
                      RunCase{"Silent", program_rom({0x18, 0xFE}), kJudgeReported, 12, kTestRomFail, 0,
                              "no verdict within 12 frames", "", 12},
                      RunCase{"NotAnImage", std::vector<uint8_t>(1000, 0), kJudgeReported, 10, kTestRomError,
                              0, "not a ROM image", "", 0},
                      RunCase{"ScreenshotWithoutReference", program_rom({0x18, 0xFE}), kJudgeScreenshot, 10,
                              kTestRomError, 0, "needs a reference picture", "", 0}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// A ROM that only loops shows the reset picture: every BG colour is white.
TEST(ScreenshotJudge, PassesAtTheFirstMatchingFrameAndFailsAtTheLimit) {
    if (!have_png_support()) GTEST_SKIP() << "this build has no PNG library";
    const std::vector<uint8_t> rom = program_rom({0x18, 0xFE});
    struct Case {
        const char* name;
        uint32_t colour;
        int width;
        int outcome;
    };
    // Only the top five bits of a channel count, so 0xFC, 0xFD and 0xFE all reduce to 0xF8 like
    // white, while 0xF0 stays 0xF0 and differs. A picture 159 pixels wide can never match, yet it
    // counts as a failed run and not as an error.
    for (const Case& c :
         {Case{"white", 0xFFFFFF, 160, kTestRomPass}, Case{"rounded", 0xFCFDFE, 160, kTestRomPass},
          Case{"grey", 0xF0F0F0, 160, kTestRomFail}, Case{"narrow", 0xFFFFFF, 159, kTestRomFail}}) {
        const std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * 144, c.colour);
        const std::string png = ::testing::TempDir() + "corvane_testrom_" + c.name + ".png";
        char error[256];
        ASSERT_TRUE(write_png_file(png.c_str(), pixels.data(), c.width, 144, c.width, error, sizeof error))
            << error;
        TestRomOptions o = default_test_rom_options();
        o.judges = kJudgeScreenshot;
        o.max_frames = 8;
        // The options keep only a pointer into png, so that string must stay alive and unchanged
        // until run_test_rom returns.
        o.screenshot_png = png.c_str();
        auto r = std::make_unique<TestRomResult>();
        EXPECT_EQ(run_test_rom(rom.data(), rom.size(), &o, r.get()), c.outcome)
            << c.name << ": " << r->detail;
        // The screen is white from the start, so a match must end the run after frame 1, while a
        // mismatch uses up all 8 frames.
        EXPECT_EQ(r->frames, c.outcome == kTestRomPass ? 1 : 8) << c.name;
        std::remove(png.c_str());
    }
    // An unreadable reference picture is an error, distinct from a failed comparison, and the
    // detail says that the picture was the cause.
    TestRomOptions o = default_test_rom_options();
    o.judges = kJudgeScreenshot;
    const std::string missing = ::testing::TempDir() + "corvane_testrom_missing.png";
    o.screenshot_png = missing.c_str();
    auto r = std::make_unique<TestRomResult>();
    EXPECT_EQ(run_test_rom(rom.data(), rom.size(), &o, r.get()), kTestRomError);
    EXPECT_NE(std::strstr(r->detail, "reference picture: "), nullptr) << r->detail;
}

// With a reference picture the picture alone decides, whatever the ROM reports: a register or
// text verdict neither fails a run whose picture matches nor passes one whose picture does not.
TEST(ScreenshotJudge, OverridesWhatTheRomReports) {
    if (!have_png_support()) GTEST_SKIP() << "this build has no PNG library";
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        uint32_t colour;
        int outcome;
        unsigned decided_by;
    };
    // Neither ROM writes to the screen, so the picture stays white. The first ROM reports failure
    // but matches and passes; the second reports success, but grey never matches, so the frame
    // limit ends its run and decided_by is 0.
    const Case cases[] = {
        {"MooneyeFailButPictureMatches", mooneye_rom(0x42, 0x42, 0x42, 0x42, 0x42, 0x42), 0xFFFFFF,
         kTestRomPass, kJudgeScreenshot},
        {"SerialPassButPictureDiffers", serial_rom("Passed\n"), 0x808080, kTestRomFail, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> pixels(160 * 144, c.colour);
        const std::string png = ::testing::TempDir() + "corvane_testrom_" + c.name + ".png";
        char error[256];
        ASSERT_TRUE(write_png_file(png.c_str(), pixels.data(), 160, 144, 160, error, sizeof error)) << error;
        TestRomOptions o = default_test_rom_options();
        o.judges |= kJudgeScreenshot;  // as the command line sets it
        o.max_frames = 20;
        o.screenshot_png = png.c_str();
        auto r = std::make_unique<TestRomResult>();
        EXPECT_EQ(run_test_rom(c.rom.data(), c.rom.size(), &o, r.get()), c.outcome)
            << c.name << ": " << r->detail;
        EXPECT_EQ(r->decided_by, c.decided_by) << c.name;
        std::remove(png.c_str());
    }
}

// Runs `corvane-cli testrom` with the given arguments and collects what it printed.
struct CliRun {
    // The command's exit code, or -1 when the output files could not be created and the command
    // never ran.
    int code;
    std::string out;
    std::string err;
};

// Output goes to files in the test's temporary folder (temp_stream() needs the drive root on Windows).
CliRun run_cli(std::vector<std::string> args) {
    // The pointers refer to the by-value copies in args, which gives the command writable strings
    // that outlive the call. The list holds neither a program name nor the word "testrom", so an
    // empty args means an argument count of 0.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const std::string out_path = ::testing::TempDir() + "corvane_testrom_out.txt";
    const std::string err_path = ::testing::TempDir() + "corvane_testrom_err.txt";
    // Opened for update so that the same stream can be read back after the command has written to
    // it. Binary mode stops Windows from turning each newline into two bytes.
    std::FILE* out = std::fopen(out_path.c_str(), "w+b");
    std::FILE* err = std::fopen(err_path.c_str(), "w+b");
    if (!out || !err) {
        if (out) std::fclose(out);
        if (err) std::fclose(err);
        ADD_FAILURE() << "cannot create output files in " << ::testing::TempDir();
        return CliRun{-1, "", ""};
    }
    const int code = cmd_testrom(static_cast<int>(argv.size()), argv.data(), out, err);
    CliRun r{code, read_back(out), read_back(err)};
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions. The path is returned even if writing failed.
    EXPECT_TRUE(write_file_bytes(path, bytes)) << path;
    return path;
}

TEST(CliTestrom, ExitCodesAndOutput) {
    const std::string pass = write_file("corvane_testrom_pass.gb", serial_rom("Passed\n"));
    const std::string fail =
        write_file("corvane_testrom_fail.gb", mooneye_rom(0x42, 0x42, 0x42, 0x42, 0x42, 0x42));
    const std::string silent = write_file("corvane_testrom_silent.gb", program_rom({0x18, 0xFE}));
    const std::string tiny = write_file("corvane_testrom_tiny.gb", std::vector<uint8_t>(100, 0));
    // One byte over the limit, the smallest file that must be refused for its size.
    const std::string huge =
        write_file("corvane_testrom_huge.gb", std::vector<uint8_t>(kTestRomMaxFile + 1, 0));

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out_has;
        const char* err_has;
    };
    // Exit code 2 stands for bad arguments or an unusable file, 1 for a ROM that failed or gave no
    // verdict, and 0 for a pass. The last case puts --frames before the ROM, so options must be
    // accepted on either side of it. An empty expected text is found in any output and checks
    // nothing.
    const Case cases[] = {
        {{}, 2, "", "usage"},
        {{pass, "--frames"}, 2, "", "needs a value"},
        {{pass, "--frames", "0"}, 2, "", "bad frame count"},
        {{pass, "--frames", "12x"}, 2, "", "bad frame count"},
        {{pass, "--fast"}, 2, "", "unknown option"},
        {{pass, fail}, 2, "", "more than one ROM"},
        {{pass + ".missing"}, 2, "", "cannot open"},
        {{huge}, 2, "", "larger than 8 MiB"},
        {{tiny}, 2, "", "not a ROM image"},
        {{pass}, 0, "PASS ", ""},
        {{fail, "--frames", "50"}, 1, "FAIL ", ""},
        {{"--frames", "7", silent}, 1, "no verdict within 7 frames", ""},
    };
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args);
        const std::string what = c.args.empty() ? std::string("(no arguments)") : c.args.back();
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << what << ": " << r.out;
        // Every complaint is one line.
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
        // The first newline must also be the last character, which rules out both a second line
        // and a missing line end.
        if (!r.err.empty()) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
        }
        // With exit code 2 the normal output must stay empty, so a script reading it never
        // mistakes a complaint for a result.
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << what;
        }
    }
    for (const std::string& p : {pass, fail, silent, tiny, huge}) std::remove(p.c_str());
}

}  // namespace
