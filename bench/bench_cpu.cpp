// The interpreters side by side: frames and emulated instructions per second of
// the bare machine on a CPU-bound test ROM, a synthetic CPU-bound loop with the
// display off, the same loop with the timer counting at its fastest rate and its
// interrupt taken, a synthetic program that sleeps in HALT between interrupts, and the CPU-bound
// loop with a hook in the 64 bytes of its inner loop that it never reaches (the opcode fetch of
// such a page tests every address's flags).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/asm.h"

#ifndef CORVANE_SHARED_DIR
#define CORVANE_SHARED_DIR "../shared"
#endif

namespace {

constexpr int kFramesPerIteration = 300;

enum Workload { kCpuInstrs, kCpuLoop, kTimerLoop, kHaltLoop, kHookedLoop };
enum Interpreter { kPrecise, kFast, kFastSwitch };

// Arithmetic, memory, calls and CB operations in a loop, with display and sound off.
constexpr const char* kCpuLoopSource = R"(
        xor a
        ldh (0x26), a
        ldh (0x40), a
        ld sp, 0xDFF0
        ld hl, 0xC000
        ld bc, 0x1234
outer:  ld de, 0x0400
inner:  ld a, (hl)
        add a, b
        xor c
        ld (hl+), a
        rlc c
        call step
        dec de
        ld a, d
        or e
        jr nz, inner
        ld hl, 0xC000
        jr outer
hooked: nop
step:   inc b
        bit 0, b
        jr z, even
        swap a
        ret
even:   srl a
        ret
)";

// The timer at 262144 Hz (a tick every 16 clocks), reloaded from 0x00 so that it overflows every
// 4096 clocks; its handler counts in high RAM and the loop reads TIMA as a game's random source
// would.
constexpr const char* kTimerLoopSource = R"(
        xor a
        ldh (0x26), a
        ldh (0x40), a
        ldh (0x06), a
        ldh (0x05), a
        ld a, 0x05
        ldh (0x07), a
        ld a, 0x04
        ldh (0xFF), a
        xor a
        ldh (0x0F), a
        ei
        ld sp, 0xDFF0
        ld hl, 0xC000
        ld bc, 0x1234
outer:  ld de, 0x0400
inner:  ld a, (hl)
        add a, b
        xor c
        ld (hl+), a
        ldh a, (0x05)
        add a, c
        ld c, a
        dec de
        ld a, d
        or e
        jr nz, inner
        ld hl, 0xC000
        jr outer
        org 0x0050
        push af
        ldh a, (0x81)
        inc a
        ldh (0x81), a
        pop af
        reti
)";

// Sleeps in HALT between vertical blanks; the handler does a little work.
constexpr const char* kHaltLoopSource = R"(
        ld sp, 0xDFF0
        ld a, 0x01
        ldh (0xFF), a
        xor a
        ldh (0x0F), a
        ei
idle:   halt
        nop
        jr idle
        org 0x0040
        push af
        ldh a, (0x80)
        inc a
        ldh (0x80), a
        pop af
        reti
)";

struct Rom {
    std::vector<uint8_t> bytes;
    std::string error;
    int32_t hook = -1;  // address of a hook that is never called, or -1
};

int never_called(Machine*, void*) { return 0; }

Rom workload_rom(Workload w) {
    Rom r;
    if (w == kCpuInstrs) {
        const std::string path =
            std::string(CORVANE_SHARED_DIR) + "/testroms/retrio+gb-test-roms/cpu_instrs/cpu_instrs.gb";
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            r.error = "no cpu_instrs.gb at " + path;
            return r;
        }
        r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }
    Assembler as;
    const char* const source = (w == kCpuLoop || w == kHookedLoop) ? kCpuLoopSource
                               : w == kTimerLoop                   ? kTimerLoopSource
                                                                   : kHaltLoopSource;
    if (!assemble(&as, source, 2)) {
        r.error = "synthetic ROM: " + as.error;
        return r;
    }
    r.bytes = as.rom;
    if (w == kHookedLoop) r.hook = asm_label_address(&as, "hooked");
    return r;
}

RunFastFn interpreter_fn(Interpreter i) {
    if (i == kFast) return run_fast;
    if (i == kFastSwitch) return run_fast_switch;
    return nullptr;
}

// Runs one batch from reset; counts instructions when stats is given.
void load_workload(Machine* m, const Rom& rom) {
    machine_load(m, rom.bytes.data(), rom.bytes.size(), 48000);
    if (rom.hook >= 0) add_hook(m, 0, static_cast<uint16_t>(rom.hook), never_called, nullptr);
}

void run_batch(Machine* m, const Rom& rom, RunFastFn fast, FastStats* stats) {
    load_workload(m, rom);
    m->options.run_fast = fast;
    m->options.fast_stats = stats;
    for (int i = 0; i < kFramesPerIteration; i++) run_frame(m);
}

void frames(benchmark::State& state, Workload w, Interpreter interp) {
    const Rom rom = workload_rom(w);
    if (!rom.error.empty()) {
        state.SkipWithError(rom.error.c_str());
        return;
    }
    auto m = std::make_unique<Machine>();
    // Every interpreter runs the same instructions; the fast one counts them.
    FastStats counted{};
    run_batch(m.get(), rom, run_fast, &counted);
    const double instructions = static_cast<double>(fast_stats_instructions(counted));

    const RunFastFn fast = interpreter_fn(interp);
    for (auto _ : state) {
        state.PauseTiming();
        load_workload(m.get(), rom);
        state.ResumeTiming();
        m->options.run_fast = fast;
        for (int i = 0; i < kFramesPerIteration; i++) run_frame(m.get());
        benchmark::DoNotOptimize(m->s.pc);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(kFramesPerIteration * iterations, benchmark::Counter::kIsRate);
    state.counters["instr_per_s"] =
        benchmark::Counter(instructions * iterations, benchmark::Counter::kIsRate);
}

const bool registered = [] {
    const char* const workload_names[] = {"cpu_instrs", "cpu_loop", "timer_loop", "halt_loop", "hooked_loop"};
    const char* const interpreter_names[] = {"precise", "fast", "fast_switch"};
    for (Workload w : {kCpuInstrs, kCpuLoop, kTimerLoop, kHaltLoop, kHookedLoop}) {
        for (Interpreter i : {kPrecise, kFast, kFastSwitch}) {
            const std::string name = std::string(workload_names[w]) + "/" + interpreter_names[i];
            benchmark::RegisterBenchmark(name.c_str(), frames, w, i)->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
