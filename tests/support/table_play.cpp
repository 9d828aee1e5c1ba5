#include "tests/support/table_play.h"

#include "game/whole_table.h"

const char* const kTablePlayMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF26), a
        ld a, 0x77
        ld (0xFF24), a
        ld a, 0x11
        ld (0xFF25), a
        ld a, 0x80
        ld (0xFF11), a
        ld a, 0xF0
        ld (0xFF12), a
        ld a, 0x00
        ld (0xFF13), a
        ld a, 0x86
        ld (0xFF14), a
        ld a, 1
        ld (0xFFFF), a
        ei
        call wait_entry
main_loop:
        ld hl, 0xC020
        inc (hl)
        ld a, 0x80
        ld (0xFF68), a
        ld a, (hl)
        and 0x1F
        ld (0xFF69), a
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 1
        ld b, a
        ld a, (0xC023)
        ld (0xC024), a
        ld a, b
        ld (0xC023), a
        ld a, (0xC024)
        and a
        ld a, 0
        jr z, no_a
        ld a, 0x7C
no_a:
        ld (0xFF69), a
        ld a, (hl)
        ld (0xFF13), a
        and 7
        inc a
        ld b, a
        ld c, 0
work:
        ld a, (0xFF44)
        ld hl, 0xC021
        add a, (hl)
        ld (hl), a
        dec c
        jr nz, work
        dec b
        jr nz, work
        ld hl, 0xC700
        ld de, 7
        ld b, 100
scatter:
        inc (hl)
        add hl, de
        dec b
        jr nz, scatter
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        ld (0xC022), a
        ld a, 2
        ld (0x2100), a
        call sprite_build
        ld a, (0xC020)
        ld e, a
        ld d, 1
        call effect_call
        call wait_entry
        jr main_loop
)";

namespace {

void enter_play(GameContext* c) {
    set_run_ahead(c, true);
    set_picture_hold(c, true);
    game_frame_step(c, 0);
    game_byte(c, c->profile->mode_addr) = 4;
    game_byte(c, c->profile->stage_addr) = 3;
    whole_table_reset(c, true);
}

}  // namespace

bool table_play_open(GameRig* rig) {
    if (!rig_open(rig, kTablePlayMain)) return false;
    enter_play(rig->ctx);
    return true;
}

int table_play_open_image(void* rig, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    if (rig_open_image(rig, ctx, image, size, rate) != 0) return 1;
    enter_play(ctx);
    return 0;
}

uint8_t table_play_buttons(long f, int seed) {
    const long x = (f + seed * 131) % 97;
    if (x < 6) return 0x01;              // A: right flipper
    if (x >= 40 && x < 44) return 0x20;  // Left: left flipper
    return 0;
}
