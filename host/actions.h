// Everything the player can ask of the host, whoever asks: a hot key, the pause menu, the controls
// window. Each action changes App (its one Settings record among it), saves the settings it changed
// and says what the main window must do. A new action is one function here and one line in each
// trigger's table: the hot keys (input.cpp), the pause menu (kMenuActions below).
#pragma once

#include <cstdint>

#include "host/app.h"

struct ActionResult {
    WindowAction window;
    // The status a hot key posts after the action; the menu's toggles post none. Actions whose
    // outcome must always be told (quick save and load, restart, switch game) post it themselves.
    const char* status;
};
using ActionFn = ActionResult (*)(App* app);

ActionResult action_toggle_pause(App* app);
// Esc: leaves full screen, or in handheld mode opens or closes the pause menu.
ActionResult action_escape(App* app);
ActionResult action_about_box(App* app);
ActionResult action_controls_window(App* app);
ActionResult action_toggle_full_screen(App* app);
ActionResult action_toggle_handheld(App* app);
ActionResult action_toggle_touch_keys(App* app);
ActionResult action_quick_save(App* app);
// The state slot F5 and F9 use, one down or up, with its preview.
ActionResult action_previous_slot(App* app);
ActionResult action_next_slot(App* app);
ActionResult action_quick_load(App* app);
// The pause menu's REWIND: five seconds back, the game still standing under the menu.
ActionResult action_rewind_menu(App* app);
ActionResult action_next_filter(App* app);
ActionResult action_next_colors(App* app);
ActionResult action_toggle_narrow(App* app);
ActionResult action_toggle_smooth(App* app);
ActionResult action_toggle_vibration(App* app);
ActionResult action_toggle_sound(App* app);
ActionResult action_next_touch_mode(App* app);
// Look-ahead frames 0, 1, 2, 3 and round again.
ActionResult action_next_lookahead(App* app);
ActionResult action_restart(App* app);
ActionResult action_switch_game(App* app);
ActionResult action_quit(App* app);
ActionResult action_open_menu(App* app);
ActionResult action_close_menu(App* app);
ActionResult action_about_pages(App* app);
// Starts or stops recording a replay; posts its outcome itself.
ActionResult action_toggle_recording(App* app);

// Runs an action for a hot key and posts its status.
WindowAction run_hot_key(App* app, ActionFn action);

// The pause menu's trigger table: a MenuAction, whether the menu closes first, the action.
struct MenuActionRow {
    int32_t menu_action;
    bool closes_menu;
    ActionFn run;
};
extern const MenuActionRow kMenuActions[];
extern const int32_t kMenuActionCount;
// Runs the menu's action; false for kActionNone or an action without a row.
bool run_menu_action(App* app, int32_t menu_action);

// The controls window's edits of the bindings, saved at once.
// False, with nothing changed, for an input that cannot be bound.
bool bind_input(App* app, int32_t slot, int32_t column, uint32_t input);
void clear_binding(App* app, int32_t slot, int32_t column);
void default_bindings(App* app);
