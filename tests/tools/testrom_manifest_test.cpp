// Every ROM of the shared test-ROM manifest as its own case, judged the way the manifest says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/cpu_fast.h"
#include "machine/run.h"
#include "tests/support/manifest.h"
#include "tools/corvane-cli/testrom.h"

namespace {

struct ManifestCase {
    std::string name;
    ManifestEntry entry;
    bool fast;                // run with the fast interpreter, else the precise one alone
    std::string skip_reason;  // non-empty for the placeholder when there is no manifest
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << (c.skip_reason.empty() ? c.entry.path : c.name);
}

// A test name from the last two path components, made of letters, digits and underscores.
std::string case_name(const std::string& path) {
    std::string p = path;
    const size_t dot = p.rfind('.');
    if (dot != std::string::npos && dot > p.rfind('/')) p.erase(dot);
    size_t cut = p.rfind('/');
    if (cut != std::string::npos && cut > 0) {
        const size_t before = p.rfind('/', cut - 1);
        p = p.substr(before == std::string::npos ? 0 : before + 1);
    }
    std::string name;
    for (const char c : p) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            name.push_back(c);
        } else if (!name.empty() && name.back() != '_') {
            name.push_back('_');
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? std::string("rom") : name;
}

std::vector<ManifestCase> load_cases() {
    const std::string file = testrom_dir() + "/MANIFEST.tsv";
    std::vector<ManifestEntry> entries;
    std::string error;
    if (!read_manifest(file, &entries, &error) || entries.empty()) {
        const std::string why = error.empty() ? file + " lists no ROMs" : error;
        return {ManifestCase{"NoManifest", ManifestEntry{}, false, "no test-ROM manifest (" + why + ")"}};
    }
    std::vector<ManifestCase> cases;
    for (const ManifestEntry& e : entries) {
        std::string name = case_name(e.path);
        // Keep names unique when two folders end alike.
        const std::string base = name;
        for (int n = 2;; n++) {
            bool taken = false;
            for (const ManifestCase& c : cases) taken = taken || c.name == name;
            if (!taken) break;
            name = base + "_" + std::to_string(n);
        }
        cases.push_back(ManifestCase{name, e, false, ""});
    }
    // Both interpreters must give the same results, so every ROM runs with each.
    const size_t n = cases.size();
    for (size_t i = 0; i < n; i++) {
        ManifestCase fast = cases[i];
        fast.fast = true;
        cases[i].name += "_Precise";
        fast.name += "_Fast";
        cases.push_back(fast);
    }
    return cases;
}

// Options for one manifest judging method; false for a method this runner does not know.
bool options_for(const ManifestEntry& e, TestRomOptions* o, std::string* png) {
    *o = default_test_rom_options();
    o->max_frames = e.max_frames;
    const std::string& how = e.how_to_judge;
    static const std::string kSerial = "serial-text:";
    static const std::string kShot = "screenshot:";
    if (how.compare(0, kSerial.size(), kSerial) == 0 && how.size() > kSerial.size()) {
        o->judges = kJudgeSerialText;
        o->pass_text = how.c_str() + kSerial.size();
    } else if (how == "blargg-memory-a000") {
        o->judges = kJudgeBlarggMemory;
    } else if (how == "mooneye-fibonacci") {
        o->judges = kJudgeMooneye;
    } else if (how.compare(0, kShot.size(), kShot) == 0 && how.size() > kShot.size()) {
        o->judges = kJudgeScreenshot;
        *png = testrom_dir() + "/" + how.substr(kShot.size());
        o->screenshot_png = png->c_str();
    } else {
        return false;
    }
    return true;
}

class TestRomManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(TestRomManifest, GivesTheExpectedVerdict) {
    const ManifestCase& c = GetParam();
    if (!c.skip_reason.empty()) GTEST_SKIP() << c.skip_reason;
    const ManifestEntry& e = c.entry;

    TestRomOptions options;
    std::string png;
    ASSERT_TRUE(options_for(e, &options, &png)) << "unknown judging method '" << e.how_to_judge << "'";
#ifndef CORVANE_HAVE_PNG
    // The reference picture cannot be read in a build without PNG support (the Windows build).
    if (!png.empty())
        GTEST_SKIP() << e.path << ": judged by a reference picture, and PNG support is not built in";
#endif

    const std::string path = testrom_dir() + "/" + e.path;
    uint8_t* rom = nullptr;
    size_t length = 0;
    char error[1200];
    ASSERT_TRUE(read_test_rom_file(path.c_str(), &rom, &length, error, sizeof error)) << error;
    auto result = std::make_unique<TestRomResult>();
    options.precise = !c.fast;
    const int outcome = run_test_rom(rom, length, &options, result.get());
    free_test_rom_file(rom);

    const bool known_fail = e.expected.compare(0, 10, "known-fail") == 0;
    std::printf("%s %s (%s interpreter) after %d frames (%s)%s\n%s\n",
                outcome == kTestRomPass ? "PASS" : "FAIL", e.path.c_str(), c.fast ? "fast" : "precise",
                result->frames, result->detail, known_fail ? " [known failure, not counted]" : "",
                result->text);
    if (known_fail) return;
    EXPECT_EQ(e.expected, "pass") << "unknown expectation in the manifest";
    EXPECT_EQ(outcome, kTestRomPass) << e.path << ": " << result->detail << "\n" << result->text;
}

INSTANTIATE_TEST_SUITE_P(Roms, TestRomManifest, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<ManifestCase>& p) { return p.param.name; });

}  // namespace
