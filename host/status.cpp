#include "host/status.h"

#include "host/text.h"

#include <algorithm>

const char* const kPauseText = "PAUSE (P to resume)";

void show_status(App* app, const char* text) {
    if (app->settings.handheld) {
        HandheldUi* ui = &app->ui;
        copy_text(ui->message, sizeof ui->message, text);
        ui->message_since = ui->last_tick;
        ui->message_page = 0;
        // Long enough to read every page of a text longer than the band.
        const double pages = message_pages(ui, ui->message);
        ui->message_until = ui->last_tick + std::max(kHandheldMessageSeconds, pages * kMessagePageSeconds);
    } else {
        copy_text(app->message, sizeof app->message, text);
        app->message_until = app->last_tick + kWindowMessageSeconds;
    }
}

bool expire_status(App* app, double now) {
    if (!app->message[0] || now < app->message_until) return false;
    app->message[0] = 0;
    return true;
}

const char* window_text(const App* app) {
    if (app->settings.handheld) return nullptr;
    // What a key did while paused (a state saved, say) shows for its time, then the pause again.
    if (app->message[0] && app->message_until > app->last_tick) return app->message;
    if (app->paused) return kPauseText;
    return nullptr;
}

const char* handheld_band_text(const App* app) {
    const HandheldUi& ui = app->ui;
    if (ui.message[0] && ui.message_until > ui.last_tick) return ui.message;
    // Paused, the band says so between the messages that keys and entries post.
    return app->paused ? kPauseText : nullptr;
}
