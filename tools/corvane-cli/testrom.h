// Runs a public test ROM on the bare machine and judges what it reports.
#pragma once

#include <cstddef>
#include <cstdint>

struct Machine;
struct PictureView;

// Ways a test ROM reports its result; a run may watch several at once.
enum TestRomJudge : unsigned {
    kJudgeSerialText = 1u << 0,    // text on the link port containing the pass or fail word
    kJudgeBlarggMemory = 1u << 1,  // signature DE B0 61 at 0xA001, status at 0xA000, text at 0xA004
    kJudgeMooneye = 1u << 2,       // B,C,D,E,H,L = 3,5,8,13,21,34 (pass) or all 0x42 (fail)
    kJudgeScreenshot = 1u << 3,    // the 160x144 picture equals a reference image
};
constexpr unsigned kJudgeReported = kJudgeSerialText | kJudgeBlarggMemory | kJudgeMooneye;

enum TestRomOutcome : int { kTestRomPass = 0, kTestRomFail = 1, kTestRomError = 2 };

// Undecided, or the verdict of one judge.
enum TestRomVerdict : int { kVerdictNone = -1, kVerdictPass = 0, kVerdictFail = 1 };

constexpr int kTestRomDefaultFrames = 3600;
constexpr size_t kTestRomMaxFile = 8u << 20;
// The largest picture the machine makes; a larger reference could never match it.
constexpr int kReferenceMaxWidth = 256;
constexpr int kReferenceMaxHeight = 320;

struct TestRomOptions {
    int max_frames;              // frames of 70224 normal-speed clocks
    unsigned judges;             // TestRomJudge bits; with kJudgeScreenshot the picture alone decides
    const char* pass_text;       // serial pass word; null means "Passed"
    const char* fail_text;       // serial fail word; null means "Failed"
    const char* screenshot_png;  // reference picture for kJudgeScreenshot
    bool precise;                // the precise interpreter alone, for comparing the two
};

TestRomOptions default_test_rom_options();

// Link-port bytes as the ROM sent them; the oldest half is dropped when full.
struct SerialLog {
    uint8_t bytes[8192];
    size_t length;
};

void serial_log_append(SerialLog* log, uint8_t byte);

struct TestRomResult {
    int outcome;          // TestRomOutcome
    int frames;           // frames run
    unsigned decided_by;  // the TestRomJudge that gave the verdict, 0 at the frame limit or on error
    char detail[1100];    // why: result code, registers, frame limit, error (may name a path)
    char text[4096];      // what the ROM printed, non-printable bytes as '.'
};

// Verdicts from the evidence; each is undecided until the ROM has reported.
int judge_serial_text(const SerialLog* log, const char* pass_text, const char* fail_text);
int judge_blargg_memory(const uint8_t* cart_ram, uint32_t cart_ram_size, uint8_t* status);
int judge_mooneye_registers(const Machine* m);
int judge_mooneye_serial(const SerialLog* log);
// Compares each channel after a right shift by 3; the reference is 0x00RRGGBB, width * height.
bool pictures_match(const PictureView& picture, const uint32_t* reference, int width, int height);

// Reads a ROM file (at most kTestRomMaxFile bytes). On failure returns false with a one-line error.
bool read_test_rom_file(const char* path, uint8_t** bytes, size_t* length, char* error, size_t error_size);
void free_test_rom_file(uint8_t* bytes);

// Loads the ROM with a sample rate of 48000 and runs it frame by frame until a judge decides or
// max_frames pass. Returns result->outcome.
int run_test_rom(const uint8_t* rom, size_t length, const TestRomOptions* options, TestRomResult* result);
