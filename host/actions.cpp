/*
 * Turns player commands into changes to App. An action changes its state first and calls
 * store_settings after that if a setting changed, so the file gets the new value, then returns a
 * request for the window and perhaps a status text. run_hot_key posts that text and passes the
 * request on, while run_menu_action finds the action in kMenuActions and drops its result. The
 * binding edits at the end also change the settings before storing them.
 */
#include "host/actions.h"

#include <cstdio>
#include <cstring>

#include "host/pacer.h"
#include "game/lookahead.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "host/time_travel.h"
#include "host/replays.h"
#include "host/state_slots.h"

namespace {

// Handheld mode shows the table at its original width whatever narrow says.
void pass_table_width(App* app) {
    // Only the width given to the game is combined here; settings.narrow keeps the player's own
    // choice, which counts again once handheld mode is off.
    if (app->game) set_narrow_table(app->game, app->settings.narrow || app->settings.handheld);
}

ActionResult repaint(const char* status = nullptr) { return ActionResult{kWindowRepaint, status}; }

}  // namespace

ActionResult action_toggle_pause(App* app) {
    app->paused = !app->paused;
    // Taps made while the game stood still are not played after it.
    std::memset(app->key_pressed, 0, sizeof app->key_pressed);
    app->ui.touch_tapped = 0;
    return ActionResult{kWindowPauseChanged, nullptr};
}

ActionResult action_escape(App* app) {
    if (!app->settings.handheld) return ActionResult{kWindowLeaveFullScreen, nullptr};
    set_menu_open(&app->ui, !app->ui.menu_open);
    return repaint();
}

ActionResult action_about_box(App*) { return ActionResult{kWindowAbout, nullptr}; }

ActionResult action_controls_window(App*) { return ActionResult{kWindowControls, nullptr}; }

ActionResult action_toggle_full_screen(App*) { return ActionResult{kWindowToggleFullScreen, nullptr}; }

ActionResult action_toggle_handheld(App* app) {
    Settings* s = &app->settings;
    s->handheld = !s->handheld;
    pass_table_width(app);
    // Drops a message still on show from the old mode; the new status is posted only after this
    // function has returned.
    app->message[0] = 0;
    app->message_until = 0;
    set_menu_open(&app->ui, false);
    store_settings(app);
    // Posted after the switch, so it lands where the new mode shows messages.
    return ActionResult{kWindowFit, s->handheld ? "Handheld mode (F3: the table alone)"
                                                : "The table alone (F3: handheld mode)"};
}

ActionResult action_toggle_touch_keys(App* app) {
    // True means hidden here: with controls set, the touch keys are not shown in a game, as the
    // texts below say.
    app->settings.controls = !app->settings.controls;
    store_settings(app);
    return repaint(app->settings.controls ? "Touch keys hidden in a game (F4)" : "Touch keys shown (F4)");
}

ActionResult action_quick_save(App* app) {
    quick_save(app);
    // A preview on show tells of the state just saved, not of the one before.
    if (app->slots.preview.shown) show_slot_preview(app);
    return repaint();
}

ActionResult action_previous_slot(App* app) {
    step_slot(app, -1);
    return repaint();
}

ActionResult action_next_slot(App* app) {
    step_slot(app, 1);
    return repaint();
}

ActionResult action_quick_load(App* app) {
    quick_load(app);
    return repaint();
}

ActionResult action_rewind_menu(App* app) {
    // Posts its texts through show_status because the menu ignores a returned status; returning
    // none also keeps a hot key from posting twice.
    if (app->in_selftest) {
        show_status(app, "Rewind is off during the self-test");
        return repaint();
    }
    // The result is the number of frames really gone back, which the text turns into seconds by
    // dividing by kFrameRate; zero means there was nothing left to rewind.
    const int64_t back = travel_back(app, kMenuRewindFrames);
    travel_settle(app);
    char text[96];
    if (back > 0) {
        std::snprintf(text, sizeof text, "Back %.1f s (%.0f s left to rewind)",
                      static_cast<double>(back) / kFrameRate,
                      static_cast<double>(travel_frames_available(app)) / kFrameRate);
    } else {
        std::snprintf(text, sizeof text, "Nothing more to rewind");
    }
    show_status(app, text);
    return repaint();
}

ActionResult action_next_filter(App* app) {
    static const char* const texts[3] = {"Screen filter: none (F6)", "Screen filter: dots (F6)",
                                         "Screen filter: LCD (F6)"};
    // Steps 0, 1, 2 and back to 0: from 2, (2 + 1) % 3 gives 0. The divisor must match the length
    // of texts, which the new value indexes.
    app->settings.filter = (app->settings.filter + 1) % 3;
    store_settings(app);
    return repaint(texts[app->settings.filter]);
}

ActionResult action_next_colors(App* app) {
    static const char* const texts[3] = {"Colours: original (F7)", "Colours: black and white (F7)",
                                         "Colours: Game Boy green (F7)"};
    app->settings.colors = (app->settings.colors + 1) % 3;
    store_settings(app);
    return repaint(texts[app->settings.colors]);
}

ActionResult action_toggle_narrow(App* app) {
    Settings* s = &app->settings;
    s->narrow = !s->narrow;
    pass_table_width(app);
    store_settings(app);
    // In handheld mode the game is given the narrow width whichever way narrow is set, so the
    // picture keeps its size and a repaint is enough; otherwise the window must be fitted to the
    // new width.
    return ActionResult{s->handheld ? kWindowRepaint : kWindowFit,
                        s->narrow ? "Table: original width (F8)" : "Table: whole (F8)"};
}

ActionResult action_toggle_smooth(App* app) {
    static const char* const texts[3] = {"Scaling: sharp (F10)", "Scaling: smooth (F10)",
                                         "Scaling: crisp-even (F10)"};
    Settings* s = &app->settings;
    s->smooth = (s->smooth + 1) % 3;
    store_settings(app);
    return repaint(texts[s->smooth]);
}

ActionResult action_toggle_vibration(App* app) {
    app->settings.vibration = !app->settings.vibration;
    store_settings(app);
    return repaint();
}

ActionResult action_toggle_sound(App* app) {
    app->settings.sound = !app->settings.sound;
    store_settings(app);
    return repaint();
}

ActionResult action_next_touch_mode(App* app) {
    app->settings.touch_mode = (app->settings.touch_mode + 1) % 3;
    store_settings(app);
    return repaint();
}

ActionResult action_next_lookahead(App* app) {
    // The + 1 makes kLookaheadMaxFrames itself a reachable choice: with a maximum of 3, 2 goes to
    // 3 and 3 goes to 0, which is no look-ahead.
    app->settings.lookahead = (app->settings.lookahead + 1) % (kLookaheadMaxFrames + 1);
    store_settings(app);
    return repaint();
}

ActionResult action_restart(App* app) {
    restart_game(app);
    return repaint();
}

ActionResult action_switch_game(App* app) {
    switch_game(app);
    return repaint();
}

ActionResult action_quit(App* app) {
    // Only raises a flag; nothing is shut down inside the action.
    app->quit_requested = true;
    return repaint();
}

ActionResult action_open_menu(App* app) {
    set_menu_open(&app->ui, true);
    return repaint();
}

ActionResult action_close_menu(App* app) {
    set_menu_open(&app->ui, false);
    return repaint();
}

ActionResult action_about_pages(App* app) {
    app->ui.about_mode = true;
    app->ui.about_page = 0;
    // No row counts as pressed any more, so a press begun on the menu does not carry over to the
    // about pages.
    app->ui.pressed_row = -1;
    return repaint();
}

ActionResult action_toggle_recording(App* app) {
    replays_toggle_recording(app);
    return repaint();
}

// The status is posted after the action has run, so an action may clear old messages without
// losing its own. A null status leaves alone whatever the action posted itself.
WindowAction run_hot_key(App* app, ActionFn action) {
    const ActionResult r = action(app);
    if (r.status) show_status(app, r.status);
    return r.window;
}

// Rows are found by their menu_action, not by position, and the first match wins, so a second row
// for the same value would never run.
const MenuActionRow kMenuActions[] = {
    {kActionResume, true, action_close_menu},
    {kActionQuickSave, true, action_quick_save},
    {kActionQuickLoad, true, action_quick_load},
    {kActionRewind, false, action_rewind_menu},
    {kActionVibration, false, action_toggle_vibration},
    {kActionSound, false, action_toggle_sound},
    {kActionTouch, false, action_next_touch_mode},
    {kActionControls, false, action_toggle_touch_keys},
    {kActionFilter, false, action_next_filter},
    {kActionColors, false, action_next_colors},
    {kActionLookahead, false, action_next_lookahead},
    {kActionScaling, false, action_toggle_smooth},
    {kActionGame, true, action_switch_game},
    {kActionRestart, true, action_restart},
    {kActionAbout, false, action_about_pages},
    {kActionQuit, true, action_quit},
    {kActionOpenMenu, false, action_open_menu},
    {kActionSlot, false, action_next_slot},
};
// Counted here because the header declares the array without a size, so other files cannot use
// sizeof on it.
const int32_t kMenuActionCount = static_cast<int32_t>(sizeof kMenuActions / sizeof kMenuActions[0]);

bool run_menu_action(App* app, int32_t menu_action) {
    for (const MenuActionRow& row : kMenuActions) {
        if (row.menu_action != menu_action) continue;
        // Closed before the action runs, so the action has the last word on whether the menu is
        // open.
        if (row.closes_menu) set_menu_open(&app->ui, false);
        // The result is dropped, which costs nothing while the actions in the table ask for no
        // more than a repaint. One that returns kWindowFit, such as action_toggle_narrow, would
        // lose that request here.
        row.run(app);
        return true;
    }
    return false;
}

bool bind_input(App* app, int32_t slot, int32_t column, uint32_t input) {
    // A refused input returns before the store, so the file is not rewritten. True means the
    // binding was added, not that the file was written.
    if (!add_binding(&app->settings.bindings, slot, column, input)) return false;
    store_settings(app);
    return true;
}

void clear_binding(App* app, int32_t slot, int32_t column) {
    // The file is written only if empty_binding returns true.
    if (empty_binding(&app->settings.bindings, slot, column)) store_settings(app);
}

void default_bindings(App* app) {
    restore_default_bindings(&app->settings.bindings);
    store_settings(app);
}
