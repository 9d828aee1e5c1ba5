// Resident memory over the program's own self-test: corvane_main with "-selftest 600" on the
// stand-in platform (its clock moves one refresh per wait, so ten minutes of play take seconds), on
// synthetic games: one that writes its battery RAM every 8192 frames, so that the host's battery
// check hands four saves to the saver thread, and one that also switches the whole-table view at
// each of its saves, every 1024 frames. Reports the resident size after the first minute, the
// largest after it until the loop ends, the growth between them, and the steps: picture size
// changes at which the resident size had grown by 64 kB or more since the one before. Linux only:
// the figure is read from /proc/self/statm. The stand-in paints nothing, so the window layer's own
// memory is left out here; bench/selftest_memory_x11.sh measures the real program under Xvfb.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "platform/fake/fake_platform.h"
#include "tests/host/host_fixture.h"

namespace {

// Counts frames in 0xC050-0xC051; every 8192 frames one more in the first byte of cartridge RAM.
const char* const kSavingMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
loop:
        halt
        ld hl, 0xC050
        inc (hl)
        jr nz, loop
        inc hl
        inc (hl)
        ld a, (hl)
        and 0x1F
        jr nz, loop
        ld a, 0x0A
        ld (0x0000), a
        ld a, (0xA000)
        inc a
        ld (0xA000), a
        xor a
        ld (0x0000), a
        jr loop
)";

long resident_kb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = 0;
    long resident = -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Samples {
    double first_minute_end = 0;
    long after_first_minute = -1;
    long largest_after = -1;
    // Picture size changes seen in the paints, and the resident size at the last one.
    int32_t shown_w = 0;
    int32_t shown_h = 0;
    int size_changes = 0;
    long at_last_change = -1;
    int steps = 0;  // size changes after the first minute at which the resident size had grown
};
Samples g_samples;

// A rise in resident size smaller than this between two size changes is noise, not a step.
constexpr long kStepKb = 64;

// Runs before every pump: the stand-in records every paint, title and call, which would itself
// grow; those records go, then the resident size is taken.
void sample(void*, int) {
    FakePlatform* fp = fake_platform();
    bool changed = false;
    for (const FakePaint& p : fp->paints) {
        const ComposedFrame& f = p.plan.frame;
        if (!p.has_pixels || (f.width == g_samples.shown_w && f.height == g_samples.shown_h)) continue;
        g_samples.shown_w = f.width;
        g_samples.shown_h = f.height;
        g_samples.size_changes++;
        changed = true;
    }
    fp->paints.clear();
    fp->paints.shrink_to_fit();
    fp->titles.clear();
    fp->titles.shrink_to_fit();
    fp->calls.clear();
    fp->calls.shrink_to_fit();
    fp->sleeps.clear();
    fp->sleeps.shrink_to_fit();
    fp->input_waits.clear();
    fp->input_waits.shrink_to_fit();
    const double t = fp->clock;
    if (t < g_samples.first_minute_end) return;
    const long kb = resident_kb();
    if (g_samples.after_first_minute < 0) g_samples.after_first_minute = kb;
    if (kb > g_samples.largest_after) g_samples.largest_after = kb;
    if (changed) {
        if (g_samples.at_last_change >= 0 && kb - g_samples.at_last_change >= kStepKb) g_samples.steps++;
        g_samples.at_last_change = kb;
    }
}

// Ten minutes of self-test on a synthetic game with main_source, under settings (the text of
// corvane.ini, may be empty).
void run_selftest(benchmark::State& state, const char* main_source, const char* settings) {
    if (resident_kb() < 0) {
        state.SkipWithError("no /proc/self/statm");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / "corvane_bench_selftest_memory";
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        fake_platform_reset();
        GameRig rig;
        if (!rig_open(&rig, main_source, 0)) {
            state.SkipWithError(rig.error.c_str());
            return;
        }
        TestGames games;
        games.us.profile = rig.profile;
        games.us_rom = rig.as.rom;
        rig_close(&rig);
        write_file(dir / "us.gbc", games.us_rom);
        if (settings[0]) write_file(dir / "corvane.ini", std::string(settings));

        FakePlatform* fp = fake_platform();
        fp->exe_folder = dir.string();
        fp->before_pump = sample;
        g_samples = Samples{};
        g_samples.first_minute_end = fp->clock + 60.0;
        auto app = std::make_unique<App>();
        app->open_game = open_test_game;
        app->open_game_user = &games;
        auto ms = std::make_unique<MainState>();
        const std::string rom = (dir / "us.gbc").string();
        const std::string report = (dir / "report.txt").string();
        const char* args[] = {"corvane", "-selftest", "600", rom.c_str(), report.c_str()};
        const int code = corvane_main(ms.get(), app.get(), 5, args);
        fp->before_pump = nullptr;
        if (code != 0) {
            state.SkipWithError("the self-test did not run");
            return;
        }
        // The cartridge RAM started as 0xFF: its first byte, plus one, counts the game's saves.
        const std::string sav = read_file(dir / "us.sav");
        state.counters["battery_saves"] =
            sav.empty() ? 0.0 : static_cast<double>((uint8_t(sav[0]) + 1) & 0xFF);
        state.counters["size_changes"] = g_samples.size_changes;
        state.counters["steps"] = g_samples.steps;
        state.counters["rss_kb_after_1_min"] = static_cast<double>(g_samples.after_first_minute);
        state.counters["rss_kb_largest_after"] = static_cast<double>(g_samples.largest_after);
        state.counters["growth_kb"] =
            static_cast<double>(g_samples.largest_after - g_samples.after_first_minute);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Saves alone: the picture keeps its size.
void BM_SelfTestResidentMemory(benchmark::State& state) { run_selftest(state, kSavingMain, ""); }
BENCHMARK(BM_SelfTestResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Saves at the moments the whole-table view goes on or off, so the picture changes between 192 by
// 290 and 160 by 144 with each save; the argument is the screen filter setting (0 none, 1 dots,
// 2 LCD), the colour mode black and white when a filter is on.
void BM_SelfTestResidentMemoryViewChanges(benchmark::State& state) {
    static const char* const kSettings[] = {"", "filter=1\r\ncolors=1\r\n", "filter=2\r\n"};
    run_selftest(state, kRigViewSwitchingMain, kSettings[state.range(0)]);
}
BENCHMARK(BM_SelfTestResidentMemoryViewChanges)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
