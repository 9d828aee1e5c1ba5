// What the frame delay costs each refresh. Its bookkeeping (choose from the last second's work,
// record the turn's work) at 60 and 240 Hz with a full history; and one whole active turn of the
// main loop on the stand-in platform (its clock stands still, so no wait costs anything) with the
// delay on and the input taken twice, beside the frames and the paint alone, so that the difference
// is what the loop adds around them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/audio_out.h"
#include "host/frame_delay.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "platform/fake/fake_platform.h"
#include "tests/host/host_fixture.h"

namespace {

void BM_FrameDelayBookkeeping(benchmark::State& state) {
    const double period = 1.0 / static_cast<double>(state.range(0));
    FrameDelay d;
    frame_delay_init(&d);
    double t = 10.0;
    uint32_t i = 0;
    for (auto _ : state) {
        frame_delay_choose(&d, t, period);
        // Work that varies, as it does, well inside the period.
        frame_delay_done(&d, d.point + period * 0.05 * static_cast<double>(i++ % 7) / 7);
        t += period;
        benchmark::DoNotOptimize(&d);
    }
    state.counters["delay_ms"] = d.delay * 1000;
}
BENCHMARK(BM_FrameDelayBookkeeping)->Arg(60)->Arg(240);

// Keeps the stand-in's records from growing over millions of turns.
void drop_records(void*, int) {
    FakePlatform* fp = fake_platform();
    fp->paints.clear();
    fp->titles.clear();
    fp->sleeps.clear();
    fake_audio_play(800 * 2);
}

struct Loop {
    std::filesystem::path dir;
    TestGames games;
    std::unique_ptr<App> app;
    std::unique_ptr<MainState> ms;
    bool ok = false;
};

void loop_open(Loop* l) {
    fake_platform_reset();
    l->dir = std::filesystem::temp_directory_path() / "corvane_bench_frame_delay";
    std::filesystem::remove_all(l->dir);
    std::filesystem::create_directories(l->dir);
    std::string error;
    if (!make_test_games(&l->games, &error)) return;
    write_file(l->dir / "us.gbc", l->games.us_rom);
    l->app = std::make_unique<App>();
    app_init(l->app.get(), (l->dir / "corvane.ini").string().c_str());
    app_connect_rooms(l->app.get());
    l->app->open_game = open_test_game;
    l->app->open_game_user = &l->games;
    char text[1024];
    if (!app_open_rom(l->app.get(), (l->dir / "us.gbc").string().c_str(), text, sizeof text)) return;
    l->ms = std::make_unique<MainState>();
    main_state_init(l->ms.get(), l->app.get());
    if (!platform_window_create(576, 870, main_window_event, l->ms.get())) return;
    l->ms->audio_ok = audio_open(&l->ms->audio, platform_audio_device(), platform_now());
    fake_platform()->before_pump = drop_records;
    // Locked to the stand-in's 60 Hz with a second of work known: the delay is on.
    for (int i = 0; i < 150; i++) main_loop_turn(l->ms.get());
    l->ok = l->ms->delay.delay > 0;
}

void loop_close(Loop* l) {
    if (l->ms) audio_close(&l->ms->audio);
    saver_idle();
    if (l->app) app_release(l->app.get());
    std::error_code ec;
    std::filesystem::remove_all(l->dir, ec);
}

void BM_MainLoopTurnWithDelay(benchmark::State& state) {
    Loop l;
    loop_open(&l);
    if (!l.ok) {
        state.SkipWithError("the stand-in loop did not reach its delay");
        loop_close(&l);
        return;
    }
    const uint32_t frames = l.ms->frames_run;
    for (auto _ : state) main_loop_turn(l.ms.get());
    state.counters["delay_ms"] = l.ms->delay.delay * 1000;
    state.counters["frames_per_turn"] =
        static_cast<double>(l.ms->frames_run - frames) / static_cast<double>(state.iterations());
    loop_close(&l);
}
BENCHMARK(BM_MainLoopTurnWithDelay)->Unit(benchmark::kMicrosecond);

void BM_FramesAndPaintAlone(benchmark::State& state) {
    Loop l;
    loop_open(&l);
    if (!l.ok) {
        state.SkipWithError("the stand-in loop did not open");
        loop_close(&l);
        return;
    }
    for (auto _ : state) {
        run_game_frame(l.app.get());
        paint_window(l.ms.get(), true);
        fake_platform()->paints.clear();
    }
    loop_close(&l);
}
BENCHMARK(BM_FramesAndPaintAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
