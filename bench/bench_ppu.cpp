// The line renderer on a busy fixture: every tile different, the window on, ten sprites on most
// lines and a list of extra sprites; and on a game-like one: no window, no extra list and 0 to 3
// sprites a line. Argument 0 colours tiles and sprites the plain way, 1 with SSSE3.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

enum class Load { kBusy, kGame };

struct BusyMachine {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    explicit BusyMachine(int width, Load load = Load::kBusy) {
        machine_load(m.get(), rom.data(), rom.size(), 48000);
        std::mt19937 rng(42);
        MachineSnapshot& s = m->s;
        for (VideoSet& vs : s.sets) {
            for (auto& bank : vs.vram)
                for (uint8_t& b : bank) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : vs.bg_palette) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : vs.obj_palette) b = static_cast<uint8_t>(rng());
            for (int i = 0; i < 40; i++) {
                vs.oam[4 * i] = static_cast<uint8_t>(16 + (i * 37) % 144);
                vs.oam[4 * i + 1] = static_cast<uint8_t>(8 + rng() % (width + 1));
                vs.oam[4 * i + 2] = static_cast<uint8_t>(rng());
                vs.oam[4 * i + 3] = static_cast<uint8_t>(rng() & 0x6F);
            }
        }
        ExtraSpriteList& extra = m->extra_sprites[0];
        for (uint8_t& b : extra.oam) b = static_cast<uint8_t>(rng());
        for (uint8_t& b : extra.tiles) b = static_cast<uint8_t>(rng());
        extra.count = 20;
        extra.source_set = 1;
        extra.private_tiles = 1;
        // 8x16 sprites, window from the high map, background scrolled by a part of a tile.
        s.io[kLCDC] = 0x80 | 0x40 | 0x20 | 0x10 | 0x04 | 0x02 | 0x01;
        s.frame_lcdc = s.io[kLCDC];
        s.io[kSCX] = 3;
        s.io[kSCY] = 17;
        s.io[kWX] = 87;
        s.io[kWY] = 40;
        s.window_reached = 1;
        if (load == Load::kGame) {
            // Twelve 8x16 sprites in three columns of four, 24 lines apart: lines see 0 to 3 of them.
            for (VideoSet& vs : s.sets) {
                for (int i = 0; i < 40; i++) vs.oam[4 * i] = 0;
                for (int i = 0; i < 12; i++) {
                    vs.oam[4 * i] = static_cast<uint8_t>(16 + 30 + 24 * (i % 4) + 6 * (i / 4));
                    vs.oam[4 * i + 1] = static_cast<uint8_t>(8 + 40 + 50 * (i / 4) + 6 * (i % 4));
                }
            }
            extra.count = 0;
            s.io[kLCDC] = static_cast<uint8_t>(s.io[kLCDC] & ~0x20);
            s.frame_lcdc = s.io[kLCDC];
        }
        const LineRoute route{0, 0, 144, 0, static_cast<uint8_t>(width > 160 ? kRouteClipWindow : 0), 0};
        ppu_set_line_routes(m.get(), &route, 1, width, 144);
    }
};

bool choose_path(benchmark::State& state, Machine* m) {
    const bool ssse3 = state.range(0) != 0;
    if (ppu_use_ssse3(m, ssse3) != ssse3) {
        state.SkipWithError("this processor has no SSSE3");
        return false;
    }
    return true;
}

void BM_RouteLine192(benchmark::State& state) {
    BusyMachine busy(192);
    Machine* m = busy.m.get();
    if (!choose_path(state, m)) return;
    int ly = 0;
    for (auto _ : state) {
        m->s.ly = static_cast<uint8_t>(ly);
        m->s.window_line = static_cast<uint8_t>(ly);
        render_scanline(m);
        benchmark::DoNotOptimize(m->picture[ly * 256]);
        ly = ly == 143 ? 0 : ly + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteLine192)->Arg(0)->Arg(1)->ArgName("ssse3");

// A line as the game draws most of them in the whole-table view.
void BM_GameLine192(benchmark::State& state) {
    BusyMachine game(192, Load::kGame);
    Machine* m = game.m.get();
    if (!choose_path(state, m)) return;
    int ly = 0;
    for (auto _ : state) {
        m->s.ly = static_cast<uint8_t>(ly);
        render_scanline(m);
        benchmark::DoNotOptimize(m->picture[ly * 256]);
        ly = ly == 143 ? 0 : ly + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GameLine192)->Arg(0)->Arg(1)->ArgName("ssse3");

// One iteration is one whole 160x144 picture; its time is the time per frame.
void BM_Frame160x144(benchmark::State& state) {
    BusyMachine busy(160);
    Machine* m = busy.m.get();
    if (!choose_path(state, m)) return;
    for (auto _ : state) {
        m->s.window_line = 0;
        for (int ly = 0; ly < 144; ly++) {
            m->s.ly = static_cast<uint8_t>(ly);
            render_scanline(m);
        }
        benchmark::DoNotOptimize(m->picture[143 * 256 + 159]);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Frame160x144)->Arg(0)->Arg(1)->ArgName("ssse3")->Unit(benchmark::kMicrosecond);

}  // namespace
