// One emulated frame (70224 clocks) of the sound unit catching up with all four channels busy,
// drained as the audio output does. BM_ApuFrame: two high squares, a high wave and the noise
// channel at the given clock. BM_ApuMusic: what a game's music is more like, lower notes with
// envelopes, sweep and length counters running, a new note every eight frames. Argument "plain"
// 1 steps every event one by one instead of in the tight loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/apu.h"
#include "machine/machine.h"

namespace {

struct Sound {
    std::vector<uint8_t> rom = std::vector<uint8_t>(32768, 0);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    Sound() {
        machine_load(m.get(), rom.data(), rom.size(), 48000);
        apu_set_highpass_cutoff(m.get(), 200.0);
        write(0xFF24, 0x77);
        write(0xFF25, 0xFF);
        for (uint16_t a = 0xFF30; a < 0xFF40; a++) write(a, static_cast<uint8_t>(a * 37));
    }
    void write(uint16_t address, uint8_t value) { apu_write(m.get(), address, value); }
    void frame(uint32_t* frames, uint32_t n) {
        m->s.now += 70224;
        apu_catch_up(m.get());
        while (apu_pop_frames(m.get(), frames, n) > 0) {}
    }
};

void busy(Sound& s, uint8_t noise_clock) {
    s.write(0xFF11, 0x80);
    s.write(0xFF12, 0xF0);
    s.write(0xFF13, 0x6C);  // 1900: 592 clocks a duty step
    s.write(0xFF14, 0x87);
    s.write(0xFF16, 0x40);
    s.write(0xFF17, 0xA0);
    s.write(0xFF18, 0x08);  // 1800
    s.write(0xFF19, 0x87);
    s.write(0xFF1A, 0x80);
    s.write(0xFF1C, 0x20);
    s.write(0xFF1D, 0x9E);  // 1950: 196 clocks a wave step
    s.write(0xFF1E, 0x87);
    s.write(0xFF21, 0xF0);
    s.write(0xFF22, noise_clock);
    s.write(0xFF23, 0x80);
}

void BM_ApuFrame(benchmark::State& state) {
    Sound sound;
    sound.m->options.apu_step_shortcut = state.range(0) != 0 ? 0 : 1;
    busy(sound, static_cast<uint8_t>(state.range(1)));
    uint32_t frames[2048];
    for (auto _ : state) {
        sound.frame(frames, 2048);
        benchmark::DoNotOptimize(frames[0]);
    }
    if ((apu_read(sound.m.get(), 0xFF26) & 0x0F) != 0x0F) state.SkipWithError("a channel stopped");
    state.SetItemsProcessed(state.iterations());
}

// Noise clocks: 0x00 steps every 8 clocks, 0x22 every 128, 0x57 every 3584.
BENCHMARK(BM_ApuFrame)
    ->ArgNames({"plain", "nr43"})
    ->Args({0, 0x00})
    ->Args({1, 0x00})
    ->Args({0, 0x22})
    ->Args({1, 0x22})
    ->Args({0, 0x57})
    ->Args({1, 0x57})
    ->Unit(benchmark::kMicrosecond);

// Notes between 262 and 660 Hz on the squares (2008 to 1000 clocks a duty step), the wave an
// octave lower, the noise channel every 2560 clocks.
void note(Sound& s, int n) {
    static constexpr uint16_t kScale[8] = {1546, 1602, 1650, 1673, 1714, 1750, 1783, 1798};
    const uint16_t square1 = kScale[n & 7];
    const uint16_t square2 = kScale[(n * 3 + 2) & 7];
    const uint16_t wave = kScale[(n * 5 + 1) & 7];
    s.write(0xFF10, 0x1E);  // sweep down, every step of the sweep clock
    s.write(0xFF11, static_cast<uint8_t>(0x80 | (n & 15)));
    s.write(0xFF12, 0xF3);
    s.write(0xFF13, static_cast<uint8_t>(square1));
    s.write(0xFF14, static_cast<uint8_t>(0xC0 | (square1 >> 8)));
    s.write(0xFF16, 0x40);
    s.write(0xFF17, 0xB2);
    s.write(0xFF18, static_cast<uint8_t>(square2));
    s.write(0xFF19, static_cast<uint8_t>(0xC0 | (square2 >> 8)));
    s.write(0xFF1D, static_cast<uint8_t>(wave));
    s.write(0xFF1E, static_cast<uint8_t>(0xC0 | (wave >> 8)));
    if ((n & 1) == 0) {
        s.write(0xFF20, 0x20);
        s.write(0xFF21, 0xA2);
        s.write(0xFF22, 0x55);
        s.write(0xFF23, 0xC0);
    }
}

void BM_ApuMusic(benchmark::State& state) {
    Sound sound;
    sound.m->options.apu_step_shortcut = state.range(0) != 0 ? 0 : 1;
    sound.write(0xFF1A, 0x80);
    sound.write(0xFF1C, 0x40);
    uint32_t frames[2048];
    int frame = 0;
    for (auto _ : state) {
        if (frame % 8 == 0) note(sound, frame / 8);
        frame++;
        sound.frame(frames, 2048);
        benchmark::DoNotOptimize(frames[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ApuMusic)->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
