// A rig program whose course hangs on every frame's buttons and on the battery contents, and the
// buttons read as the rig programs read them.
#pragma once

// Assembly text for a rig program: both joypad groups, each read twice as games do, into A as
// JoypadBits (the action buttons low, the directions high); B is overwritten.
#define RIG_READ_BUTTONS       \
    "        ld a, 0x10\n"     \
    "        ld (0xFF00), a\n" \
    "        ld a, (0xFF00)\n" \
    "        ld a, (0xFF00)\n" \
    "        cpl\n"            \
    "        and 0x0F\n"       \
    "        ld b, a\n"        \
    "        ld a, 0x20\n"     \
    "        ld (0xFF00), a\n" \
    "        ld a, (0xFF00)\n" \
    "        ld a, (0xFF00)\n" \
    "        cpl\n"            \
    "        and 0x0F\n"       \
    "        swap a\n"         \
    "        or b\n"

// Enters play on table stage 3 (the whole-table view), then every pass mixes the buttons into a
// running hash at 0xC030, works for 1 to 16 x 256 rounds chosen by that hash (long passes need the
// run-ahead), builds the sprites, makes an effect call and waits for the frame. A held A adds the
// hash into the first byte of cartridge RAM, which the hash also reads: the battery contents count.
extern const char* const kRigPlayMain;
