#include "host/input.h"

#include <cstdio>
#include <cstring>

#include "host/gamepad.h"
#include "host/rom_files.h"
#include "host/settings.h"
#include "host/status.h"
#include "host/text.h"

const char* const kSlotNames[kBindingSlots] = {"left", "a", "down", "b", "select", "start", "up", "right"};
const char* const kSlotLabels[kBindingSlots] = {"Left", "A", "Down", "B", "Select", "Start", "Up", "Right"};
const char* const kSlotRoles[kBindingSlots] = {
    "Left flipper, menus left",
    "Right flipper, launch, OK",
    "Left tilt, menus down",
    "Right tilt, back",
    "Upper tilt",
    "Pause menu",
    "Menus up",
    "Menus right",
};
const uint8_t kSlotMasks[kBindingSlots] = {0x20, 0x01, 0x80, 0x02, 0x04, 0x08, 0x40, 0x10};
const char* const kPadButtonNames[kPadButtons] = {
    "D-pad up",
    "D-pad down",
    "D-pad left",
    "D-pad right",
    "Start",
    "Back",
    "Left stick click",
    "Right stick click",
    "LB",
    "RB",
    "Guide",
    "?",
    "A",
    "B",
    "X",
    "Y",
    "LT",
    "RT",
    "Left stick left",
    "Left stick right",
    "Left stick up",
    "Left stick down",
};
const char* const kReservedKeyText = "F1 to F11, P, Pause and Esc are kept by Corvane.";

namespace {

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
    kVkP = 0x50,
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

constexpr uint16_t kDefaultKeys[kBindingSlots][kBindingEntries] = {
    {kVkLeftShift, 'Z', 'W', kVkLeft},
    {kVkRightShift, 'X', kVkSpace, 0},
    {kVkDown, 0, 0, 0},
    {'C', kVkBack, 0, 0},
    {'V', kVkTab, 0, 0},
    {kVkReturn, 0, 0, 0},
    {kVkUp, 0, 0, 0},
    {kVkRight, 0, 0, 0},
};

// Stored as bit number + 1.
constexpr uint8_t kDefaultPads[kBindingSlots][kBindingEntries] = {
    {kPadLb + 1, kPadLt + 1, kPadDpadLeft + 1, kPadStickLeft + 1},
    {kPadRb + 1, kPadRt + 1, kPadA + 1, 0},
    {kPadDpadDown + 1, kPadStickDown + 1, 0, 0},
    {kPadB + 1, kPadX + 1, 0, 0},
    {kPadY + 1, kPadBack + 1, 0, 0},
    {kPadStart + 1, 0, 0, 0},
    {kPadDpadUp + 1, kPadStickUp + 1, 0, 0},
    {kPadDpadRight + 1, kPadStickRight + 1, 0, 0},
};

struct KeyNameEntry {
    uint16_t code;
    const char* name;
};

constexpr KeyNameEntry kKeyNames[] = {
    {0xA0, "Left Shift"},   {0xA1, "Right Shift"},   {0x10, "Shift"},     {0xA2, "Left Ctrl"},
    {0xA3, "Right Ctrl"},   {0x11, "Ctrl"},          {0xA4, "Left Alt"},  {0xA5, "Right Alt"},
    {0x12, "Alt"},          {0x25, "Left"},          {0x27, "Right"},     {0x26, "Up"},
    {0x28, "Down"},         {0x20, "Space"},         {0x0D, "Enter"},     {0x09, "Tab"},
    {0x08, "Backspace"},    {0x2D, "Insert"},        {0x2E, "Delete"},    {0x24, "Home"},
    {0x23, "End"},          {0x21, "Page Up"},       {0x22, "Page Down"}, {0x14, "Caps Lock"},
    {0x5B, "Left Windows"}, {0x5C, "Right Windows"}, {0x5D, "Menu"},      {0x60, "Num 0"},
    {0x6A, "Num *"},        {0x6B, "Num +"},         {0x6D, "Num -"},     {0x6E, "Num ."},
    {0x6F, "Num /"},
};

constexpr size_t kKeyNameBytes = 48;

// Shift, Ctrl and Alt are down while either of their two keys is.
void update_synthetic(App* app, uint32_t key, bool down) {
    uint32_t generic = 0;
    if (key == kVkLeftShift || key == kVkRightShift) generic = kVkShift;
    if (key == kVkLeftControl || key == kVkRightControl) generic = kVkControl;
    if (key == kVkLeftAlt || key == kVkRightAlt) generic = kVkAlt;
    if (!generic) return;
    const uint32_t left = generic == kVkShift     ? kVkLeftShift
                          : generic == kVkControl ? kVkLeftControl
                                                  : kVkLeftAlt;
    app->key_down[generic] = (app->key_down[left] || app->key_down[left + 1]) ? 1 : 0;
    if (down) app->key_pressed[generic] = 1;
}

// Whether a key holds its slot's button for the coming frame.
bool key_counts(const App* app, uint32_t key) {
    if (key < 1 || key > 255) return false;
    if (key == kVkReturn && app->enter_for_host) return false;
    return app->key_down[key] || app->key_pressed[key];
}

// Handheld mode shows the table at its original width whatever narrow says.
void pass_table_width(App* app) {
    if (app->game) set_narrow_table(app->game, app->narrow || app->handheld);
}

// Takes input out of one slot's column; the entries after it move up.
template <typename T>
void remove_entry(T (&entries)[kBindingEntries], uint32_t input) {
    int out = 0;
    for (int i = 0; i < kBindingEntries; i++) {
        if (entries[i] != input) entries[out++] = entries[i];
    }
    while (out < kBindingEntries) entries[out++] = 0;
}

template <typename T>
void add_entry(T (&entries)[kBindingEntries], uint32_t input) {
    for (int i = 0; i < kBindingEntries; i++) {
        if (entries[i] == 0) {
            entries[i] = static_cast<T>(input);
            return;
        }
    }
    for (int i = 0; i + 1 < kBindingEntries; i++) entries[i] = entries[i + 1];
    entries[kBindingEntries - 1] = static_cast<T>(input);
}

bool valid_slot(int32_t slot) { return slot >= 0 && slot < kBindingSlots; }

}  // namespace

bool is_reserved_key(uint32_t vk) {
    return (vk >= kVkF1 && vk <= kVkF11) || vk == kVkP || vk == kVkPause || vk == kVkEscape;
}

void restore_default_bindings(App* app) {
    std::memcpy(app->keys, kDefaultKeys, sizeof app->keys);
    std::memcpy(app->pads, kDefaultPads, sizeof app->pads);
}

uint32_t key_from_message(uint64_t wparam, int64_t lparam) {
    const uint32_t key = static_cast<uint32_t>(wparam);
    const uint64_t bits = static_cast<uint64_t>(lparam);
    const bool extended = (bits >> 24 & 1) != 0;
    switch (key) {
    case kVkShift:
        return platform_key_from_scan(static_cast<uint32_t>(bits >> 16 & 0xFF)) == kVkRightShift
                   ? kVkRightShift
                   : kVkLeftShift;
    case kVkControl: return extended ? kVkRightControl : kVkLeftControl;
    case kVkAlt: return extended ? kVkRightAlt : kVkLeftAlt;
    default: return key;
    }
}

WindowAction app_on_key(App* app, uint32_t key, bool down, bool repeat) {
    // Alt+Enter belongs to the window: that Enter is no Start until it is let go, even if Alt goes
    // first. Only a fresh press decides, so the key's repeats keep it the window's.
    if (key == kVkReturn && down && !repeat) app->enter_for_host = app->key_down[kVkAlt] != 0;
    if (key < 256) {
        app->key_down[key] = down ? 1 : 0;
        if (down && !(key == kVkReturn && app->enter_for_host)) app->key_pressed[key] = 1;
        update_synthetic(app, key, down);
    }
    if (key == kVkReturn && !down) app->enter_for_host = false;
    if (!down || repeat) return kWindowNothing;
    switch (key) {
    case kVkReturn: return app->key_down[kVkAlt] ? kWindowToggleFullScreen : kWindowNothing;
    case kVkF11: return kWindowToggleFullScreen;
    case kVkP:
    case kVkPause:
        app->paused = !app->paused;
        // Taps made while the game stood still are not played after it.
        std::memset(app->key_pressed, 0, sizeof app->key_pressed);
        return kWindowPauseChanged;
    case kVkEscape:
        if (!app->handheld) return kWindowLeaveFullScreen;
        set_menu_open(&app->ui, !app->ui.menu_open);
        return kWindowRepaint;
    case kVkF1: return kWindowAbout;
    case kVkF2: return kWindowControls;
    case kVkF3:
        app->handheld = !app->handheld;
        pass_table_width(app);
        app->message[0] = 0;
        app->message_until = 0;
        set_menu_open(&app->ui, false);
        store_settings(app);
        // Posted after the switch, so it lands where the new mode shows messages.
        show_status(app, app->handheld ? "Handheld mode (F3: the table alone)"
                                       : "The table alone (F3: handheld mode)");
        return kWindowFit;
    case kVkF4:
        app->ui.controls = !app->ui.controls;
        store_settings(app);
        show_status(app, app->ui.controls ? "Touch keys hidden in a game (F4)" : "Touch keys shown (F4)");
        return kWindowRepaint;
    case kVkF5: quick_save(app); return kWindowRepaint;
    case kVkF6: {
        static const char* const texts[3] = {"Screen filter: none (F6)", "Screen filter: dots (F6)",
                                             "Screen filter: LCD (F6)"};
        app->filter = (app->filter + 1) % 3;
        app->ui.filter = app->filter;
        store_settings(app);
        show_status(app, texts[app->filter]);
        return kWindowRepaint;
    }
    case kVkF7: {
        static const char* const texts[3] = {"Colours: original (F7)", "Colours: black and white (F7)",
                                             "Colours: Game Boy green (F7)"};
        app->colors = (app->colors + 1) % 3;
        app->ui.colors = app->colors;
        store_settings(app);
        show_status(app, texts[app->colors]);
        return kWindowRepaint;
    }
    case kVkF8:
        app->narrow = !app->narrow;
        pass_table_width(app);
        store_settings(app);
        show_status(app, app->narrow ? "Table: original width (F8)" : "Table: whole (F8)");
        return app->handheld ? kWindowRepaint : kWindowFit;
    case kVkF9: quick_load(app); return kWindowRepaint;
    case kVkF10:
        app->smooth = !app->smooth;
        store_settings(app);
        return kWindowRepaint;
    default: return kWindowNothing;
    }
}

void clear_keys(App* app) {
    std::memset(app->key_down, 0, sizeof app->key_down);
    std::memset(app->key_pressed, 0, sizeof app->key_pressed);
    app->keys_bits = 0;
    // enter_for_host stays: an Enter still held when the focus comes back only repeats, and a fresh
    // press decides anew.
}

void input_poll(App* app, int32_t pad_state) { app->pad_state = pad_state; }

uint8_t joypad_from_input(App* app) {
    uint8_t keys_bits = 0;
    uint8_t pad_bits = 0;
    const uint32_t pad_state = app->pad_state > 0 ? static_cast<uint32_t>(app->pad_state) : 0;
    for (int s = 0; s < kBindingSlots; s++) {
        for (int i = 0; i < kBindingEntries; i++) {
            if (key_counts(app, app->keys[s][i])) keys_bits |= kSlotMasks[s];
            const uint8_t pad = app->pads[s][i];
            if (pad >= 1 && pad <= kPadButtons && (pad_state >> (pad - 1) & 1)) pad_bits |= kSlotMasks[s];
        }
    }
    std::memset(app->key_pressed, 0, sizeof app->key_pressed);
    app->keys_bits = keys_bits;
    app->pad_bits = pad_bits;
    const uint8_t physical = static_cast<uint8_t>(keys_bits | pad_bits);
    if (!app->handheld) return physical;
    // The pause menu moves with these presses; the game gets none while it is open.
    ui_buttons(&app->ui, physical);
    return ui_game_buttons(&app->ui);
}

bool bind_input(App* app, int32_t slot, int32_t column, uint32_t input) {
    if (!valid_slot(slot)) return false;
    if (column == kColumnKeys) {
        if (input < 1 || input > 255 || is_reserved_key(input)) return false;
        for (int s = 0; s < kBindingSlots; s++) remove_entry(app->keys[s], input);
        add_entry(app->keys[slot], input);
    } else if (column == kColumnPad) {
        if (input < 1 || input > kPadButtons) return false;
        for (int s = 0; s < kBindingSlots; s++) remove_entry(app->pads[s], input);
        add_entry(app->pads[slot], input);
    } else {
        return false;
    }
    store_settings(app);
    return true;
}

void clear_binding(App* app, int32_t slot, int32_t column) {
    if (!valid_slot(slot)) return;
    if (column == kColumnKeys) std::memset(app->keys[slot], 0, sizeof app->keys[slot]);
    if (column == kColumnPad) std::memset(app->pads[slot], 0, sizeof app->pads[slot]);
    store_settings(app);
}

void key_name(uint32_t vk, char* buffer, size_t size) {
    if (size == 0) return;
    const size_t cap = size < kKeyNameBytes ? size : kKeyNameBytes;
    for (const KeyNameEntry& e : kKeyNames) {
        if (e.code == vk) {
            copy_text(buffer, cap, e.name);
            return;
        }
    }
    if (vk >= 0x61 && vk <= 0x69) {
        std::snprintf(buffer, cap, "Num %u", vk - 0x60);
    } else if (vk >= 0x70 && vk <= 0x87) {
        std::snprintf(buffer, cap, "F%u", vk - 0x6F);
    } else {
        const uint32_t c = platform_key_char(vk) & 0x7FFFFFFFu;
        char utf8[5] = {};
        if (c > 0x20 && encode_utf8(c, utf8) > 0) {
            copy_text(buffer, cap, utf8);
        } else {
            std::snprintf(buffer, cap, "Key %02X", vk);
        }
    }
}

void binding_text(const App* app, int32_t slot, int32_t column, char* buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = 0;
    if (!valid_slot(slot)) return;
    size_t used = 0;
    int names = 0;
    for (int i = 0; i < kBindingEntries; i++) {
        char name[kKeyNameBytes];
        if (column == kColumnKeys) {
            if (!app->keys[slot][i]) continue;
            key_name(app->keys[slot][i], name, sizeof name);
        } else {
            const uint8_t v = app->pads[slot][i];
            if (v < 1 || v > kPadButtons) continue;
            copy_text(name, sizeof name, kPadButtonNames[v - 1]);
        }
        const char* joint = used ? ", " : "";
        const size_t need = std::strlen(joint) + std::strlen(name);
        names++;
        // A name that does not fit is left out whole, never cut.
        if (used + need >= size) continue;
        std::snprintf(buffer + used, size - used, "%s%s", joint, name);
        used += need;
    }
    if (names == 0) copy_text(buffer, size, "-");
}
