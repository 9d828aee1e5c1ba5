#include "host/main_loop.h"

#include "host/actions.h"
#include "host/input.h"
#include "host/main_window.h"
#include "host/rom_files.h"
#include "host/replays.h"
#include "host/state_slots.h"
#include "host/status.h"
#include "host/time_travel.h"

namespace {

constexpr int kFramesCap = 6;
constexpr uint32_t kSelfTestKey = 88;  // X: the right flipper

// The game's motor as the pad should feel it: not while the game stands still under the pause menu.
bool motor_running(const App* app) {
    if (!app->settings.vibration || !app->game || app->paused) return false;
    if (app->settings.handheld && app->ui.menu_open) return false;
    // Playing backwards is as silent for the hands as for the ears.
    if (app->travel_mode == kTravelRewind) return false;
    return rumble_on(app->game);
}

// Whether this turn runs the game: not paused, the controls window closed, the window on the screen.
bool turn_is_active(const MainState* ms) {
    return !ms->app->paused && !ms->controls_open && !platform_window_minimised();
}

// After a real frame: the frames from the future with the same buttons, and back. The setting is
// taken here, so that a change shows from the next frame on.
void look_ahead(App* app, uint8_t buttons) {
    Lookahead* la = &app->lookahead;
    const int32_t want = app->settings.lookahead;
    if (want > 0 && !la->saved && !app->lookahead_failed) app->lookahead_failed = !lookahead_create(la);
    if (!la->saved) return;
    if (want != la->frames) lookahead_set_frames(la, want);
    if (la->frames <= 0) return;
    if (app->frames_follow) {
        // The game's own picture meanwhile, as the handheld's picture of this frame must not be
        // one from before it.
        lookahead_forget(la);
        return;
    }
    if (!app->measure_lookahead) {
        lookahead_after_frame(la, app->game, buttons);
        return;
    }
    const double start = platform_now();
    lookahead_after_frame(la, app->game, buttons);
    app->lookahead_seconds += platform_now() - start;
}

}  // namespace

bool app_tick(App* app, double now) {
    HandheldUi* ui = &app->ui;
    app->last_tick = now;
    ui->last_tick = now;
    const int32_t action = take_action(ui);
    bool repaint = action != kActionNone;
    run_menu_action(app, action);
    if (expire_status(app, now)) repaint = true;
    if (expire_slot_preview(app, now)) repaint = true;
    // The handheld message goes the same way, or the picture would keep showing it.
    if (ui->message[0] && now >= ui->message_until) {
        ui->message[0] = 0;
        repaint = true;
    } else if (ui->message[0] && message_page_now(ui) != ui->message_page) {
        // The band turns to the next two lines, also while nothing else is painted (paused).
        ui->message_page = message_page_now(ui);
        repaint = true;
    }
    if (app->pending_message[0]) {
        show_status(app, app->pending_message);
        app->pending_message[0] = 0;
        repaint = true;
    }
    battery_tick(app, now);
    return repaint;
}

void app_connect_rooms(App* app) {
    app->hooks.game_closing = replays_game_closing;
    app->hooks.state_replaced = travel_note_replaced;
    app->hooks.state_loaded = replays_after_load;
    app->hooks.run_frame = run_game_frame;
    app->hooks.draw_frame = draw_handheld_frame;
}

bool run_game_frame(App* app) {
    if (!app->game) return false;
    const uint8_t buttons = joypad_from_input(app);
    if (app->paused) return false;
    if (!app->settings.handheld) {
        // A replay being played gives the buttons; the rewind buffer records those stepped.
        app->game_buttons = replays_frame_buttons(app, buttons);
        game_frame_step(app->game, app->game_buttons);
        look_ahead(app, app->game_buttons);
        return true;
    }
    // The game stands still under the pause menu, and so does the picture from its future.
    if (app->ui.menu_open) return false;
    ui_copy_game_state(&app->ui, app->game);
    app->game_buttons = replays_frame_buttons(app, buttons);
    game_frame_step(app->game, app->game_buttons);
    look_ahead(app, app->game_buttons);
    draw_handheld_frame(app);
    return true;
}

void draw_handheld_frame(App* app) {
    if (!app->game || !app->settings.handheld) return;
    app_handheld_skin(app);
    MenuView view;
    menu_view(&app->ui, &view);
    const HandheldScene scene = app_handheld_scene(app, &view);
    handheld_frame(&app->skin, app->game, &scene);
}

bool main_loop_turn(MainState* ms) {
    App* app = ms->app;
    if (!platform_pump_events()) ms->running = false;
    if (!ms->running) return false;

    // With the controls window open, pad presses are for binding, not for the game; its capture
    // polls the pad itself.
    input_poll(app, ms->controls_open ? kNoPad : poll_pad_state(ms));

    const bool active = turn_is_active(ms);
    if (active != ms->active_before) platform_keep_awake(active);

    double t = 0;
    if (active) {
        t = wait_for_refresh(&ms->refresh, ms->refresh_services);
        if (!ms->active_before) {
            pacer_resume(&ms->pacer);
            audio_restart_timing(&ms->audio, t);
        }
        // The input is taken again as late in the refresh as the work allows, so that a key pressed
        // during the wait reaches this refresh's frames and the picture shown at the next one. The
        // delay needs a display that keeps time: not the timer, nor the self-test's measurement.
        const bool delay_on = !ms->selftest && !ms->refresh.by_timer && ms->pacer.locked;
        frame_delay_wait(&ms->delay, ms->refresh_services, t, delay_on ? ms->pacer.period : 0);
        if (!platform_pump_events()) ms->running = false;
        input_poll(app, ms->controls_open ? kNoPad : poll_pad_state(ms));
    }
    // Those events may have closed the window, paused or opened the controls window: no frames then.
    if (active && ms->running && turn_is_active(ms)) {
        int count = frames_for_refresh(&ms->pacer, t, kFramesCap);
        if (ms->selftest) app_on_key(app, kSelfTestKey, ms->frames_run % 90 < 6, false);
        const AudioSource source = audio_source_for_machine(app->game ? &app->game->machine : nullptr);
        const TravelMode travel = travel_mode(app, ms->selftest);
        // Fast-forward leaves time for the paint: its extra frames stop at this share of a refresh.
        const double fast_deadline =
            platform_now() + 0.6 * (ms->pacer.period > 0 ? ms->pacer.period : kFramePeriod);
        bool added = false;
        app->lookahead_seconds = 0;
        app->measure_lookahead = ms->selftest;
        for (int j = 0; j < count; j++) {
            const int code = audio_step(&ms->audio, t, count - j, ms->pacer.frame_rate, &source);
            if (code == kAudioAddFrame && !added) {
                count++;
                added = true;
            }
            app->frames_follow = j + 1 < count;
            if (travel == kTravelRewind) {
                travel_rewind_frame(app, &ms->audio, ms->pacer.frame_rate);
            } else if (travel == kTravelFast) {
                // No look-ahead at that speed: the pictures shown are the game's own.
                app->frames_follow = true;
                travel_fast_frames(app, &ms->audio, &source, fast_deadline);
            } else {
                const bool ran = run_game_frame(app);
                audio_write(&ms->audio, &source, app->settings.sound);
                if (ran) travel_record(app);
            }
            app->frames_follow = false;
            ms->frames_run++;
            rumble_update(&ms->pads, motor_running(app));
        }
        app_tick(app, t);
        paint_window(ms, true);
        const double e = platform_now();
        frame_delay_done(&ms->delay, e);
        if (ms->selftest) selftest_gather(ms, t, e, count);
    } else if (!active) {
        // No frame runs, so the motor would otherwise stay as the last frame left it.
        rumble_update(&ms->pads, false);
        if (app_tick(app, platform_now())) platform_window_invalidate();
        platform_wait_for_input(50);
    }

    update_window_title(ms);
    ms->active_before = active;
    return ms->running && !app->quit_requested;
}

void selftest_gather(MainState* ms, double t, double e, int frames) {
    const uint32_t before = ms->stats.refreshes;
    if (!selftest_add_refresh(&ms->stats, &ms->pacer, ms->delay.delay, ms->selftest_seconds, t, e, frames)) {
        ms->running = false;
    }
    selftest_add_lookahead(&ms->stats, before, ms->app ? ms->app->lookahead_seconds : 0);
}

size_t selftest_report_text(const MainState* ms, char* out, size_t size) {
    return selftest_format_report(&ms->stats, &ms->pacer, &ms->audio, out, size);
}
