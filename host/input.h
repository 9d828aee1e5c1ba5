// The keyboard and gamepad as a trigger: the key state, the host's hot keys (a table of actions) and
// the Game Boy buttons each frame through the bindings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/app.h"

// Records the key and runs its hot key on a fresh press.
WindowAction app_on_key(App* app, uint32_t virtual_key, bool down, bool repeat);
// Focus loss: every key counts as up.
void clear_keys(App* app);
// Stores the gamepad state of the last poll (PadBits or -1).
void input_poll(App* app, int32_t pad_state);
// The Game Boy buttons for the next frame.
uint8_t joypad_from_input(App* app);
