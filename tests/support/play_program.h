// A rig program whose course hangs on every frame's buttons and on the battery contents.
#pragma once

// Enters play on table stage 3 (the whole-table view), then every pass mixes the buttons into a
// running hash at 0xC030, works for 1 to 16 x 256 rounds chosen by that hash (long passes need the
// run-ahead), builds the sprites, makes an effect call and waits for the frame. A held A adds the
// hash into the first byte of cartridge RAM, which the hash also reads: the battery contents count.
extern const char* const kRigPlayMain;
