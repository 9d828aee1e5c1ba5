// What a state slot's preview costs: the saved game's picture comes from loading the state into a
// second game opened once per ROM and running the one frame a load is followed by, as the host does
// when a slot is chosen. Beside it a plain frame step of the same game, and the once-per-ROM opening
// of that second game. On the rig's game in table-like play (the whole-table view, run-ahead).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/save_state.h"
#include "tests/support/game_rig.h"
#include "tests/support/table_play.h"

namespace {

struct TableGame {
    GameRig rig;
    bool ok = false;
    long frame = 0;
    std::vector<uint8_t> state;
    TableGame() : state(kStateSize) {
        ok = table_play_open(&rig);
        for (int i = 0; ok && i < 300; i++) step();
        if (ok) game_save_state(rig.ctx, state.data());
    }
    ~TableGame() { rig_close(&rig); }
    void step() {
        game_frame_step(rig.ctx, table_play_buttons(++frame, 0));
        rig.ctx->machine.s.apu.ring_read = rig.ctx->machine.s.apu.ring_write;
    }
    // A second game on the same ROM, set up like the running one.
    GameContext* open_second() {
        GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
        if (game_open_with_profile(ctx, &rig.profile, rig.as.rom.data(), rig.as.rom.size(), 48000) != 0) {
            game_close(ctx);
            std::free(ctx);
            return nullptr;
        }
        set_up_for_play(ctx, false);
        return ctx;
    }
};

void BM_SlotPreviewPicture(benchmark::State& state) {
    TableGame game;
    GameContext* second = game.ok ? game.open_second() : nullptr;
    if (!second) {
        state.SkipWithError("the table-play game did not open");
        return;
    }
    std::vector<uint32_t> picture(kPublishedPictureBytes / 4);
    for (auto _ : state) {
        if (game_load_state(second, game.state.data(), game.state.size()) != 0) {
            state.SkipWithError("the state did not load");
            break;
        }
        game_frame_step(second, 0);
        second->machine.s.apu.ring_read = second->machine.s.apu.ring_write;
        const PictureView v = game_picture(second);
        for (int y = 0; y < v.height; y++) {
            std::memcpy(picture.data() + y * 256, v.pixels + y * v.stride, static_cast<size_t>(v.width) * 4);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    game_close(second);
    std::free(second);
}
BENCHMARK(BM_SlotPreviewPicture)->Unit(benchmark::kMicrosecond);

void BM_FrameStepBeside(benchmark::State& state) {
    TableGame game;
    if (!game.ok) {
        state.SkipWithError("the table-play game did not open");
        return;
    }
    for (auto _ : state) game.step();
}
BENCHMARK(BM_FrameStepBeside)->Unit(benchmark::kMicrosecond);

void BM_SecondGameOpening(benchmark::State& state) {
    TableGame game;
    if (!game.ok) {
        state.SkipWithError("the table-play game did not open");
        return;
    }
    for (auto _ : state) {
        GameContext* ctx = game.open_second();
        benchmark::DoNotOptimize(ctx);
        if (ctx) {
            game_close(ctx);
            std::free(ctx);
        }
    }
}
BENCHMARK(BM_SecondGameOpening)->Unit(benchmark::kMicrosecond);

}  // namespace
