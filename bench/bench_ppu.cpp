// The line renderer on a busy fixture: every tile different, the window on, ten sprites on most
// lines and a list of extra sprites; on a game-like one: no window, no extra list and 0 to 3
// sprites a line; and a whole table: both halves one above the other, 192 wide, the window as the
// status band under them. Argument 0 colours tiles and sprites the plain way, 1 with the fastest
// vector path the processor has (the whole table names each path).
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

// The whole-table picture: the upper half from set 1 (136 rows, no window), the lower half from
// set 0 (144 rows, the window held back below the band's line) and the ten rows of the status
// band drawn from the window in one go; ten sprites in the lower half, four in the upper one and
// six seam sprites from a private list. Tiles take all eight palettes, both banks, a few flips
// and background priority.
struct TableMachine {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    TableMachine() {
        machine_load(m.get(), rom.data(), rom.size(), 48000);
        std::mt19937 rng(31);
        MachineSnapshot& s = m->s;
        for (int set = 0; set < 2; set++) {
            VideoSet& vs = s.sets[set];
            for (int i = 0; i < 0x1800; i++) {
                vs.vram[0][i] = static_cast<uint8_t>(rng());
                vs.vram[1][i] = static_cast<uint8_t>(rng());
            }
            for (int i = 0x1800; i < 0x2000; i++) {
                vs.vram[0][i] = static_cast<uint8_t>(rng());
                const uint32_t r = static_cast<uint32_t>(rng());
                vs.vram[1][i] = static_cast<uint8_t>((r & 0x0F) | ((r >> 8) % 8 == 0 ? 0x80 : 0) |
                                                     ((r >> 12) % 16 == 0 ? 0x20 : 0));
            }
            for (uint8_t& b : vs.bg_palette) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : vs.obj_palette) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : vs.oam) b = 0;
            const int sprites = set == 0 ? 10 : 4;
            for (int i = 0; i < sprites; i++) {
                vs.oam[4 * i] = static_cast<uint8_t>(16 + 8 + (i * 53) % 120);
                vs.oam[4 * i + 1] = static_cast<uint8_t>(8 + 16 + (i * 71) % 150);
                vs.oam[4 * i + 2] = static_cast<uint8_t>(rng());
                vs.oam[4 * i + 3] = static_cast<uint8_t>(rng() & 0x6F);
            }
        }
        ExtraSpriteList& extra = m->extra_sprites[1];
        for (uint8_t& b : extra.tiles) b = static_cast<uint8_t>(rng());
        for (int i = 0; i < 6; i++) {
            extra.oam[4 * i] = static_cast<uint8_t>(16 + 120 + 8 * (i / 3));
            extra.oam[4 * i + 1] = static_cast<uint8_t>(8 + 80 + 8 * (i % 3));
            extra.oam[4 * i + 2] = static_cast<uint8_t>(i);
            extra.oam[4 * i + 3] = 7;
        }
        extra.count = 6;
        extra.source_set = 0;
        extra.private_tiles = 1;
        s.io[kLCDC] = 0x80 | 0x40 | 0x20 | 0x04 | 0x02 | 0x01;
        s.frame_lcdc = s.io[kLCDC];
        s.io[kSCX] = 0;
        s.io[kSCY] = 37;
        s.io[kWX] = 7;
        s.io[kWY] = 134;
        const LineRoute routes[3] = {
            {1, 0, 136, 0, kRouteNoWindow | kRouteFrameLcdc, 0},
            {0, 0, 144, 136, kRouteClipWindow | kRouteWindowBelowParam, 134},
            {0, 143, 10, 280, kRouteWindowBlock, 134},
        };
        ppu_set_line_routes(m.get(), routes, 3, 192, 290);
    }
};

// Argument 0 the plain path, 1 SSSE3, 2 AVX2, 3 AVX-512, 4 AVX2 with GFNI, 5 AVX-512 with GFNI
// and VBMI, each only where the processor has it.
bool choose_level(benchmark::State& state, Machine* m) {
    const int64_t level = state.range(0);
    const bool avx512 = level == 3 || level == 5;
    const bool gfni = level >= 4;
    const bool ok = ppu_use_ssse3(m, level >= 1) == (level >= 1) &&
                    ppu_use_avx2(m, level >= 2) == (level >= 2) && ppu_use_avx512(m, avx512) == avx512 &&
                    ppu_use_gfni(m, gfni) == gfni && (level != 5 || ppu_has_gfni_avx512());
    if (!ok) state.SkipWithError("this processor lacks the instructions of this path");
    return ok;
}

// One iteration is one whole-table picture, 192 by 290.
void BM_TableFrame192x290(benchmark::State& state) {
    TableMachine table;
    Machine* m = table.m.get();
    if (!choose_level(state, m)) return;
    for (auto _ : state) {
        m->s.window_line = 0;
        m->s.window_reached = 0;
        for (int ly = 0; ly < 144; ly++) {
            m->s.ly = static_cast<uint8_t>(ly);
            if (ly == m->s.io[kWY]) m->s.window_reached = 1;
            render_scanline(m);
        }
        benchmark::DoNotOptimize(m->picture[289 * 256 + 191]);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableFrame192x290)->DenseRange(0, 5)->ArgName("path")->Unit(benchmark::kMicrosecond);

}  // namespace
