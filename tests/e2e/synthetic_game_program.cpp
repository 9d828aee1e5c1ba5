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
// music    sound that changes as a game's does (notes, effects, channels and the sound unit
//          switched off and on, double speed on and off, the display off now and then), for
//          judging the queue of the sound output.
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
#include "tests/support/files.h"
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

// Sound that changes as a game's does, frame by frame from the VBlank interrupt: a melody on the
// first square channel and a bass on the second (a note every 8 and 16 frames), the wave channel
// every 32 frames, a noise effect every 20, the channels' panning switched every 64 frames, the
// sound unit switched off for 6 frames every 256, and play entered and left every 128 frames, on
// which the program switches the CPU's double speed on and off (the US profile's speed boost).
// Twice every 256 frames the display is off for a few frames, as on a change of screen.
const char* const kMusicMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF26), a
        ld hl, 0xFF30
        ld a, 0x01
wave_fill:
        ld (hl+), a
        add a, 0x22
        ld b, a
        ld a, l
        cp 0x40
        ld a, b
        jr nz, wave_fill
        call sound_setup
        ld a, 2
        ld (0xD8F4), a
        xor a
        ld (0xC060), a
        ld (0xC061), a
        ld a, 1
        ld (0xFFFF), a
        ei
music_loop:
        halt
        ld hl, 0xC060
        inc (hl)
        jr nz, counted
        inc hl
        inc (hl)
counted:
        ld a, (0xC060)
        ld c, a
        ; the sound unit off for 6 frames every 256: frames 250..255 of each 256
        cp 250
        jr c, power_checked
        jr nz, powered_off
        xor a
        ld (0xFF26), a
        jr music_loop
powered_off:
        cp 255
        jr nz, music_loop
        ld a, 0x80
        ld (0xFF26), a
        call sound_setup
        jr music_loop
power_checked:
        ; play entered and left every 128 frames (modes 4 and 2; out of play a mode below 3 keeps
        ; the program from checking the game's key settings)
        ld a, c
        and 0x7F
        jr nz, play_checked
        ld a, (0xD8F4)
        xor 6
        ld (0xD8F4), a
play_checked:
        ; the panning every 64 frames
        ld a, c
        and 0x3F
        jr nz, pan_checked
        ld a, (0xFF25)
        cpl
        or 0x22
        ld (0xFF25), a
pan_checked:
        ; the display off for a while twice every 256 frames, at normal speed
        ld a, c
        cp 32
        jr z, display_off
        cp 96
        jr nz, display_checked
display_off:
        call display_break
display_checked:
        ; melody: a note every 8 frames from a table of 16
        ld a, c
        and 7
        jr nz, melody_checked
        ld a, c
        rrca
        rrca
        and 0x1E
        ld hl, melody
        add a, l
        ld l, a
        ld a, 0
        adc a, h
        ld h, a
        ld a, (hl+)
        ld (0xFF13), a
        ld a, (hl)
        or 0x80
        ld b, a
        ld a, 0x80
        ld (0xFF11), a
        ld a, 0xF3
        ld (0xFF12), a
        ld a, b
        ld (0xFF14), a
melody_checked:
        ; bass every 16 frames, two notes in turn
        ld a, c
        and 0x0F
        jr nz, bass_checked
        ld a, 0x40
        ld (0xFF16), a
        ld a, 0xA4
        ld (0xFF17), a
        ld a, c
        and 0x10
        ld a, 0x0A
        jr z, bass_low
        ld a, 0x83
bass_low:
        ld (0xFF18), a
        ld a, 0x86
        ld (0xFF19), a
bass_checked:
        ; the wave channel every 32 frames, with its length counter on
        ld a, c
        and 0x1F
        jr nz, wave_checked
        ld a, 0x80
        ld (0xFF1A), a
        ld a, 0xC0
        ld (0xFF1B), a
        ld a, 0x20
        ld (0xFF1C), a
        ld a, 0x44
        ld (0xFF1D), a
        ld a, 0xC7
        ld (0xFF1E), a
wave_checked:
        ; a noise effect every 20 frames
        ld a, c
effect_mod:
        sub 20
        jr nc, effect_mod
        add a, 20
        jp nz, music_loop
        ld a, 0xF1
        ld (0xFF21), a
        ld a, 0x46
        ld (0xFF22), a
        ld a, 0x80
        ld (0xFF23), a
        jp music_loop

sound_setup:
        ld a, 0x77
        ld (0xFF24), a
        ld a, 0xFF
        ld (0xFF25), a
        ret

; The display off at the start of VBlank, on again some 3.2 frames' time later: frames run by
; time meanwhile, and the frame that turns it on lasts until its first VBlank, about 0.16 frames
; longer than a frame.
display_break:
        ld a, (0xFF40)
        and 0x7F
        ld (0xFF40), a
        ld bc, 8094
break_wait:
        dec bc
        ld a, b
        or c
        jr nz, break_wait
        ld a, (0xFF40)
        or 0x80
        ld (0xFF40), a
        ret

melody:
        dw 0x0706, 0x0721, 0x0739, 0x0744, 0x0759, 0x076B, 0x077B, 0x0783
        dw 0x077B, 0x076B, 0x0759, 0x0744, 0x0739, 0x0721, 0x0706, 0x06D6
)";

struct SyntheticGame {
    const char* name;
    const char* main;
    GameRig rig;
};

SyntheticGame g_games[] = {
    {"wait-a", kWaitForA, {}},     {"views", kRigViewSwitchingMain, {}},
    {"flat", kFlatColourMain, {}}, {"tone", kToneMain, {}},
    {"music", kMusicMain, {}},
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
        return write_file_bytes(path, g.rig.as.rom) ? 0 : 3;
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
