// The real program on the real window layer, with one difference: besides the two games it also
// plays a small synthetic one, so that end-to-end runs have a game without the user's ROM.
//
//   corvane_synthetic --make-rom PATH         writes the synthetic ROM and exits
//   corvane_synthetic --make-views-rom PATH   writes the view-switching ROM and exits
//   corvane_synthetic ARGS...                 runs as corvane does
//
// The synthetic game waits on its title until A is pressed, then writes 0x5A to the first byte of
// its cartridge RAM, which the battery save beside the ROM shows within a second or two, and switches
// its rumble motor on for good (RAM bank 0 stays selected), so a pad vibrates while the game runs.
// Its picture turns red then: the background colour is written over and over, since a write that
// falls into the display's drawing time does not count.
// The view-switching one saves and turns the whole-table view on or off every 1024 frames, for
// measuring memory over a long self-test.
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

MainState g_state;
App g_app;
GameRig g_rig;
GameRig g_views;

bool is_rom_of(const GameRig& rig, const uint8_t* image, size_t size) {
    const std::vector<uint8_t>& rom = rig.as.rom;
    return size == rom.size() && std::memcmp(image, rom.data(), size) == 0;
}

int open_game_or_synthetic(void*, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    if (is_rom_of(g_rig, image, size)) return game_open_with_profile(ctx, &g_rig.profile, image, size, rate);
    if (is_rom_of(g_views, image, size))
        return game_open_with_profile(ctx, &g_views.profile, image, size, rate);
    return game_open(ctx, image, size, rate);
}

int write_rom(const GameRig& rig, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 3;
    const size_t n = std::fwrite(rig.as.rom.data(), 1, rig.as.rom.size(), f);
    return std::fclose(f) == 0 && n == rig.as.rom.size() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (!rig_open(&g_rig, kWaitForA, 0)) {
        std::fprintf(stderr, "synthetic game: %s\n", g_rig.error.c_str());
        return 3;
    }
    rig_close(&g_rig);
    if (!rig_open(&g_views, kRigViewSwitchingMain, 0)) {
        std::fprintf(stderr, "synthetic game: %s\n", g_views.error.c_str());
        return 3;
    }
    rig_close(&g_views);
    if (argc == 3 && std::strcmp(argv[1], "--make-rom") == 0) return write_rom(g_rig, argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--make-views-rom") == 0) return write_rom(g_views, argv[2]);
#ifdef _WIN32
    win32_set_process(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
#endif
    g_app.open_game = open_game_or_synthetic;
    return corvane_main(&g_state, &g_app, argc, argv);
}
