// corvane-cli export at the default scale (576 by 870): frames of video a second, for a replay of
// the rig's game playing the whole table with a detailed background that scrolls every frame, so that
// every picture is new to the encoder. The time includes the emulation, the composition and both
// encoders; the counter "frames/s" is the figure.
#include <benchmark/benchmark.h>

#ifdef CORVANE_HAVE_EXPORT

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/context.h"
#include "game/replay.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"
#include "tools/corvane-cli/cmd_export.h"
#include "tools/corvane-cli/game_runner.h"

namespace {

constexpr long kFrames = 600;

// Tile 0 a checkerboard of four colours, the background scrolled one pixel on in every pass.
const char kSetup[] = R"(
        ld hl, 0x8000
        ld b, 8
bench_tile:
        ld a, 0x0F
        ld (hl), a
        inc hl
        ld a, 0x33
        ld (hl), a
        inc hl
        dec b
        jr nz, bench_tile
)";
const char kScroll[] = R"(
        ld a, (0xFF43)
        inc a
        ld (0xFF43), a
        ld a, (0xFF42)
        inc a
        ld (0xFF42), a
)";

std::string program() {
    std::string text = kRigPlayMain;
    const std::string ei = "        ei\n";
    text.insert(text.find(ei) + ei.size(), kSetup);
    const std::string loop = "main_loop:\n";
    text.insert(text.find(loop) + loop.size(), kScroll);
    return text;
}

bool open(GameRig* rig, const std::string& source) {
    if (!rig_open(rig, source.c_str())) return false;
    apply_host_settings(rig->ctx, false);
    return true;
}

void BM_ExportScale3(benchmark::State& state) {
    const std::string source = program();
    GameRig rec;
    if (!open(&rec, source)) {
        state.SkipWithError(rec.error.c_str());
        return;
    }
    Replay r;
    replay_record_power_on(&r, rec.ctx);
    for (long f = 1; f <= kFrames; f++) {
        const uint8_t b = (f / 20) % 3 == 0 ? 0x01 : 0x00;
        replay_record_frame(&r, rec.ctx, b);
        game_frame_step(rec.ctx, b);
    }
    rig_close(&rec);
    std::error_code ec;
    const std::string video =
        (std::filesystem::temp_directory_path(ec) / "corvane-bench-export.mp4").string();
    ExportOptions o;
    o.replay_path = "bench";
    o.video_path = video.c_str();
    std::FILE* sink = std::fopen("/dev/null", "w");
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GameRig play;
        const bool ok = open(&play, source);
        state.ResumeTiming();
        if (!ok || export_replay(play.ctx, &r, &o, sink, sink) != 0) {
            state.SkipWithError("export failed");
            break;
        }
        frames += kFrames;
        state.PauseTiming();
        rig_close(&play);
        state.ResumeTiming();
    }
    std::fclose(sink);
    std::filesystem::remove(video, ec);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportScale3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // CORVANE_HAVE_EXPORT
