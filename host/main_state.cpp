#include "host/main_state.h"

#include <cstring>

void main_state_init(MainState* ms, App* app) {
    std::memset(ms, 0, sizeof *ms);
    ms->app = app;
    ms->running = true;
    pacer_init(&ms->pacer);
    frame_delay_init(&ms->delay);
    ms->refresh_services = platform_refresh_services();
    gamepads_init(&ms->pads, platform_gamepad_services());
}

// The pads' state for this turn; the controls window's capture asks too.
int32_t poll_pad_state(MainState* ms) { return poll_gamepads(&ms->pads); }

void set_full_screen(MainState* ms, bool on) {
    if (on == ms->full_screen) return;
    if (!platform_window_set_full_screen(on)) return;
    ms->full_screen = on;
    // Touch keys are used with the cursor, so it stays in handheld mode. Shown again only if hidden
    // here, so that the system's show count stays balanced across a change of mode.
    if (on && !ms->app->settings.handheld) {
        platform_show_cursor(false);
        ms->cursor_hidden = true;
    } else if (!on && ms->cursor_hidden) {
        platform_show_cursor(true);
        ms->cursor_hidden = false;
    }
}
