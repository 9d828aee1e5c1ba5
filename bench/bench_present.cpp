// The presentation's per-frame work on the whole-table picture (192 by 290): full screen-filter passes
// at factor 4 (768 by 1160), an incremental pass after 5% of the pixels changed, and the de-flicker.
// The handheld benchmark is one refresh of handheld mode in a 1920 by 1080 window: a new game frame
// (de-flicker and backdrop), the keys drawn over it and the screen filter on the canvas.
// Filter benchmarks take a picture kind (0 tiles drawn from a small set, like the game's background;
// 1 noise, where no two cells match) and a runner (0 calling thread, 1 the process-wide worker pool).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "present/compose.h"
#include "present/deflicker.h"
#include "present/filter_pool.h"
#include "present/screen_filter.h"
#include "tests/support/game_rig.h"

namespace {

constexpr int kWidth = 192;
constexpr int kHeight = 290;
constexpr int kFactor = 4;

uint32_t next_random(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

std::vector<uint32_t> make_picture(int kind) {
    std::vector<uint32_t> p(static_cast<size_t>(kWidth) * kHeight);
    uint32_t s = 12345;
    if (kind == 1) {
        for (uint32_t& v : p) v = next_random(&s) & 0xFFFFFF;
        return p;
    }
    // 8 by 8 tiles out of 48 patterns in 16 colours.
    uint32_t palette[16];
    for (uint32_t& c : palette) c = next_random(&s) & 0xF8F8F8;
    uint8_t tiles[48][64];
    for (auto& tile : tiles) {
        for (uint8_t& t : tile) t = static_cast<uint8_t>(next_random(&s) % 4 + (next_random(&s) % 4) * 4);
    }
    for (int ty = 0; ty < kHeight; ty += 8) {
        for (int tx = 0; tx < kWidth; tx += 8) {
            const uint8_t* tile = tiles[next_random(&s) % 48];
            for (int y = ty; y < ty + 8 && y < kHeight; y++) {
                for (int x = tx; x < tx + 8; x++)
                    p[static_cast<size_t>(y) * kWidth + x] = palette[tile[(y - ty) * 8 + x - tx]];
            }
        }
    }
    return p;
}

// The same picture with about one pixel in twenty changed, scattered.
std::vector<uint32_t> with_changes(std::vector<uint32_t> p) {
    uint32_t s = 777;
    const size_t count = p.size() / 20;
    for (size_t i = 0; i < count; i++) {
        const size_t at = next_random(&s) % p.size();
        p[at] ^= 0x305070;
    }
    return p;
}

int64_t run_rows(ScreenFilter* sf, bool parallel) {
    return parallel ? filter_run_parallel(sf) : filter_rows(sf, 0, sf->height);
}

void full_pass(benchmark::State& state, int filter) {
    const std::vector<uint32_t> picture = make_picture(static_cast<int>(state.range(0)));
    const bool parallel = state.range(1) != 0;
    ScreenFilter sf{};
    if (!filter_prepare(&sf, picture.data(), kWidth, kHeight, kWidth, filter, kColorsOriginal, kFactor)) {
        state.SkipWithError("no memory");
        return;
    }
    int64_t cells = 0;
    for (auto _ : state) {
        // Every cell dirty, as after a change of settings.
        std::fill(sf.dirty, sf.dirty + kWidth * kHeight, uint8_t{1});
        sf.dirty_count = int64_t{kWidth} * kHeight;
        cells = run_rows(&sf, parallel);
        benchmark::DoNotOptimize(sf.output);
    }
    state.counters["computed_cells"] = static_cast<double>(cells);
    filter_free(&sf);
}

void BM_LcdFullPass(benchmark::State& state) { full_pass(state, kFilterLcd); }
void BM_DotsFullPass(benchmark::State& state) { full_pass(state, kFilterDots); }

// Two pictures 5% apart, shown in turn: each pass compares, converts and re-renders what changed.
void incremental_pass(benchmark::State& state, int filter) {
    const std::vector<uint32_t> a = make_picture(static_cast<int>(state.range(0)));
    const std::vector<uint32_t> b = with_changes(a);
    const bool parallel = state.range(1) != 0;
    ScreenFilter sf{};
    if (!filter_prepare(&sf, a.data(), kWidth, kHeight, kWidth, filter, kColorsOriginal, kFactor)) {
        state.SkipWithError("no memory");
        return;
    }
    run_rows(&sf, parallel);
    bool flip = false;
    int64_t dirty = 0;
    for (auto _ : state) {
        flip = !flip;
        filter_prepare(&sf, (flip ? b : a).data(), kWidth, kHeight, kWidth, filter, kColorsOriginal, kFactor);
        dirty = sf.dirty_count;
        run_rows(&sf, parallel);
        benchmark::DoNotOptimize(sf.output);
    }
    state.counters["dirty_cells"] = static_cast<double>(dirty);
    filter_free(&sf);
}

void BM_DotsIncremental(benchmark::State& state) { incremental_pass(state, kFilterDots); }
void BM_LcdIncremental(benchmark::State& state) { incremental_pass(state, kFilterLcd); }

void BM_Deflicker(benchmark::State& state) {
    std::vector<uint32_t> frames[2] = {make_picture(0), make_picture(0)};
    // Every other pixel blinks, so half the picture is blended once the history is full.
    for (size_t i = 0; i < frames[1].size(); i += 2) frames[1][i] ^= 0xFFFFFF;
    Deflicker d{};
    int n = 0;
    for (auto _ : state) {
        const uint32_t* out = deflicker_apply(&d, frames[n++ & 1].data(), kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(out);
    }
    deflicker_free(&d);
}

// One refresh of handheld mode per iteration; the game picture (160 by 290, the narrow whole table)
// alternates between two frames 5% apart, so each iteration is a new frame. Args: filter, runner.
void BM_HandheldRefresh1080p(benchmark::State& state) {
    GameRig rig;
    if (!rig_open(&rig, kRigIdleMain)) {
        state.SkipWithError("the stand-in game did not open");
        return;
    }
    GameContext* ctx = rig.ctx;
    const std::vector<uint32_t> frames[2] = {make_picture(0), with_changes(make_picture(0))};
    ctx->picture_hold = 1;
    ctx->published_width = 160;
    ctx->published_height = kHeight;
    ctx->status.mode = 4;
    ctx->status.in_play = 1;
    ctx->status.play_live = 1;
    ctx->status.table = 0;
    ctx->status.stage = -1;

    HandheldSkin skin{};
    PresentState ps{};
    if (state.range(1)) ps.row_runner = present_parallel_rows;
    HandheldLayout layout{};
    MenuView view{};
    view.not_live = false;
    view.marked_row = -1;
    view.highlight[kKeyRight] = 1.0f;
    if (!skin_init(&skin)) {
        state.SkipWithError("no memory");
        rig_close(&rig);
        return;
    }
    ComposeInput in{};
    in.has_game = 1;
    in.handheld = 1;
    in.filter = static_cast<uint8_t>(state.range(0));
    in.game = ctx;
    in.skin = &skin;
    in.scene.layout = &layout;
    in.scene.view = &view;
    int n = 0;
    int32_t out_w = 0;
    for (auto _ : state) {
        const std::vector<uint32_t>& f = frames[n++ & 1];
        for (int y = 0; y < kHeight; y++)
            std::copy_n(&f[static_cast<size_t>(y) * kWidth], 160, &ctx->published_picture[y * 256]);
        ctx->published_count++;
        handheld_frame(&skin, ctx, &in.scene);
        in.picture = game_picture(ctx);
        in.picture_serial = static_cast<uint32_t>(picture_serial(ctx));
        const ComposedFrame frame = compose_frame(&ps, &in, 1920, 1080);
        out_w = frame.width;
        benchmark::DoNotOptimize(frame.pixels);
    }
    state.counters["frame_width"] = out_w;
    present_free(&ps);
    skin_free(&skin);
    rig_close(&rig);
}

void filter_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"noise", "parallel"});
    for (int kind : {0, 1}) {
        for (int parallel : {0, 1}) b->Args({kind, parallel});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_LcdFullPass)->Apply(filter_args);
BENCHMARK(BM_DotsFullPass)->Apply(filter_args);
BENCHMARK(BM_DotsIncremental)->Apply(filter_args);
BENCHMARK(BM_LcdIncremental)->Apply(filter_args);
BENCHMARK(BM_Deflicker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandheldRefresh1080p)
    ->ArgNames({"filter", "parallel"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
