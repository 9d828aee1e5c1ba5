// A stand-in for table play on the test rig: a game whose state changes from frame to frame about as
// much and in about as many places as the real game's in play (a square wave sounding, a hundred
// scattered work-RAM bytes counting, the sprites built and an effect call made each pass, busy
// passes the run-ahead finishes), in the whole-table view on table stage 3. Its picture is flat: the
// red of BG colour 0 steps on every pass, and the blue is full while A was held two passes before
// (a game shows a press a frame or two after it reads it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/game_rig.h"

extern const char* const kTablePlayMain;

// Opens the rig with kTablePlayMain with the program's settings (run-ahead, picture hold) and puts
// it into play in the whole-table view. False with rig->error set.
bool table_play_open(GameRig* rig);

// The same for a game the host opens: a GameOpenFn whose user is the GameRig whose profile opens the
// image (rig_open with kTablePlayMain built it). 0 when opened.
int table_play_open_image(void* rig, GameContext* ctx, const uint8_t* image, size_t size, int rate);

// The buttons of frame f of a made-up player: flippers now and then, seeded.
uint8_t table_play_buttons(long f, int seed);
