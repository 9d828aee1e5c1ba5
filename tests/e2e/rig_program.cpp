// The Linux program as it is, with the tests' stand-in game in place of the cartridge, so that the
// end-to-end runs can drive a running game without the user's ROM. Its picture is one flat colour
// (the background palette's first colour), which makes its place in a screenshot easy to find.
//
//     corvane_e2e_rig --write-rom PATH    writes the stand-in ROM and exits
//     corvane_e2e_rig [corvane's arguments]
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/main_loop.h"
#include "tests/support/game_rig.h"

namespace {

const char* const kFlatColourMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0x1F
        ld (0xFF69), a
        ld a, 0x7C
        ld (0xFF69), a
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        jr main_loop
)";

GameRig g_rig;
MainState g_state;
App g_app;

int open_rig_game(void* user, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    const GameRig* rig = static_cast<const GameRig*>(user);
    if (size != rig->as.rom.size() || std::memcmp(image, rig->as.rom.data(), size) != 0) {
        return game_open(ctx, image, size, rate);
    }
    return game_open_with_profile(ctx, &rig->profile, image, size, rate);
}

}  // namespace

int main(int argc, char** argv) {
    if (!rig_open(&g_rig, kFlatColourMain, 0)) {
        std::fprintf(stderr, "corvane_e2e_rig: %s\n", g_rig.error.c_str());
        return 3;
    }
    rig_close(&g_rig);
    if (argc == 3 && std::strcmp(argv[1], "--write-rom") == 0) {
        FILE* f = std::fopen(argv[2], "wb");
        const bool ok =
            f && std::fwrite(g_rig.as.rom.data(), 1, g_rig.as.rom.size(), f) == g_rig.as.rom.size();
        if (f && std::fclose(f) != 0) return 3;
        return ok ? 0 : 3;
    }
    g_app.open_game = open_rig_game;
    g_app.open_game_user = &g_rig;
    return corvane_main(&g_state, &g_app, argc, argv);
}
