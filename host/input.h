// Keyboard side of the input: the binding table, the keyboard state, the host's hot keys and the
// Game Boy buttons each frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/app.h"

// The eight bindable buttons, in the order of the binding table and the settings file.
enum BindingSlot : int32_t {
    kSlotLeft = 0,
    kSlotA = 1,
    kSlotDown = 2,
    kSlotB = 3,
    kSlotSelect = 4,
    kSlotStart = 5,
    kSlotUp = 6,
    kSlotRight = 7,
};

enum BindingColumn : int32_t {
    kColumnKeys = 0,
    kColumnPad = 1,
};

constexpr int kPadButtons = 22;

extern const char* const kSlotNames[kBindingSlots];   // settings names: "left", "a", ...
extern const char* const kSlotLabels[kBindingSlots];  // "Left", "A", ...
extern const char* const kSlotRoles[kBindingSlots];   // "Left flipper, menus left", ...
extern const uint8_t kSlotMasks[kBindingSlots];       // JoypadBits of each slot
extern const char* const kPadButtonNames[kPadButtons];
extern const char* const kReservedKeyText;

// F1 to F11, P, Pause and Esc belong to the host and never go into a binding.
bool is_reserved_key(uint32_t virtual_key);
void restore_default_bindings(App* app);

// The virtual key of a key message: Shift, Ctrl and Alt become their left or right key.
uint32_t key_from_message(uint64_t wparam, int64_t lparam);
// Records the key and runs its hot key on a fresh press.
WindowAction app_on_key(App* app, uint32_t virtual_key, bool down, bool repeat);
// Focus loss: every key counts as up.
void clear_keys(App* app);
// Stores the gamepad state of the last poll (PadBits or -1).
void input_poll(App* app, int32_t pad_state);
// The Game Boy buttons for the next frame.
uint8_t joypad_from_input(App* app);

// Adds a virtual key (keys column) or a pad bit number + 1 (pad column) to a slot, taking it out of
// every other slot of that column; a full slot drops its oldest entry. Saves the settings. False,
// with nothing changed, for an input that cannot be bound.
bool bind_input(App* app, int32_t slot, int32_t column, uint32_t input);
// Empties one column of a slot and saves the settings.
void clear_binding(App* app, int32_t slot, int32_t column);
// The names of a slot's entries joined by ", ", or "-" for none.
void binding_text(const App* app, int32_t slot, int32_t column, char* buffer, size_t size);
// The name of one virtual key, at most 47 characters.
void key_name(uint32_t virtual_key, char* buffer, size_t size);
