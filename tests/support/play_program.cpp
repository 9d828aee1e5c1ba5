/*
 * Holds a Game Boy assembly program whose passes vary in length with a running hash.
 */
#include "tests/support/play_program.h"

// B is the hash's low four bits plus one and counts rounds of 256, as C starts each at 0: low bits
// of 15 give 16 x 256 = 4096. The stage number 3 left in A is also the bank that bank_call selects
// for stage_redraw.
const char* const kRigPlayMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
        ld a, 4
        ld (0xD8F4), a
        ld a, 3
        ld (0xD4AC), a
        ld hl, stage_redraw
        call bank_call
        call wait_entry
main_loop:
)" RIG_READ_BUTTONS R"(
        ld b, a
        ld a, 0x0A
        ld (0x0000), a
        ld a, (0xC030)
        rlca
        xor b
        ld hl, 0xA000
        add a, (hl)
        add a, 0x35
        ld (0xC030), a
        bit 0, b
        jr z, no_save
        add a, (hl)
        ld (hl), a
no_save:
        xor a
        ld (0x0000), a
        ld a, (0xC030)
        and 15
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
        ld a, 2
        ld (0x2100), a
        call sprite_build
        ld a, (0xC030)
        ld e, a
        ld d, 1
        call effect_call
        call wait_entry
        jr main_loop
)";
