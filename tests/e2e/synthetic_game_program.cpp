// The real program on the real window layer, with one difference: besides the two games it also
// plays a few small synthetic ones, so that end-to-end runs have a game without the user's ROM. Each
// is told apart by its ROM, which the program writes on request:
//
//   corvane_synthetic --make-rom [GAME] PATH   writes the ROM of GAME (by default wait-a) and exits
//   corvane_synthetic ARGS...                  runs as corvane does
//
// wait-a   waits on its title until A is pressed, then writes 0x5A to the first byte of its cartridge
//          RAM, which the battery save beside the ROM shows within a second or two, and switches its
//          rumble motor on for good (RAM bank 0 stays selected), so a pad vibrates while the game
//          runs. Its picture turns red then: the background colour is written over and over, since a
//          write that falls into the display's drawing time does not count.
// views    saves and turns the whole-table view on or off every 1024 frames, for measuring memory
//          over a long self-test.
// flat     shows one flat colour (the background palette's first), which makes its place in a
//          screenshot easy to find.
// tone     plays one steady tone: the second square channel at 512 Hz, full volume, both sides,
//          never stopped; the sound runs judge the program's real output path by it.
#ifdef _WIN32
#include "platform/win32/win32_shared.h"
#else
#define SDL_MAIN_HANDLED
#include <SDL.h>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "tests/support/game_rig.h"

namespace {

const char* const kWaitForA = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
wait_a:
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        and 1
        jr nz, wait_a
        ld a, 0x0A
        ld (0x0000), a
        xor a
        ld (0x4000), a
        ld a, 0x5A
        ld (0xA000), a
        ld a, 0x08
        ld (0x4000), a
pressed:
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0x1F
        ld (0xFF69), a
        xor a
        ld (0xFF69), a
        jr pressed
)";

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

// 131072 / (2048 - 0x700) = 512 Hz: a period of 93.75 frames at 48000 Hz, so that neither a block
// of 512 frames nor a small multiple of it is a whole number of periods and a repeated block shows.
const char* const kToneMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF26), a
        ld a, 0x77
        ld (0xFF24), a
        ld a, 0x22
        ld (0xFF25), a
        ld a, 0x80
        ld (0xFF16), a
        ld a, 0xF0
        ld (0xFF17), a
        ld a, 0x00
        ld (0xFF18), a
        ld a, 0x87
        ld (0xFF19), a
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        jr main_loop
)";

struct SyntheticGame {
    const char* name;
    const char* main;
    GameRig rig;
};

SyntheticGame g_games[] = {
    {"wait-a", kWaitForA, {}},
    {"views", kRigViewSwitchingMain, {}},
    {"flat", kFlatColourMain, {}},
    {"tone", kToneMain, {}},
};

MainState g_state;
App g_app;

int open_game_or_synthetic(void*, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    for (const SyntheticGame& g : g_games) {
        const std::vector<uint8_t>& rom = g.rig.as.rom;
        if (size == rom.size() && std::memcmp(image, rom.data(), size) == 0) {
            return game_open_with_profile(ctx, &g.rig.profile, image, size, rate);
        }
    }
    return game_open(ctx, image, size, rate);
}

int write_rom(const char* name, const char* path) {
    for (const SyntheticGame& g : g_games) {
        if (std::strcmp(g.name, name) != 0) continue;
        FILE* f = std::fopen(path, "wb");
        if (!f) return 3;
        const size_t n = std::fwrite(g.rig.as.rom.data(), 1, g.rig.as.rom.size(), f);
        return std::fclose(f) == 0 && n == g.rig.as.rom.size() ? 0 : 3;
    }
    std::fprintf(stderr, "corvane_synthetic: no synthetic game '%s'\n", name);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    for (SyntheticGame& g : g_games) {
        if (!rig_open(&g.rig, g.main, 0)) {
            std::fprintf(stderr, "synthetic game %s: %s\n", g.name, g.rig.error.c_str());
            return 3;
        }
        rig_close(&g.rig);
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-rom") == 0) return write_rom("wait-a", argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--make-rom") == 0) return write_rom(argv[2], argv[3]);
#ifdef _WIN32
    win32_set_process(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
#endif
    g_app.open_game = open_game_or_synthetic;
    return corvane_main(&g_state, &g_app, argc, argv);
}
