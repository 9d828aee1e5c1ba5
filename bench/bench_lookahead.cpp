// What look-ahead frames cost a refresh: one refresh of the program (the game's frame, the frames
// looked ahead and back, and the paint of a 1920 by 1080 window with the LCD filter on the worker
// pool) for 0 to 3 frames ahead, on a stand-in game showing the whole table (192 by 290); and the
// look-ahead alone after a frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "game/lookahead.h"
#include "host/audio_out.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/rom_files.h"
#include "platform/fake/fake_platform.h"
#include "present/screen_filter.h"
#include "tests/host/host_fixture.h"

namespace {

struct Refresh {
    std::filesystem::path dir;
    GameRig rig;
    std::unique_ptr<App> app;
    std::unique_ptr<MainState> ms;
    bool ok = false;
};

// The stand-in switches to the whole table after 1024 frames and back after 2048: the runs stay
// within that.
void refresh_open(Refresh* r, int lookahead) {
    fake_platform_reset();
    r->dir = std::filesystem::temp_directory_path() / "corvane_bench_lookahead";
    std::filesystem::remove_all(r->dir);
    std::filesystem::create_directories(r->dir);
    if (!rig_open(&r->rig, kRigViewSwitchingMain, 0)) return;
    rig_close(&r->rig);
    write_file(r->dir / "us.gbc", r->rig.as.rom);
    r->app = std::make_unique<App>();
    app_init(r->app.get(), (r->dir / "corvane.ini").string().c_str());
    app_connect_rooms(r->app.get());
    r->app->open_game = rig_open_image;
    r->app->open_game_user = &r->rig;
    r->app->present.row_runner = present_parallel_rows;
    char text[1024];
    if (!app_open_rom(r->app.get(), (r->dir / "us.gbc").string().c_str(), text, sizeof text)) return;
    r->app->settings.filter = kFilterLcd;
    r->app->settings.lookahead = lookahead;
    r->ms = std::make_unique<MainState>();
    main_state_init(r->ms.get(), r->app.get());
    if (!platform_window_create(1920, 1080, main_window_event, r->ms.get())) return;
    for (int i = 0; i < 1030; i++) run_game_frame(r->app.get());
    paint_window(r->ms.get(), true);
    const PictureView p = game_picture(r->app->game);
    r->ok = p.width == 192 && p.height == 290;
}

void refresh_close(Refresh* r) {
    saver_idle();
    if (r->app) app_release(r->app.get());
    std::error_code ec;
    std::filesystem::remove_all(r->dir, ec);
}

void BM_RefreshAt1080pWithLcd(benchmark::State& state) {
    Refresh r;
    refresh_open(&r, static_cast<int>(state.range(0)));
    if (!r.ok) {
        state.SkipWithError("the stand-in game did not show the whole table");
        refresh_close(&r);
        return;
    }
    int frames = 0;
    for (auto _ : state) {
        run_game_frame(r.app.get());
        paint_window(r.ms.get(), true);
        fake_platform()->paints.clear();
        // Back to where the whole table shows, so that every refresh does the same work.
        if (++frames == 900) {
            state.PauseTiming();
            quick_load(r.app.get());
            frames = 0;
            state.ResumeTiming();
        }
        if (frames == 1) {
            state.PauseTiming();
            quick_save(r.app.get());
            state.ResumeTiming();
        }
    }
    state.counters["shown_ahead"] = app_lookahead_distance(r.app.get());
    refresh_close(&r);
}
BENCHMARK(BM_RefreshAt1080pWithLcd)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_LookaheadAfterAFrame(benchmark::State& state) {
    Refresh r;
    refresh_open(&r, 0);
    Lookahead la{};
    if (!r.ok || !lookahead_create(&la)) {
        state.SkipWithError("no stand-in game or no memory");
        refresh_close(&r);
        return;
    }
    lookahead_set_frames(&la, static_cast<int32_t>(state.range(0)));
    for (auto _ : state) lookahead_after_frame(&la, r.app->game, 0x01);
    lookahead_destroy(&la);
    refresh_close(&r);
}
BENCHMARK(BM_LookaheadAfterAFrame)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
