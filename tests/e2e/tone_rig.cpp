// The program as it is (Linux corvane or corvane.exe), with a stand-in game in place of the cartridge
// that plays one steady tone: the second square channel at 512 Hz, full volume, both sides, never
// stopped. The end-to-end sound runs judge the program's real output path by it.
//
//     corvane_tone_rig --write-rom PATH    writes the stand-in ROM and exits
//     corvane_tone_rig [corvane's arguments]
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "platform/win32/win32_shared.h"
#endif

#include "host/main_loop.h"
#include "tests/support/game_rig.h"

namespace {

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

GameRig g_rig;
MainState g_state;
App g_app;

int open_tone_game(void* user, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    const GameRig* rig = static_cast<const GameRig*>(user);
    if (size != rig->as.rom.size() || std::memcmp(image, rig->as.rom.data(), size) != 0) {
        return game_open(ctx, image, size, rate);
    }
    return game_open_with_profile(ctx, &rig->profile, image, size, rate);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    win32_set_process(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
#endif
    if (!rig_open(&g_rig, kToneMain, 0)) {
        std::fprintf(stderr, "corvane_tone_rig: %s\n", g_rig.error.c_str());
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
    g_app.open_game = open_tone_game;
    g_app.open_game_user = &g_rig;
    return corvane_main(&g_state, &g_app, argc, argv);
}
