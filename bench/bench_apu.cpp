// One emulated frame (70224 clocks) of the sound unit catching up with all four channels busy:
// two high squares, a high wave and the noise channel at its fastest clock, drained as the audio
// output does. Argument 0 runs with the noise loop, 1 steps the noise channel like the others.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/apu.h"
#include "machine/machine.h"

namespace {

struct BusySound {
    std::vector<uint8_t> rom = std::vector<uint8_t>(32768, 0);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    explicit BusySound(uint8_t noise_clock) {
        machine_load(m.get(), rom.data(), rom.size(), 48000);
        Machine* p = m.get();
        apu_set_highpass_cutoff(p, 200.0);
        apu_write(p, 0xFF24, 0x77);
        apu_write(p, 0xFF25, 0xFF);
        apu_write(p, 0xFF11, 0x80);
        apu_write(p, 0xFF12, 0xF0);
        apu_write(p, 0xFF13, 0x6C);  // 1900: 592 clocks a duty step
        apu_write(p, 0xFF14, 0x87);
        apu_write(p, 0xFF16, 0x40);
        apu_write(p, 0xFF17, 0xA0);
        apu_write(p, 0xFF18, 0x08);  // 1800
        apu_write(p, 0xFF19, 0x87);
        for (uint16_t a = 0xFF30; a < 0xFF40; a++) apu_write(p, a, static_cast<uint8_t>(a * 37));
        apu_write(p, 0xFF1A, 0x80);
        apu_write(p, 0xFF1C, 0x20);
        apu_write(p, 0xFF1D, 0x9E);  // 1950: 196 clocks a wave step
        apu_write(p, 0xFF1E, 0x87);
        apu_write(p, 0xFF21, 0xF0);
        apu_write(p, 0xFF22, noise_clock);
        apu_write(p, 0xFF23, 0x80);
    }
};

void BM_ApuFrame(benchmark::State& state) {
    const bool saved = apu_noise_shortcut;
    apu_noise_shortcut = state.range(0) == 0;
    BusySound sound(static_cast<uint8_t>(state.range(1)));
    Machine* m = sound.m.get();
    uint32_t frames[2048];
    for (auto _ : state) {
        m->s.now += 70224;
        apu_catch_up(m);
        while (apu_pop_frames(m, frames, 2048) > 0) {}
        benchmark::DoNotOptimize(frames[0]);
    }
    apu_noise_shortcut = saved;
    if ((apu_read(m, 0xFF26) & 0x0F) != 0x0F) state.SkipWithError("a channel stopped");
    state.SetItemsProcessed(state.iterations());
}

// Noise clocks: 0x00 steps every 8 clocks, 0x22 every 64, 0x57 every 3584.
BENCHMARK(BM_ApuFrame)
    ->ArgNames({"plain", "nr43"})
    ->Args({0, 0x00})
    ->Args({1, 0x00})
    ->Args({0, 0x22})
    ->Args({1, 0x22})
    ->Args({0, 0x57})
    ->Args({1, 0x57})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
