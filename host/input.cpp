#include "host/input.h"

#include <cstring>
#include <initializer_list>

#include "host/actions.h"
#include "host/bindings.h"
#include "host/replays.h"

namespace {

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

struct HotKey {
    uint32_t key;
    ActionFn run;
};

// The host's hot keys; Enter with Alt is decided apart, as it needs the key state.
constexpr HotKey kHotKeys[] = {
    {kVkF11, action_toggle_full_screen}, {kVkP, action_toggle_pause},       {kVkPause, action_toggle_pause},
    {kVkEscape, action_escape},          {kVkF1, action_about_box},         {kVkF2, action_controls_window},
    {kVkF3, action_toggle_handheld},     {kVkF4, action_toggle_touch_keys}, {kVkF5, action_quick_save},
    {kVkF6, action_next_filter},         {kVkF7, action_next_colors},       {kVkF8, action_toggle_narrow},
    {kVkF9, action_quick_load},          {kVkF10, action_toggle_smooth},
    {kRecordKey, action_toggle_recording},
};

// With Ctrl, F5 and F9 step the state slot; a Ctrl bound to a button is a button, and its F5 saves.
constexpr HotKey kCtrlHotKeys[] = {{kVkF5, action_previous_slot}, {kVkF9, action_next_slot}};

bool bound_key(const App* app, uint32_t key) {
    for (const auto& entries : app->settings.bindings.keys) {
        for (const uint16_t k : entries) {
            if (k == key) return true;
        }
    }
    return false;
}

bool free_ctrl_held(const App* app) {
    if (bound_key(app, kVkControl)) return false;
    for (const uint32_t k : {kVkLeftControl, kVkRightControl}) {
        if (app->key_down[k] && !bound_key(app, k)) return true;
    }
    return false;
}

}  // namespace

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
    if (key == kVkReturn)
        return app->key_down[kVkAlt] ? run_hot_key(app, action_toggle_full_screen) : kWindowNothing;
    if (free_ctrl_held(app)) {
        for (const HotKey& h : kCtrlHotKeys) {
            if (h.key == key) return run_hot_key(app, h.run);
        }
    }
    for (const HotKey& h : kHotKeys) {
        if (h.key == key) return run_hot_key(app, h.run);
    }
    return kWindowNothing;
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
            if (key_counts(app, app->settings.bindings.keys[s][i])) keys_bits |= kSlotMasks[s];
            const uint8_t pad = app->settings.bindings.pads[s][i];
            if (pad >= 1 && pad <= kPadButtons && (pad_state >> (pad - 1) & 1)) pad_bits |= kSlotMasks[s];
        }
    }
    std::memset(app->key_pressed, 0, sizeof app->key_pressed);
    app->keys_bits = keys_bits;
    app->pad_bits = pad_bits;
    const uint8_t physical = static_cast<uint8_t>(keys_bits | pad_bits);
    if (!app->settings.handheld) return physical;
    // The pause menu moves with these presses; the game gets none while it is open.
    ui_buttons(&app->ui, physical);
    const uint8_t bits = ui_game_buttons(&app->ui);
    ui_game_buttons_taken(&app->ui);
    return bits;
}
