// The program's host and SDL window layer playing a stand-in game (the test rig's synthetic ROM), for
// end-to-end key runs on an X server: every change of the action buttons the game read during a turn
// of the main loop ("buttons 08": Start), and of full screen, is printed on standard output, one line
// each. F12, held until a turn sees it, ends the run.
//
//   corvane_key_game FOLDER    (the settings file and the stand-in ROM go there)
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <string>

#include "host/main_loop.h"
#include "host/rom_files.h"
#include "host/settings.h"
#include "tests/support/game_rig.h"

namespace {

// The stand-in polls the action buttons without pause and ORs every press it reads into 0xC0E0, so
// that no frame's buttons go unseen, however many frames a turn of the main loop runs.
const char* const kPollingMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 0x0F
        ld b, a
        ld a, (0xC0E0)
        or b
        ld (0xC0E0), a
        jr main_loop
)";

MainState g_state;
App g_app;

int open_rig(void* user, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    return game_open_with_profile(ctx, &static_cast<GameRig*>(user)->profile, image, size, rate);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_key_game FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    static GameRig rig;
    if (!rig_open(&rig, kPollingMain, 0)) {
        std::fprintf(stderr, "stand-in game: %s\n", rig.error.c_str());
        return 1;
    }
    const std::vector<uint8_t> rom = rig.as.rom;
    rig_close(&rig);
    const std::string rom_path = folder + "/stand-in.gbc";
    FILE* f = std::fopen(rom_path.c_str(), "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", rom_path.c_str());
        return 1;
    }

    // The start of corvane_main, with the stand-in's opener.
    main_state_init(&g_state, &g_app);
    platform_process_start();
    app_init(&g_app, (folder + "/corvane.ini").c_str());
    g_app.open_game = open_rig;
    g_app.open_game_user = &rig;
    if (!platform_window_create(384, 580, main_window_event, &g_state)) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    if (!open_rom_path(&g_state, rom_path.c_str(), true)) {
        std::fprintf(stderr, "the stand-in ROM did not open\n");
        return 1;
    }
    platform_window_show();
    std::printf("ready\n");
    std::fflush(stdout);

    bool full_screen = false;
    uint8_t buttons = 0;
    uint32_t frames = 0;
    while (main_loop_turn(&g_state) && !g_app.key_down[0x7B]) {
        if (!g_app.game) break;
        // A turn without a frame says nothing about the buttons.
        if (g_state.frames_run == frames) continue;
        frames = g_state.frames_run;
        uint8_t& seen = g_app.game->machine.s.wram[0][0xE0];
        if (seen != buttons) {
            buttons = seen;
            std::printf("buttons %02X\n", buttons);
            std::fflush(stdout);
        }
        seen = 0;
        if (g_state.full_screen != full_screen) {
            full_screen = g_state.full_screen;
            std::printf("full_screen %d\n", full_screen ? 1 : 0);
            std::fflush(stdout);
        }
    }
    app_release(&g_app);
    platform_process_end();
    platform_window_destroy();
    std::printf("end\n");
    return 0;
}
