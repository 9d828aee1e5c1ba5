// The fast interpreter against the precise one on the public test ROMs: the same
// snapshot block and the same picture after every frame.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/manifest.h"

namespace {

constexpr int kFrames = 100;

struct SnapshotField {
    uint32_t offset;
    const char* name;
};

// Where a differing byte lies, for the failure message.
const char* snapshot_field(uint32_t offset) {
    static constexpr SnapshotField kFields[] = {
        {0, "registers"},
        {12, "ime/ei/halt flags"},
        {16, "now"},
        {24, "cartridge banking"},
        {29, "cartridge RAM"},
        {32804, "work RAM"},
        {65572, "wram bank"},
        {65573, "high RAM"},
        {65701, "I/O bytes"},
        {65829, "IE/IF/VBK/palette index"},
        {65834, "div_counter"},
        {65836, "timer"},
        {65839, "serial"},
        {65848, "joypad"},
        {65849, "video sets"},
        {99196, "write_set/routes"},
        {99248, "ppu mode/LY/times"},
        {99272, "ppu flags"},
        {99280, "sound unit"},
        {165184, "frame counter"},
        {165204, "speed"},
    };
    const char* name = "?";
    for (const SnapshotField& f : kFields) {
        if (f.offset <= offset) name = f.name;
    }
    return name;
}

// Empty when both machines hold the same snapshot block and picture.
std::string difference(const Machine& a, const Machine& b) {
    std::vector<uint8_t> sa(kSnapshotSize);
    std::vector<uint8_t> sb(kSnapshotSize);
    snapshot_save(&a, sa.data());
    snapshot_save(&b, sb.data());
    for (uint32_t i = 0; i < kSnapshotSize; i++) {
        if (sa[i] != sb[i]) {
            return "snapshot byte " + std::to_string(i) + " (" + snapshot_field(i) +
                   "): " + std::to_string(sa[i]) + " vs " + std::to_string(sb[i]) + ", now " +
                   std::to_string(a.s.now) + " vs " + std::to_string(b.s.now) + ", pc " +
                   std::to_string(a.s.pc) + " vs " + std::to_string(b.s.pc);
        }
    }
    for (size_t i = 0; i < std::size(a.picture); i++) {
        if (a.picture[i] != b.picture[i]) return "picture pixel " + std::to_string(i);
    }
    return "";
}

void run_frame_with(Machine* m, RunFastFn fast) {
    m->options.run_fast = fast;
    run_frame(m);
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<ManifestEntry> manifest_entries() {
    std::vector<ManifestEntry> entries;
    std::string error;
    if (!read_manifest(testrom_dir() + "/MANIFEST.tsv", &entries, &error)) entries.clear();
    return entries;
}

// Runs the ROM in lockstep under the precise interpreter alone and under each fast variant.
void expect_same_frames(const std::string& path, const std::vector<RunFastFn>& variants, int frames) {
    std::vector<uint8_t> rom;
    ASSERT_TRUE(read_file(path, &rom)) << path;
    auto reference = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(reference.get(), rom.data(), rom.size(), 48000), 0);
    std::vector<std::unique_ptr<Machine>> others;
    for (size_t i = 0; i < variants.size(); i++) {
        others.push_back(std::make_unique<Machine>());
        ASSERT_EQ(machine_load(others.back().get(), rom.data(), rom.size(), 48000), 0);
    }
    for (int frame = 0; frame < frames; frame++) {
        run_frame_with(reference.get(), nullptr);
        for (size_t i = 0; i < variants.size(); i++) {
            run_frame_with(others[i].get(), variants[i]);
            const std::string diff = difference(*reference, *others[i]);
            ASSERT_EQ(diff, "") << "variant " << i << ", after frame " << frame + 1;
        }
    }
}

struct RomCase {
    std::string path;
    std::string name;
};

void PrintTo(const RomCase& c, std::ostream* os) { *os << c.path; }

std::vector<RomCase> rom_cases() {
    std::vector<RomCase> cases;
    for (const ManifestEntry& e : manifest_entries()) {
        std::string name;
        for (char c : e.path.substr(e.path.find('/') + 1)) {
            name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
        }
        cases.push_back({e.path, name});
    }
    return cases;
}

// The parameterised run below silently has no cases when the manifest does not read: a manifest that
// is there must read, list ROMs, and every ROM it lists must be there too.
TEST(FastTestRoms, ManifestIsThere) {
    const std::string manifest = testrom_dir() + "/MANIFEST.tsv";
    if (!std::ifstream(manifest)) {
        GTEST_SKIP() << "no test ROMs: " << manifest << " is missing (CORVANE_SHARED_DIR)";
    }
    std::vector<ManifestEntry> entries;
    std::string error;
    ASSERT_TRUE(read_manifest(manifest, &entries, &error)) << error;
    ASSERT_FALSE(entries.empty()) << manifest << " lists no ROM";
    for (const ManifestEntry& e : entries) {
        EXPECT_TRUE(std::ifstream(testrom_dir() + "/" + e.path).good()) << e.path;
    }
}

using FastTestRomTest = ::testing::TestWithParam<RomCase>;

TEST_P(FastTestRomTest, SameStateAndPictureAfterEveryFrame) {
    expect_same_frames(testrom_dir() + "/" + GetParam().path, {run_fast}, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Manifest, FastTestRomTest, ::testing::ValuesIn(rom_cases()),
                         [](const ::testing::TestParamInfo<RomCase>& p) { return p.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FastTestRomTest);

// The computed jumps and the switch run the same handlers; a CPU-bound ROM and a
// display one show that they also reach them the same way.
TEST(FastDispatch, SwitchAndComputedJumpsAgreeOnTestRoms) {
    if (manifest_entries().empty()) GTEST_SKIP() << "no test ROMs under " << testrom_dir();
    int compared = 0;
    for (const char* rom : {"retrio+gb-test-roms/cpu_instrs/cpu_instrs.gb", "retrio+gb-test-roms/halt_bug.gb",
                            "borzacchiello+borzGBC-testroms/MattCurrie/cgb-acid2.gbc"}) {
        SCOPED_TRACE(rom);
        const std::string path = testrom_dir() + "/" + rom;
        if (!std::ifstream(path)) continue;
        expect_same_frames(path, {run_fast, run_fast_switch}, kFrames);
        compared++;
    }
    // A comparison of nothing shows nothing.
    if (compared == 0) GTEST_SKIP() << "none of the three ROMs is under " << testrom_dir();
}

}  // namespace
