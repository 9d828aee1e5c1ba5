/*
 * Connects the window to the rest of the host. Window events arrive in main_window_event and are
 * passed to the keys, pads, pointer, file opening or sound, and the actions that hot keys return
 * are carried out by run_window_action. Painting has two steps: plan_paint works out the frame,
 * black bars and text for a given client size, and paint_window hands that plan to the platform
 * layer. MainState holds the loop and window flags and App the game and settings, so a mode change
 * here is a flag that the next paint or loop turn reads.
 */
#include "host/main_window.h"

#include <algorithm>
#include <cstring>

#include "game/picture_sizes.h"
#include "game/rom_icons.h"
#include "host/controls_window.h"
#include "host/input.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "host/text.h"
#include "host/replays.h"
#include "host/state_slots.h"

namespace {

// Full screen, maximised and minimised windows keep their size and are only repainted. In handheld
// mode the size comes from the monitor's work area, and stays as it is if that can't be read.
// Otherwise the present client height picks the nearest whole scale, and the present width plays
// no part.
void fit_window(MainState* ms) {
    App* app = ms->app;
    if (!ms->full_screen && !platform_window_maximised() && !platform_window_minimised()) {
        int32_t w = 0;
        int32_t h = 0;
        bool sized = false;
        if (app->settings.handheld) {
            PlatformRect area{};
            if (platform_work_area(&area)) {
                initial_client_size(true, app->settings.narrow, area.w, area.h, &w, &h);
                sized = true;
            }
        } else {
            int32_t cw = 0;
            int32_t ch = 0;
            platform_window_client_size(&cw, &ch);
            fit_client_size(app->settings.narrow, ch, &w, &h);
            sized = true;
        }
        if (sized) platform_window_set_client_size(w, h);
    }
    platform_window_invalidate();
}

// Empty strips are dropped, so a picture that touches an edge leaves no entry. The count isn't
// checked against the array: plan_paint adds at most four to a fresh plan, and another caller must
// leave room likewise.
void add_black(PaintPlan* plan, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    plan->black[plan->black_count++] = PlatformRect{x, y, w, h};
}

// A release must reach app_on_key too, or the key would stay down, but it yields no window action,
// so its result is dropped.
void key_event(MainState* ms, uint32_t key, bool down, bool repeat) {
    if (down) {
        run_window_action(ms, app_on_key(ms->app, key, true, repeat));
    } else {
        app_on_key(ms->app, key, false, false);
    }
}

}  // namespace

const char* const kTitle = "Corvane";

void refuse_long_path() { platform_message_box(kTitle, kPathTooLongText, kMessageBoxWarning); }

bool open_rom_path(MainState* ms, const char* path, bool report_errors) {
    // Equal length is refused as well, since the terminating zero needs the last byte. This also
    // means the fallback copy below fits whole.
    if (std::strlen(path) >= kPathBytes) {
        if (report_errors) refuse_long_path();
        return false;
    }
    char full[kPathBytes];
    if (!platform_full_path(path, full, sizeof full)) copy_text(full, sizeof full, path);
    char error[1024] = {};
    if (!app_open_rom(ms->app, full, error, sizeof error)) {
        if (report_errors) platform_message_box(kTitle, error, kMessageBoxWarning);
        return false;
    }
    update_window_title(ms);
    return true;
}

bool open_replay_path(MainState* ms, const char* path, bool report_errors) {
    if (std::strlen(path) >= kPathBytes) {
        if (report_errors) refuse_long_path();
        return false;
    }
    char full[kPathBytes];
    if (!platform_full_path(path, full, sizeof full)) copy_text(full, sizeof full, path);
    char error[1024] = {};
    const bool played = replays_play_file(ms->app, full, error, sizeof error);
    // The ROM it needed may have been opened even when the replay was refused after.
    update_window_title(ms);
    if (!played && report_errors) platform_message_box(kTitle, error, kMessageBoxWarning);
    platform_window_invalidate();
    return played;
}

void update_window_title(MainState* ms) {
    // The main loop calls this each turn, so it has to tolerate a window that is already gone.
    if (!platform_window_exists()) return;
    platform_window_set_title(app_runs_tenvale(ms->app) ? "Corvane - Tenvale" : kTitle);
}

void main_window_event(void* user, const WindowEvent* event) {
    MainState* ms = static_cast<MainState*>(user);
    App* app = ms->app;
    switch (event->kind) {
    // Only lowers the flag; main_loop_turn looks at it after pumping events and ends the loop.
    case kEventClose: ms->running = false; break;
    case kEventSize:
        // A window restored while the game is paused keeps its sound paused, as the pause had
        // stopped it for its own reason.
        if (event->minimised) {
            audio_pause(&ms->audio);
        } else if (!app->paused) {
            audio_resume(&ms->audio);
        }
        platform_window_invalidate();
        break;
    case kEventFocusLost:
        // Key releases after this go to another window, so keys held now would otherwise stay down
        // for the game. The pointer is cancelled for the same reason.
        clear_keys(app);
        app_pointer(app, kPointerCancel, 0, 0, 0);
        break;
    case kEventPaint: paint_window(ms, false); break;
    case kEventKey: key_event(ms, event->key, event->down, event->repeat); break;
    case kEventDropFile:
        // Tested before the path is used for anything, so a path that didn't fit is never opened.
        if (event->path_too_long) {
            refuse_long_path();
        } else if (replays_file_is_replay(event->path)) {
            open_replay_path(ms, event->path, true);
        } else {
            open_rom_path(ms, event->path, true);
        }
        break;
    case kEventCommand:
        if (event->command == kCommandControls) open_controls_window(ms);
        if (event->command == kCommandAbout) show_about_box(ms);
        break;
    case kEventHidInput: hid_input(&ms->pads, event->device, event->data, event->size); break;
    case kEventDeviceRemoved: hid_device_removed(&ms->pads, event->device); break;
    case kEventPointer: app_pointer(app, event->pointer_kind, event->pointer_id, event->x, event->y); break;
    default: break;
    }
}

void run_window_action(MainState* ms, WindowAction action) {
    switch (action) {
    case kWindowRepaint: platform_window_invalidate(); break;
    case kWindowToggleFullScreen: set_full_screen(ms, !ms->full_screen); break;
    case kWindowLeaveFullScreen:
        if (ms->full_screen) set_full_screen(ms, false);
        break;
    case kWindowAbout: show_about_box(ms); break;
    case kWindowControls: open_controls_window(ms); break;
    case kWindowFit: fit_window(ms); break;
    case kWindowPauseChanged:
        // The action has already changed app->paused, so the sound follows the new value rather
        // than toggling.
        if (ms->app->paused) {
            audio_pause(&ms->audio);
        } else {
            audio_resume(&ms->audio);
        }
        platform_window_invalidate();
        break;
    default: break;
    }
}

// Everything is kept within nine tenths of the work area. Handheld takes the full nine tenths of
// the height at 9:20: a work height of 1000 gives 405 by 900, with the width not checked. The
// table takes the largest whole scale that fits both ways, but never less than 1, even where that
// is too big.
void initial_client_size(bool handheld, bool narrow, int32_t work_w, int32_t work_h, int32_t* w, int32_t* h) {
    const int32_t h90 = work_h * 9 / 10;
    const int32_t w90 = work_w * 9 / 10;
    if (handheld) {
        *w = h90 * 9 / 20;
        *h = h90;
        return;
    }
    const int32_t base = narrow ? kNarrowTableWidth : kWholeTableWidth;
    int32_t scale = 1;
    while ((scale + 1) * base <= w90 && (scale + 1) * kWholeTableHeight <= h90) scale++;
    *w = scale * base;
    *h = scale * kWholeTableHeight;
}

void fit_client_size(bool narrow, int32_t client_h, int32_t* w, int32_t* h) {
    const int32_t scale = std::max((client_h + kWholeTableHeight / 2) / kWholeTableHeight, 1);
    *w = scale * (narrow ? kNarrowTableWidth : kWholeTableWidth);
    *h = scale * kWholeTableHeight;
}

PaintPlan plan_paint(App* app, int32_t client_w, int32_t client_h) {
    PaintPlan plan{};
    plan.client_w = client_w;
    plan.client_h = client_h;
    if (app->game && client_w > 0 && client_h > 0) {
        ComposeInput in{};
        in.has_game = 1;
        in.real_picture = game_picture(app->game);
        in.real_serial = static_cast<uint32_t>(picture_serial(app->game));
        in.ahead = app_lookahead_distance(app);
        // Picture and serial must come from the same source, the look-ahead or the game, so that
        // the serial describes the picture it goes with.
        in.picture = in.ahead > 0 ? lookahead_picture(&app->lookahead, app->game) : in.real_picture;
        in.picture_serial = in.ahead > 0 ? static_cast<uint32_t>(lookahead_serial(&app->lookahead, app->game))
                                         : in.real_serial;
        in.smooth = static_cast<uint8_t>(app->settings.smooth);
        in.filter = static_cast<uint8_t>(app->settings.filter);
        in.colors = static_cast<uint8_t>(app->settings.colors);
        in.handheld = app->settings.handheld ? 1 : 0;
        // Declared outside the handheld branch because in.scene keeps a pointer to it, and
        // compose_frame gets that scene further down.
        MenuView view;
        if (app->settings.handheld) {
            app_handheld_skin(app);
            ui_prepare_paint(&app->ui, app->game, client_w, client_h, &view);
            view.message = handheld_band_text(app);
            // Compares pointers, not text: the line offset belongs to the handheld's own message,
            // so any other text starts at its first line.
            if (view.message != app->ui.message) view.message_line = 0;
            in.game = app->game;
            in.skin = &app->skin;
            in.scene = app_handheld_scene(app, &view);
            // A picture no frame took (a state loaded while paused) is shown at once.
            handheld_frame(&app->skin, app->game, &in.scene);
        }
        plan.frame = slot_preview_frame(app, compose_frame(&app->present, &in, client_w, client_h));
    }
    // Reached without a game, with an empty client area or when no frame came back: all black, and
    // no text either.
    if (!plan.frame.pixels) {
        plan.frame = ComposedFrame{};
        plan.black[0] = PlatformRect{0, 0, client_w, client_h};
        plan.black_count = 1;
        return plan;
    }

    const ComposedFrame& f = plan.frame;
    // Clamping each far edge from its near one keeps the strips from going negative when the
    // picture overhangs the window. A 1000 by 700 client with an 800 by 600 picture at 100, 50
    // gets full-width strips 50 high above and below, then 100 by 600 at each side.
    const int32_t top = std::clamp(f.dest_y, 0, client_h);
    const int32_t bottom = std::clamp(f.dest_y + f.dest_h, top, client_h);
    const int32_t left = std::clamp(f.dest_x, 0, client_w);
    const int32_t right = std::clamp(f.dest_x + f.dest_w, left, client_w);
    add_black(&plan, 0, 0, client_w, top);
    add_black(&plan, 0, bottom, client_w, client_h - bottom);
    add_black(&plan, 0, top, left, bottom - top);
    add_black(&plan, right, top, client_w - right, bottom - top);

    plan.text = window_text(app);
    // The replay's line (recording, playing back) when nothing else is said.
    if (!plan.text && !app->settings.handheld && app->replays.status[0]) plan.text = app->replays.status;
    if (plan.text) {
        const int32_t dw = std::min(f.dest_w, client_w);
        const int32_t dh = std::min(f.dest_h, client_h);
        const int32_t y0 = std::max(0, f.dest_y);
        // For that 800 by 600 picture the font is 23 high, the smaller of 600/26 and 800/24, and
        // the text band runs from 320 to 380. The replay's line would take 590 to 650.
        plan.font_height = std::max(12, std::min(dh / 26, dw / 24));
        int32_t y_top = y0 + dh / 2 - dh / 20;
        int32_t y_bottom = y0 + dh / 2 + dh / 20;
        // The replay's line stays for minutes: at the foot of the picture, out of the play's way.
        if (plan.text == app->replays.status) {
            y_bottom = y0 + dh;
            y_top = y_bottom - dh / 10;
        }
        // Across the whole window, not the picture alone: a start screen at 3x is narrower than
        // many a message. The window layer wraps what is wider still.
        plan.text_rect = PlatformRect{0, y_top, client_w, y_bottom - y_top};
    }
    return plan;
}

// The main loop passes true and a paint event false. The plan is used up at once, as its text may
// point into App.
void paint_window(MainState* ms, bool before_refresh_wait) {
    int32_t w = 0;
    int32_t h = 0;
    platform_window_client_size(&w, &h);
    const PaintPlan plan = plan_paint(ms->app, w, h);
    platform_paint(&plan, before_refresh_wait);
}

bool app_handheld_skin(App* app) { return skin_init(&app->skin); }

// The scene borrows view and the layout inside App, so both must outlive it. Without look-ahead
// the shown picture and its serial stay zero. Callers make sure a game is loaded first.
HandheldScene app_handheld_scene(App* app, const MenuView* view) {
    HandheldScene scene{};
    scene.layout = &app->ui.layout;
    scene.view = view;
    scene.icons = rom_icons();
    scene.controls = app->settings.controls;
    scene.no_game_yet = app->ui.no_game_yet;
    scene.ahead = app_lookahead_distance(app);
    if (scene.ahead > 0) {
        scene.shown = lookahead_picture(&app->lookahead, app->game);
        scene.shown_serial = lookahead_serial(&app->lookahead, app->game);
    }
    return scene;
}

void app_pointer(App* app, int32_t kind, int32_t id, float x, float y) {
    if (!app->settings.handheld) return;
    // Refreshed before each pointer event, so that ui_pointer judges the touch by whether a game
    // is loaded now.
    app->ui.has_game = app->game != nullptr;
    ui_pointer(&app->ui, kind, id, x, y);
}
