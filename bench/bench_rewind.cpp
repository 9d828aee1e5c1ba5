// What the rewind buffer and the look-ahead frames cost beside a frame step, on the rig's game in
// table-like play (the whole-table view, run-ahead, sound): the recording cost per frame against the
// frame step itself (counter record_share), a step of playing backwards, and a real frame with 0 to 3
// look-ahead frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "game/context.h"
#include "game/lookahead.h"
#include "game/rewind.h"
#include "tests/support/game_rig.h"
#include "tests/support/table_play.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TableGame {
    GameRig rig;
    bool ok = false;
    long frame = 0;
    TableGame() {
        ok = table_play_open(&rig);
        // Past the start, into steady play.
        for (int i = 0; i < 120; i++) step();
    }
    ~TableGame() { rig_close(&rig); }
    uint8_t step() {
        const uint8_t b = table_play_buttons(++frame, 0);
        game_frame_step(rig.ctx, b);
        rig.ctx->machine.s.apu.ring_read = rig.ctx->machine.s.apu.ring_write;
        return b;
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Argument: the recording step (1 or 2). Times the frame step and the recording apart.
void BM_RecordAfterFrame(benchmark::State& state) {
    TableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    RewindBuffer rb{};
    RewindConfig config;
    config.step = static_cast<int32_t>(state.range(0));
    if (!rewind_create(&rb, config)) {
        state.SkipWithError("rewind_create failed");
        return;
    }
    rewind_start(&rb, game.rig.ctx, 1);
    double step_s = 0, record_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const uint8_t b = game.step();
        const auto t1 = Clock::now();
        rewind_record_after_frame(&rb, game.rig.ctx, b);
        const auto t2 = Clock::now();
        step_s += seconds(t1 - t0);
        record_s += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["step_us"] = step_s / n * 1e6;
    state.counters["record_us"] = record_s / n * 1e6;
    state.counters["record_share"] = record_s / step_s;
    state.counters["bytes_per_frame"] =
        static_cast<double>(rewind_bytes_used(&rb)) / static_cast<double>(rewind_frames_available(&rb));
    rewind_destroy(&rb);
}
BENCHMARK(BM_RecordAfterFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One step of playing backwards (a load, one replayed frame and its recording), over the last
// 3000 frames recorded, then recorded again.
void BM_RewindStepBack(benchmark::State& state) {
    TableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    RewindBuffer rb{};
    if (!rewind_create(&rb, RewindConfig{})) {
        state.SkipWithError("rewind_create failed");
        return;
    }
    rewind_start(&rb, game.rig.ctx, 1);
    for (auto _ : state) {
        if (rewind_frames_available(&rb) < 2) {
            state.PauseTiming();
            for (int i = 0; i < 3000; i++) rewind_record_after_frame(&rb, game.rig.ctx, game.step());
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(rewind_step_back(&rb, game.rig.ctx, 1));
    }
    rewind_destroy(&rb);
}
BENCHMARK(BM_RewindStepBack)->Unit(benchmark::kMicrosecond);

// Argument: look-ahead frames. A real frame step and what the look-ahead adds to it.
void BM_FrameWithLookahead(benchmark::State& state) {
    TableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    Lookahead la{};
    if (!lookahead_create(&la)) {
        state.SkipWithError("lookahead_create failed");
        return;
    }
    lookahead_set_frames(&la, static_cast<int32_t>(state.range(0)));
    double ahead_s = 0;
    for (auto _ : state) {
        const uint8_t b = game.step();
        const auto t0 = Clock::now();
        lookahead_after_frame(&la, game.rig.ctx, b);
        ahead_s += seconds(Clock::now() - t0);
        benchmark::DoNotOptimize(lookahead_picture(&la, game.rig.ctx).pixels);
    }
    state.counters["lookahead_us"] = ahead_s / static_cast<double>(state.iterations()) * 1e6;
    lookahead_destroy(&la);
}
BENCHMARK(BM_FrameWithLookahead)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
