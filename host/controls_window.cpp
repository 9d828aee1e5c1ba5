/*
 * Opens and closes the controls window, routes its events to the editing logic, and shows the
 * about box. MainState is passed to the platform as the user pointer and comes back with each
 * event, giving access to the app, the editing state and the pads. Sound is paused while either
 * window is up and resumes only if the game was not already paused. Both paths end by clearing the
 * held keys.
 */
#include "host/controls_window.h"

#include "host/input.h"
#include "host/version.h"

// One string joined from adjacent literals, so CORVANE_VERSION must itself be a string literal.
// The keys are written out by hand and do not follow the binding table.
const char* const kAboutBoxText =
    "Corvane " CORVANE_VERSION
    "\n"
    "Quillon Pinball, the whole table on one screen.\n"
    "Corvane by its author, 2026. The handheld controls follow the design of their original maker.\n"
    "Quillon Pinball Tenvale is the work of the Tenvale team.\n"
    "\n"
    "Quillon Pinball is a trademark of its owners; the game is copyright of its makers.\n"
    "Game Boy and Game Boy Color are trademarks of their maker.\n"
    "Corvane is not made, approved or supported by the owners of the game or of the console.\n"
    "\n"
    "Corvane contains no part of the game: it plays the ROM dumped from your own cartridge.\n"
    "\nCtrl+F5 / Ctrl+F9: state slot down / up (1 to 9), shown with its saved game\n"
    "\n"
    "Insert: start / stop recording a replay (saved in the replays folder beside corvane.ini)\n"
    "F1: about   F2: controls   F3: handheld mode   F4: its keys hidden in a game\n"
    "F5 / F9: save / load state   F8: table width   F10: sharp / smooth / crisp-even   F11 or Alt+Enter: "
    "full screen\n"
    "F6: screen filter (none, dots, LCD)   F7: colours (original, black and white, Game Boy green)   P: "
    "pause\n"
    "R held: rewind   F held: fast-forward (F2 binds other keys and gamepad buttons to them)";

// app->paused is left alone, so closing can tell from it whether the sound should come back.
void open_controls_window(MainState* ms) {
    if (ms->controls_open) {
        platform_controls_raise();
        return;
    }
    set_full_screen(ms, false);
    const int32_t scale = platform_controls_scale();
    int32_t w = 0;
    int32_t h = 0;
    controls_client_size(scale, &w, &h);
    // Done before the window is created, because a paint event needs the scale stored here.
    // controls_open is set only after creation succeeds.
    controls_reset(&ms->controls, scale);
    audio_pause(&ms->audio);
    ControlsButton buttons[2];
    controls_buttons(scale, w, h, buttons);
    if (!platform_controls_create(w, h, scale, buttons, 2, controls_window_event, ms)) {
        // Creation failed: undo the audio pause, unless the game was paused anyway.
        if (!ms->app->paused) audio_resume(&ms->audio);
        return;
    }
    ms->controls_open = true;
    // A key held now may be released while the controls window has the focus, which would leave it
    // stuck as pressed in the game.
    clear_keys(ms->app);
}

void close_controls_window(MainState* ms) {
    if (!ms->controls_open) return;
    // An edit not finished changes nothing: a binding is stored only when its input came.
    controls_cancel(&ms->controls);
    // Reset before the window is destroyed, so that a close request arriving during destruction
    // returns at the check above.
    ms->controls_open = false;
    platform_controls_destroy();
    store_settings(ms->app);
    if (!ms->app->paused) audio_resume(&ms->audio);
    clear_keys(ms->app);
}

void controls_window_event(void* user, const WindowEvent* event) {
    MainState* ms = static_cast<MainState*>(user);
    App* app = ms->app;
    ControlsState* cs = &ms->controls;
    switch (event->kind) {
    case kEventClose: close_controls_window(ms); break;
    case kEventPaint: {
        int32_t w = 0;
        int32_t h = 0;
        controls_client_size(cs->scale, &w, &h);
        // One static plan serves every paint; controls_plan resets its counts, so nothing from the
        // last picture remains.
        static ControlsPlan plan;
        controls_plan(cs, app, w, h, &plan);
        platform_controls_paint(&plan);
        break;
    }
    case kEventKey: {
        // A key pressed with Alt is a system command's (Alt+F4, Alt+Space): never a binding.
        if (!event->down || event->alt) break;
        // Esc with no capture closes the window; after any other key the cell or prompt may have
        // changed, so it is redrawn.
        if (controls_key(cs, app, event->key) == kControlsKeyClose) {
            close_controls_window(ms);
        } else {
            platform_controls_invalidate();
        }
        break;
    }
    case kEventMouseButton:
        // Polls first so that app->pad_state is current: it becomes the capture's baseline, and an
        // outdated one could let a button already held be bound at once.
        input_poll(app, poll_pad_state(ms));
        controls_mouse(cs, app, event->right, static_cast<int32_t>(event->x), static_cast<int32_t>(event->y),
                       app->pad_state);
        platform_controls_invalidate();
        break;
    case kEventCommand:
        if (event->command == kCommandDefaults) {
            controls_defaults(cs, app);
            platform_controls_invalidate();
        } else if (event->command == kCommandClose) {
            close_controls_window(ms);
        }
        break;
    case kEventTimer:
        // The pad is polled from the timer only while a gamepad cell waits for a button; other
        // ticks cost nothing more.
        if (cs->slot < 0 || cs->column != kColumnPad) break;
        input_poll(app, poll_pad_state(ms));
        if (controls_pad_tick(cs, app, app->pad_state)) platform_controls_invalidate();
        break;
    // Pad reports reach the controls window while it has the focus; they count as the main window's.
    case kEventHidInput: hid_input(&ms->pads, event->device, event->data, event->size); break;
    case kEventDeviceRemoved: hid_device_removed(&ms->pads, event->device); break;
    default: break;
    }
}

// Saves the pause state and puts it back afterwards, so a game paused before the box opened stays
// paused and silent.
void show_about_box(MainState* ms) {
    App* app = ms->app;
    const bool was_paused = app->paused;
    app->paused = true;
    audio_pause(&ms->audio);
    platform_about_box(kAboutBoxText);
    app->paused = was_paused;
    if (!was_paused) audio_resume(&ms->audio);
    // Keys let go while the box had the focus never reached the main window.
    clear_keys(app);
}
