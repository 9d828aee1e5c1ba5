// corvane-cli testrom ROM [--frames N] [--screenshot PNG]: runs a test ROM and prints its verdict.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/testrom.h"

namespace {

const char* judge_name(unsigned judge) {
    switch (judge) {
    case kJudgeSerialText: return "serial";
    case kJudgeBlarggMemory: return "cartridge-ram";
    case kJudgeMooneye: return "mooneye";
    case kJudgeScreenshot: return "screenshot";
    default: return "limit";
    }
}

bool parse_frames(const char* text, int* frames) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < 1 || v > 10000000) return false;
    *frames = static_cast<int>(v);
    return true;
}

}  // namespace

int cmd_testrom(int argc, char** argv, std::FILE* out, std::FILE* err) {
    static const char kUsage[] = "usage: corvane-cli testrom ROM [--frames N] [--screenshot PNG]\n";
    TestRomOptions options = default_test_rom_options();
    const char* path = nullptr;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--frames") == 0 || std::strcmp(a, "--screenshot") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(err, "corvane-cli testrom: %s needs a value\n", a);
                return 2;
            }
            const char* value = argv[++i];
            if (std::strcmp(a, "--frames") == 0) {
                if (!parse_frames(value, &options.max_frames)) {
                    std::fprintf(err, "corvane-cli testrom: bad frame count '%s'\n", value);
                    return 2;
                }
            } else {
                options.screenshot_png = value;
                options.judges |= kJudgeScreenshot;
            }
        } else if (a[0] == '-' && a[1] != 0) {
            std::fprintf(err, "corvane-cli testrom: unknown option '%s'\n", a);
            return 2;
        } else if (path) {
            std::fprintf(err, "corvane-cli testrom: more than one ROM given\n");
            return 2;
        } else {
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
        std::fprintf(out, "%s %s by %s after %d frames (%s)\n", outcome == kTestRomPass ? "PASS" : "FAIL",
                     path, judge_name(result->decided_by), result->frames, result->detail);
        if (result->text[0]) {
            const size_t n = std::strlen(result->text);
            std::fputs(result->text, out);
            if (result->text[n - 1] != '\n') std::fputc('\n', out);
        }
        code = outcome == kTestRomPass ? 0 : 1;
    }
    std::free(result);
    return code;
}
