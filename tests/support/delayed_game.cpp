/*
 * Holds a Game Boy assembly program that feeds the A button through two RAM bytes before it picks
 * the palette colour.
 */
#include "tests/support/delayed_game.h"

// D takes the old 0xC0E3 before the bytes shift, so a press read in pass 1 turns the palette green
// in pass 3.
const char* const kDelayedMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        call blue
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        call wait_entry
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 0x01
        ld b, a
        ld a, (0xC0E3)
        ld d, a
        ld a, (0xC0E2)
        ld (0xC0E3), a
        ld a, b
        ld (0xC0E2), a
        ld a, d
        and a
        jr z, show_blue
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0xE0
        ld (0xFF69), a
        ld a, 0x03
        ld (0xFF69), a
        jr main_loop
show_blue:
        call blue
        jr main_loop
blue:
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0x00
        ld (0xFF69), a
        ld a, 0x7C
        ld (0xFF69), a
        ret
)";
