/*
 * Holds one message with an expiry time for each mode, handheld and window, each timed by its own
 * last tick.
 */
#include "host/status.h"

#include "host/text.h"

const char* const kPauseText = "PAUSE (P to resume)";

void show_status(App* app, const char* text) {
    if (app->settings.handheld) {
        copy_text(app->ui.message, sizeof app->ui.message, text);
        app->ui.message_until = app->ui.last_tick + kHandheldMessageSeconds;
    } else {
        copy_text(app->message, sizeof app->message, text);
        app->message_until = app->last_tick + kWindowMessageSeconds;
    }
}

bool expire_status(App* app, double now) {
    // Looks at the window message only; an empty first byte means none is posted.
    if (!app->message[0] || now < app->message_until) return false;
    app->message[0] = 0;
    return true;
}

const char* window_text(const App* app) {
    if (app->settings.handheld) return nullptr;
    // The pause text hides a live message without clearing it, and its time keeps running.
    if (app->paused) return kPauseText;
    if (app->message[0] && app->message_until > app->last_tick) return app->message;
    return nullptr;
}
