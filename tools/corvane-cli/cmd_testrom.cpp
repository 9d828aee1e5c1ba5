// corvane-cli testrom ROM [--frames N] [--reference PNG]: runs a test ROM and prints its verdict.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/help.h"
#include "tools/corvane-cli/testrom.h"

namespace {

// The judges option is a mask, but the deciding judge is matched here as one whole value. Anything
// that is not exactly one of these four constants prints as "limit".
const char* judge_name(unsigned judge) {
    switch (judge) {
    case kJudgeSerialText: return "serial";
    case kJudgeBlarggMemory: return "cartridge-ram";
    case kJudgeMooneye: return "mooneye";
    case kJudgeScreenshot: return "screenshot";
    default: return "limit";
    }
}

// Accepts only text that strtol reads to its end as a decimal number from 1 to 10000000. "60x"
// stops before the end and "" converts nothing, so both fail. *frames is written only on success,
// so a rejected value leaves the default in place.
bool parse_frames(const char* text, int* frames) {
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The upper bound also keeps the cast to int below from losing digits.
    if (errno != 0 || end == text || *end != 0 || v < 1 || v > 10000000) return false;
    *frames = static_cast<int>(v);
    return true;
}

// One line an option; --screenshot is the old name of --reference and still works.
const HelpOption kTestromOptions[] = {
    {"--frames N", "gives up after N frames without a verdict (1 to 10000000; 3600 when left out)",
     "corvane-cli testrom cpu_instrs.gb --frames 7200"},
    {"--reference PNG",
     "compares the screen with this picture each frame: the test passes when they match, and the "
     "picture alone decides (--screenshot PNG is the same)",
     "corvane-cli testrom dmg-acid2.gb --reference dmg-acid2.png"},
};

const CommandHelp kTestromHelp = command_help(
    "corvane-cli testrom ROM [--frames N] [--reference PNG]",
    "Runs a public Game Boy test ROM on the bare machine and prints PASS or FAIL, what decided it "
    "(the text on the serial port, the result in cartridge RAM, the register signature, or the "
    "reference picture) and after how many frames, with the text the ROM wrote. Exit code 0 when it "
    "passed, 1 when it failed or gave no verdict, 2 for wrong arguments or a file that cannot be run.",
    kTestromOptions);

bool is_reference_option(const char* a) {
    return std::strcmp(a, "--reference") == 0 || std::strcmp(a, "--screenshot") == 0;
}

}  // namespace

// All arguments are checked before the ROM is read, so a usage error never touches the file.
// Running out of memory also returns 2.
int cmd_testrom(int argc, char** argv, std::FILE* out, std::FILE* err) {
    static const char kUsage[] = "usage: corvane-cli testrom ROM [--frames N] [--reference PNG]\n";
    if (wants_help(argc, argv)) {
        print_help(out, &kTestromHelp);
        return 0;
    }
    TestRomOptions options = default_test_rom_options();
    const char* path = nullptr;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--frames") == 0 || is_reference_option(a)) {
            if (i + 1 >= argc) {
                std::fprintf(err, "corvane-cli testrom: %s needs a value\n", a);
                return 2;
            }
            // The next argument is taken as the value whatever it looks like: "--frames
            // --reference" reports a bad frame count '--reference'. When an option is repeated,
            // the last value stands.
            const char* value = argv[++i];
            if (std::strcmp(a, "--frames") == 0) {
                if (!parse_frames(value, &options.max_frames)) {
                    std::fprintf(err, "corvane-cli testrom: bad frame count '%s'\n", value);
                    return 2;
                }
            } else {
                options.screenshot_png = value;
                // Added to the default judges rather than put in their place.
                options.judges |= kJudgeScreenshot;
            }
        } else if (a[0] == '-' && a[1] != 0) {
            std::fprintf(err, "corvane-cli testrom: unknown option '%s'\n", a);
            return 2;
        } else if (path) {
            std::fprintf(err, "corvane-cli testrom: more than one ROM given\n");
            return 2;
        } else {
            // A lone "-" has no second character, so it passes the option test and arrives here as
            // a path.
            path = a;
        }
    }
    if (!path) {
        std::fputs(kUsage, err);
        return 2;
    }

    uint8_t* rom = nullptr;
    size_t length = 0;
    char error[1200];
    if (!read_test_rom_file(path, &rom, &length, error, sizeof error)) {
        std::fprintf(err, "corvane-cli testrom: %s\n", error);
        return 2;
    }
    // malloc leaves the struct unset, so everything printed below, detail on an error included,
    // has to come from run_test_rom.
    TestRomResult* result = static_cast<TestRomResult*>(std::malloc(sizeof(TestRomResult)));
    if (!result) {
        free_test_rom_file(rom);
        std::fprintf(err, "corvane-cli testrom: out of memory\n");
        return 2;
    }
    const int outcome = run_test_rom(rom, length, &options, result);
    free_test_rom_file(rom);

    int code = 1;
    if (outcome == kTestRomError) {
        std::fprintf(err, "corvane-cli testrom: %s: %s\n", path, result->detail);
        code = 2;
    } else {
        // Every outcome other than a pass or an error prints FAIL and exits with 1, a run without
        // a verdict included.
        std::fprintf(out, "%s %s by %s after %d frames (%s)\n", outcome == kTestRomPass ? "PASS" : "FAIL",
                     path, judge_name(result->decided_by), result->frames, result->detail);
        if (result->text[0]) {
            // The test for a non-empty text makes n at least 1, so text[n - 1] is a valid index.
            const size_t n = std::strlen(result->text);
            std::fputs(result->text, out);
            if (result->text[n - 1] != '\n') std::fputc('\n', out);
        }
        code = outcome == kTestRomPass ? 0 : 1;
    }
    std::free(result);
    return code;
}
