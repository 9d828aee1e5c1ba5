// The bindings of the eight Game Boy buttons, and of the host's held keys (rewind, fast-forward), to
// keys and gamepad buttons: their names and roles, the defaults, the keys the host keeps for itself,
// and the editing of the table.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kBindingSlots = 10;
// The Game Boy buttons come first; the slots after them are held keys of the host (mask 0).
constexpr int kGameBoySlots = 8;
constexpr int kBindingEntries = 4;
constexpr int kPadButtons = 22;

// The bindable buttons, in the order of the binding table and the settings file.
enum BindingSlot : int32_t {
    kSlotLeft = 0,
    kSlotA = 1,
    kSlotDown = 2,
    kSlotB = 3,
    kSlotSelect = 4,
    kSlotStart = 5,
    kSlotUp = 6,
    kSlotRight = 7,
    kSlotRewind = 8,
    kSlotFastForward = 9,
};

enum BindingColumn : int32_t {
    kColumnKeys = 0,
    kColumnPad = 1,
};

// The virtual keys the host names: its hot keys, the keys it tells apart and the default bindings.
enum : uint32_t {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkShift = 0x10,
    kVkControl = 0x11,
    kVkAlt = 0x12,
    kVkPause = 0x13,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkF = 0x46,
    kVkP = 0x50,
    kVkR = 0x52,
    kVkF1 = 0x70,
    kVkF2,
    kVkF3,
    kVkF4,
    kVkF5,
    kVkF6,
    kVkF7,
    kVkF8,
    kVkF9,
    kVkF10,
    kVkF11 = 0x7A,
    kVkLeftShift = 0xA0,
    kVkRightShift = 0xA1,
    kVkLeftControl = 0xA2,
    kVkRightControl = 0xA3,
    kVkLeftAlt = 0xA4,
    kVkRightAlt = 0xA5,
};

// What each button is bound to, used entries first.
struct Bindings {
    uint16_t keys[kBindingSlots][kBindingEntries];  // virtual keys, 0 = empty
    uint8_t pads[kBindingSlots][kBindingEntries];   // PadBits bit number + 1, 0 = empty
};

extern const char* const kSlotNames[kBindingSlots];   // settings names: "left", "a", ...
extern const char* const kSlotLabels[kBindingSlots];  // "Left", "A", ...
extern const char* const kSlotRoles[kBindingSlots];   // "Left flipper, menus left", ...
extern const uint8_t kSlotMasks[kBindingSlots];       // JoypadBits of each slot, 0 for the host's
extern const char* const kPadButtonNames[kPadButtons];
extern const char* const kReservedKeyText;

// F1 to F11, P, Pause, Insert and Esc belong to the host and never go into a binding.
bool is_reserved_key(uint32_t virtual_key);
void restore_default_bindings(Bindings* bindings);
// Adds a virtual key (keys column) or a pad bit number + 1 (pad column) to a slot, taking it out of
// every other slot of that column; a full slot drops its oldest entry. False, with nothing changed,
// for an input that cannot be bound.
bool add_binding(Bindings* bindings, int32_t slot, int32_t column, uint32_t input);
// Empties one column of a slot; false for a slot or column that does not exist.
bool empty_binding(Bindings* bindings, int32_t slot, int32_t column);
// The names of a slot's entries joined by ", ", or "-" for none.
void binding_text(const Bindings* bindings, int32_t slot, int32_t column, char* buffer, size_t size);
// The name of one virtual key, at most 47 characters.
void key_name(uint32_t virtual_key, char* buffer, size_t size);
// The key named at the start of text, case-insensitively, as the settings file's readers write it:
// a key of the name table ("Enter", "Left Shift", "Page Up", "Num 5"), a letter, a function key
// ("F5"), a punctuation key of a US keyboard or "Esc". The name must end at a space, tab, comma or
// the line's end; the longest such name counts. Returns the characters it takes, 0 for no name.
size_t key_code_of_name(const char* text, uint32_t* virtual_key);
