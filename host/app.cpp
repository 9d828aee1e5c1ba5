#include "host/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/text.h"

namespace {

const char* const kRomHint = "Drop it onto this window, or choose it in the window shown at the start.\n\n";

// The hooks until app_connect_rooms sets them. Without the rooms a game would play on and lose its
// recording and its rewind buffer's view of loads without a word: once a game runs, this stops the
// program and says what is missing. Without a game there is nothing to lose.
void rooms_missing(const App* app, const char* hook) {
    if (!app->game) return;
    std::fprintf(stderr,
                 "corvane: the App's hook %s was used before app_connect_rooms (call it after app_init)\n",
                 hook);
    std::abort();
}

void closing_unconnected(App* app) { rooms_missing(app, "game_closing"); }
void replaced_unconnected(App* app) { rooms_missing(app, "state_replaced"); }
void loaded_unconnected(App* app) { rooms_missing(app, "state_loaded"); }
bool run_frame_unconnected(App* app) {
    rooms_missing(app, "run_frame");
    return false;
}
void draw_frame_unconnected(App* app) { rooms_missing(app, "draw_frame"); }

}  // namespace

void app_init(App* app, const char* settings_path) {
    std::memset(app, 0, sizeof *app);
    copy_text(app->settings_file.path, sizeof app->settings_file.path, settings_path);
    app->pad_state = -1;
    app->hooks = AppHooks{closing_unconnected, replaced_unconnected, loaded_unconnected,
                          run_frame_unconnected, draw_frame_unconnected};
    settings_defaults(&app->settings);

    ui_init(&app->ui);
    app->ui.settings = &app->settings;
    app->ui.rom_hint = kRomHint;
    app->ui.about_text = kAboutText;

    // What a writer killed in an earlier run left beside the file.
    platform_remove_stale_temps(app->settings_file.path);
    load_settings(app);
    app->ui.no_game_yet = true;

    saver_start();
}

void app_forget_lookahead(App* app) { lookahead_forget(&app->lookahead); }

int32_t app_lookahead_distance(const App* app) {
    const Lookahead* la = &app->lookahead;
    if (!app->game || la->frames <= 0 || !la->view.pixels) return 0;
    if (la->view.pixels == game_picture(app->game).pixels) return 0;
    const int32_t d = la->last_future_serial - la->last_real_serial;
    return d < 1 ? 1 : d;
}

void load_settings(App* app) {
    settings_load(&app->settings_file, &app->settings, app->pending_message, sizeof app->pending_message);
}

void parse_settings(App* app, const char* text) {
    settings_parse(&app->settings, text, app->pending_message, sizeof app->pending_message);
}

size_t format_settings(const App* app, char* buffer, size_t size) {
    return settings_format(&app->settings, buffer, size);
}

bool save_settings(App* app) {
    return settings_save(&app->settings_file, &app->settings, app->pending_message,
                         sizeof app->pending_message);
}

bool store_settings(App* app) {
    const bool ok = save_settings(app);
    // A file kept from being overwritten has said so already.
    if (!ok && !app->settings_failing && app->settings_file.unreadable != 2) {
        copy_text(app->pending_message, sizeof app->pending_message,
                  "corvane.ini could not be written: this change is not saved");
    }
    app->settings_failing = !ok;
    return ok;
}
