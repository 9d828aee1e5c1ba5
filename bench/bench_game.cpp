// The whole-table frame step's own costs on a synthetic game: the snapshot copies of the sandbox
// (whole and journaled), a sandboxed setup refresh of the other half (three copies, the routine and
// the class-0 merge of the 8 KB work RAM), the sprites refresh every frame of table play makes, and
// the picture publication at 192 by 290.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "game/context.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"

namespace {

struct WholeTableGame {
    GameRig rig;
    bool ok = false;

    WholeTableGame() {
        if (!rig_open(&rig, kRigIdleMain)) return;
        GameContext* ctx = rig.ctx;
        game_frame_step(ctx, 0);
        game_byte(ctx, ctx->profile->mode_addr) = 4;
        game_byte(ctx, ctx->profile->stage_addr) = 3;  // the lower half of a table
        whole_table_reset(ctx, true);
        game_frame_step(ctx, 0);
        ok = true;
    }
    ~WholeTableGame() { rig_close(&rig); }
};

// Argument: 1 full (with the VideoSets), 0 partial.
void BM_CopyState(benchmark::State& state) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    const bool full = state.range(0) != 0;
    std::vector<uint8_t> buffer(kSnapshotSize);
    const auto* machine = reinterpret_cast<const uint8_t*>(&game.rig.ctx->machine.s);
    for (auto _ : state) {
        copy_state(buffer.data(), machine, full);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    const uint32_t cart_ram = game.rig.ctx->machine.s.cart_ram_size;
    const int64_t bytes = 29 + cart_ram + (full ? 66843 : 33052 + 447) + 48;
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CopyState)->Arg(1)->Arg(0);

// The save a sandboxed call starts with. Argument: 1 copies all banked RAM at once, 0 journals it
// (cartridge RAM off, bank 1 mapped: banks 0 and 1 copied).
void BM_SaveMachine(benchmark::State& state) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    GameContext* ctx = game.rig.ctx;
    ctx->sandbox_full_copies = state.range(0) != 0 ? 1 : 0;
    for (auto _ : state) {
        save_machine(ctx, ctx->hook_snapshot);
        end_save(ctx, ctx->hook_snapshot);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SaveMachine)->Arg(1)->Arg(0);

// One setup refresh of the upper half from a snapshot taken at the lower half.
void BM_SetupRefresh(benchmark::State& state) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    GameContext* ctx = game.rig.ctx;
    save_machine(ctx, ctx->setup_snapshot);
    for (auto _ : state) {
        refresh_other_half(ctx, ctx->setup_snapshot, 3, 2, kRefreshSetup);
        ctx->replay_count = 0;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetupRefresh);

// The same from a whole snapshot, as the stage set-up hook takes it in play: every work-RAM bank it
// holds is written, so the refresh's own save takes them all too.
void BM_SetupRefreshFromWholeSnapshot(benchmark::State& state) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    GameContext* ctx = game.rig.ctx;
    ctx->sandbox_full_copies = 1;
    save_machine(ctx, ctx->setup_snapshot);
    ctx->sandbox_full_copies = 0;
    for (auto _ : state) {
        refresh_other_half(ctx, ctx->setup_snapshot, 3, 2, kRefreshSetup);
        ctx->replay_count = 0;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetupRefreshFromWholeSnapshot);

// The refresh each frame of table play makes: the other half's sprites built in the sandbox from the
// snapshot the sprite hook takes, as on_sprite_build calls it (with the routine's bank mapped).
void BM_SpritesRefresh(benchmark::State& state) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    GameContext* ctx = game.rig.ctx;
    ctx->machine.s.rom_bank = ctx->profile->sprite_build.bank;
    save_machine(ctx, ctx->hook_snapshot);
    const uint32_t lost = ctx->persist.stat_lost_calls;
    for (auto _ : state) {
        refresh_other_half(ctx, ctx->hook_snapshot, 3, 2, kRefreshSprites);
        ctx->replay_count = 0;
        benchmark::ClobberMemory();
    }
    if (ctx->persist.stat_lost_calls != lost || !ctx->persist.other_sprites_valid) {
        state.SkipWithError("the sprites refresh did not complete");
    }
}
BENCHMARK(BM_SpritesRefresh);

// varied_from: the first row that is not one flat colour. Above it the outcome stays open (the
// frame could be a flat one to skip) and the rows are only scanned; below it they are copied on
// the way.
void publish_loop(benchmark::State& state, int varied_from) {
    WholeTableGame game;
    if (!game.ok) {
        state.SkipWithError(game.rig.error.c_str());
        return;
    }
    GameContext* ctx = game.rig.ctx;
    Machine* m = &ctx->machine;
    if (m->s.picture_width != 192 || m->s.picture_height != 290) {
        state.SkipWithError("the whole-table layout is not 192 by 290");
        return;
    }
    set_picture_hold(ctx, true);
    // Neither flat nor a flash, so every call publishes.
    for (int y = 0; y < 290; y++) {
        for (int x = 0; x < 256; x++) {
            const uint32_t shade = y < varied_from ? 0 : static_cast<uint32_t>(((x * 7 + y * 13) & 0x3F));
            m->picture[256 * y + x] = 0x404040u + shade * 0x010101u;
        }
    }
    m->frame_complete = 1;
    for (auto _ : state) {
        publish_picture(ctx);
        benchmark::ClobberMemory();
    }
    if (ctx->published_count != static_cast<int32_t>(state.iterations())) {
        state.SkipWithError("a call did not publish");
    }
    state.SetItemsProcessed(state.iterations() * 192 * 290);
}

void BM_PublishPicture(benchmark::State& state) { publish_loop(state, 0); }
BENCHMARK(BM_PublishPicture);

void BM_PublishPictureFlatTop(benchmark::State& state) { publish_loop(state, 200); }
BENCHMARK(BM_PublishPictureFlatTop);

}  // namespace
