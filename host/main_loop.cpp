#include "host/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/input.h"
#include "host/rom_files.h"
#include "host/settings.h"
#include "host/settings_place.h"
#include "host/status.h"
#include "host/text.h"
#include "host/version.h"

namespace {

constexpr const char* kTitle = "Corvane";
constexpr int kFramesCap = 6;
constexpr uint32_t kSelfTestKey = 88;  // X: the right flipper
constexpr double kSelfTestWarmUp = 3.0;
constexpr int32_t kPictureHeight = 290;

const char* const kWelcomeText =
    "Welcome!\n\n"
    "Corvane needs the ROM of your own Quillon Pinball cartridge (the US version, a .gbc file). "
    "The ROM is not included.\n\n"
    "Quillon Pinball Tenvale 1.6 (its patch applied to that ROM) plays too.\n\n"
    "Choose the ROM in the next window; it will be remembered next time.";

const char* const kUsageForms =
    "usage: corvane [ROM]\n"
    "       corvane -selftest SECONDS ROM REPORT\n"
    "       corvane --help | -h\n"
    "       corvane --version\n";

void print_usage(const char* settings_path) {
    std::fputs(kUsageForms, stdout);
    std::printf(
        "\n"
        "Plays the ROM of your own Quillon Pinball cartridge (US, .gbc), or of Quillon Pinball Tenvale 1.6.\n"
        "Without ROM it opens the last ROM played, else the first *.gbc, *.gb or *.cgb file beside the\n"
        "program, else it asks for one. -selftest plays SECONDS seconds unattended, muted and without a\n"
        "window, then writes a timing report to REPORT.\n"
        "\n"
        "Files:\n"
        "  %s   the settings, key bindings and remembered ROMs\n"
        "  ROM name + .sav, .state   the battery save and the quick save, beside the ROM\n"
        "\n"
        "Keys: P pause, F5 quick save, F9 quick load, F6 screen filter, F7 colours, F8 table width,\n"
        "F10 smooth scaling, F11 or Alt+Enter full screen, Esc leaves it. The game's buttons and the\n"
        "settings file are described in the README.\n",
        settings_path);
}

// A duration the self-test can end after: a finite number of seconds from 0 up, nothing after it.
bool parse_selftest_seconds(const char* text, double* seconds) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != 0 || !std::isfinite(v) || v < 0) return false;
    *seconds = v;
    return true;
}

// A path cut to its buffer would name another file, so a name that does not fit gives false.
bool join_path(char* out, size_t size, const char* folder, const char* name) {
    const size_t n = std::strlen(folder);
    if (n + 1 + std::strlen(name) >= size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, folder, n);
    out[n] = kPathSeparator;
    std::memcpy(out + n + 1, name, std::strlen(name) + 1);
    return true;
}

void refuse_long_path() { platform_message_box(kTitle, kPathTooLongText, kMessageBoxWarning); }

struct FolderSearch {
    MainState* ms;
    bool opened;
};

void try_folder_file(void* user, const char* name) {
    FolderSearch* s = static_cast<FolderSearch*>(user);
    if (s->opened) return;
    char p[kPathBytes];
    if (join_path(p, sizeof p, s->ms->exe_folder, name)) s->opened = open_rom_path(s->ms, p, false);
}

// A copy first: a remembered path is overwritten while the ROM it names opens.
bool open_quietly(MainState* ms, const char* path) {
    if (!path[0]) return false;
    char p[kPathBytes];
    copy_text(p, sizeof p, path);
    return open_rom_path(ms, p, false);
}

void fit_window(MainState* ms) {
    App* app = ms->app;
    if (!ms->full_screen && !platform_window_maximised() && !platform_window_minimised()) {
        int32_t w = 0;
        int32_t h = 0;
        bool sized = false;
        if (app->handheld) {
            PlatformRect area{};
            if (platform_work_area(&area)) {
                initial_client_size(true, app->narrow, area.w, area.h, &w, &h);
                sized = true;
            }
        } else {
            int32_t cw = 0;
            int32_t ch = 0;
            platform_window_client_size(&cw, &ch);
            fit_client_size(app->narrow, ch, &w, &h);
            sized = true;
        }
        if (sized) platform_window_set_client_size(w, h);
    }
    platform_window_invalidate();
}

void add_black(PaintPlan* plan, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    plan->black[plan->black_count++] = PlatformRect{x, y, w, h};
}

void key_event(MainState* ms, uint32_t key, bool down, bool repeat) {
    if (down) {
        run_window_action(ms, app_on_key(ms->app, key, true, repeat));
    } else {
        app_on_key(ms->app, key, false, false);
    }
}

// The game's motor as the pad should feel it: not while the game stands still under the pause menu.
bool motor_running(const App* app) {
    if (!app->vibration || !app->game || app->paused) return false;
    if (app->handheld && app->ui.menu_open) return false;
    return rumble_on(app->game);
}

void write_report(const MainState* ms) {
    char text[1024];
    const size_t n = selftest_report_text(ms, text, sizeof text);
    // Named by the user: a FIFO or a device is written as it is, without waiting for a reader.
    write_output_file(ms->report_path, text, n);
}

}  // namespace

void main_state_init(MainState* ms, App* app) {
    std::memset(ms, 0, sizeof *ms);
    ms->app = app;
    ms->running = true;
    pacer_init(&ms->pacer);
    frame_delay_init(&ms->delay);
    ms->refresh_services = platform_refresh_services();
    gamepads_init(&ms->pads, platform_gamepad_services());
}

int corvane_main(MainState* ms, App* app, int argc, const char* const* argv) {
    main_state_init(ms, app);
    if (!platform_exe_folder(ms->exe_folder, sizeof ms->exe_folder)) {
        // Without it the files beside the program are looked for in the working folder.
        copy_text(ms->exe_folder, sizeof ms->exe_folder, ".");
    }
    // The longest name joined to the folder is that of a settings or path file.
    char probe[kPathBytes];
    if (!join_path(probe, sizeof probe, ms->exe_folder, "corvane.ini")) {
        copy_text(ms->exe_folder, sizeof ms->exe_folder, ".");
    }
    SettingsPlace place;
    find_settings_place(&place, ms->exe_folder);
    char settings_path[kPathBytes];
    join_path(settings_path, sizeof settings_path, place.folder, "corvane.ini");
    // The command line is checked before anything needs a display.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(settings_path);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Corvane %s\n", CORVANE_VERSION);
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "-selftest") == 0) {
        if (!parse_selftest_seconds(argv[2], &ms->selftest_seconds)) {
            std::fprintf(stderr, "corvane: -selftest needs a duration in seconds from 0 up, not '%s'\n%s",
                         argv[2], kUsageForms);
            return 2;
        }
        if (std::strlen(argv[4]) >= kPathBytes) {
            std::fprintf(stderr, "corvane: the report path is too long (1024 bytes or more)\n%s",
                         kUsageForms);
            return 2;
        }
    }
    platform_process_start();
    char legacy_settings[kPathBytes];
    join_path(legacy_settings, sizeof legacy_settings, ms->exe_folder, "maltrey.ini");
    if (place.make_on_save && platform_file_exists(legacy_settings)) platform_make_folders(place.folder);
    adopt_legacy_settings(settings_path, legacy_settings);

    // The opener chosen by the caller (tests bring their own profiles) survives the zeroing.
    const GameOpenFn open_game = app->open_game;
    void* const open_game_user = app->open_game_user;
    app_init(app, settings_path);
    app->make_settings_folder = place.make_on_save;
    app->open_game = open_game;
    app->open_game_user = open_game_user;
    app->present.row_runner = present_parallel_rows;

    PlatformRect area{};
    if (!platform_work_area(&area)) area = PlatformRect{0, 0, 1280, 720};
    int32_t w = 0;
    int32_t h = 0;
    initial_client_size(app->handheld, app->narrow, area.w, area.h, &w, &h);
    if (!platform_window_create(w, h, main_window_event, ms)) {
        app_release(app);
        platform_process_end();
        return 1;
    }

    if (!choose_rom_at_start(ms, argc, argv)) {
        const int code = ms->selftest ? 2 : 0;
        // Pads may have reported while the dialogs were up.
        gamepads_close(&ms->pads);
        app_release(app);
        platform_process_end();
        platform_window_destroy();
        return code;
    }
    if (!ms->selftest) platform_window_show();

    ms->audio_ok = audio_open(&ms->audio, platform_audio_device(), platform_now());
    if (ms->selftest) {
        platform_audio_mute();
        ms->stats.start = platform_now();
        audio_count_statistics(&ms->audio, ms->stats.start + kSelfTestWarmUp);
    }

    while (ms->running && !app->quit_requested) {
        if (!main_loop_turn(ms)) break;
    }

    gamepads_close(&ms->pads);
    save_battery(app, false, false);
    if (ms->selftest) write_report(ms);
    audio_close(&ms->audio);
    app_release(app);
    refresh_wait_close(&ms->refresh, ms->refresh_services);
    platform_process_end();
    platform_window_destroy();
    return 0;
}

bool open_rom_path(MainState* ms, const char* path, bool report_errors) {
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

void update_window_title(MainState* ms) {
    if (!platform_window_exists()) return;
    platform_window_set_title(app_runs_tenvale(ms->app) ? "Corvane - Tenvale" : kTitle);
}

bool choose_rom_at_start(MainState* ms, int argc, const char* const* argv) {
    App* app = ms->app;
    if (argc >= 5 && std::strcmp(argv[1], "-selftest") == 0) {
        ms->selftest = true;
        if (!parse_selftest_seconds(argv[2], &ms->selftest_seconds)) return false;
        copy_text(ms->report_path, sizeof ms->report_path, argv[4]);
        return open_rom_path(ms, argv[3], true);
    }
    if (argc >= 2 && open_rom_path(ms, argv[1], true)) return true;

    if (open_quietly(ms, app->remembered_rom)) return true;
    if (open_quietly(ms, app->remembered_rom_tenvale)) return true;

    char first_cfg[kPathBytes];
    char second_cfg[kPathBytes];
    join_path(first_cfg, sizeof first_cfg, ms->exe_folder, "corvane.cfg");
    join_path(second_cfg, sizeof second_cfg, ms->exe_folder, "maltrey.cfg");
    char legacy[kPathBytes];
    // The first file with a path ends this step, whether that path opens or not.
    if (pick_legacy_rom_path(first_cfg, second_cfg, legacy, sizeof legacy) && open_quietly(ms, legacy)) {
        return true;
    }

    FolderSearch search{ms, false};
    for (const char* pattern : {"*.gbc", "*.gb", "*.cgb"}) {
        platform_list_folder(ms->exe_folder, pattern, try_folder_file, &search);
        if (search.opened) return true;
    }

    platform_message_box(kTitle, kWelcomeText, kMessageBoxInformation);
    char chosen[kPathBytes];
    while (true) {
        const int32_t choice = platform_choose_rom(chosen, sizeof chosen);
        if (choice == kChoicePathTooLong) {
            refuse_long_path();
        } else if (choice != kChoiceMade) {
            return false;
        } else if (open_rom_path(ms, chosen, true)) {
            return true;
        }
    }
}

void main_window_event(void* user, const WindowEvent* event) {
    MainState* ms = static_cast<MainState*>(user);
    App* app = ms->app;
    switch (event->kind) {
    case kEventClose: ms->running = false; break;
    case kEventSize:
        if (event->minimised) {
            audio_pause(&ms->audio);
        } else if (!app->paused) {
            audio_resume(&ms->audio);
        }
        platform_window_invalidate();
        break;
    case kEventFocusLost:
        clear_keys(app);
        app_pointer(app, kPointerCancel, 0, 0, 0);
        break;
    case kEventPaint: paint_window(ms, false); break;
    case kEventKeyMessage: {
        const bool repeat = ((static_cast<uint64_t>(event->lparam) >> 30) & 1) != 0;
        key_event(ms, key_from_message(event->wparam, event->lparam), event->down, repeat);
        break;
    }
    case kEventKey: key_event(ms, event->key, event->down, event->repeat); break;
    case kEventDropFile:
        if (event->path_too_long) {
            refuse_long_path();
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

void set_full_screen(MainState* ms, bool on) {
    if (on == ms->full_screen) return;
    if (!platform_window_set_full_screen(on)) return;
    ms->full_screen = on;
    // Touch keys are used with the cursor, so it stays in handheld mode. Shown again only if hidden
    // here, so that the system's show count stays balanced across a change of mode.
    if (on && !ms->app->handheld) {
        platform_show_cursor(false);
        ms->cursor_hidden = true;
    } else if (!on && ms->cursor_hidden) {
        platform_show_cursor(true);
        ms->cursor_hidden = false;
    }
}

void initial_client_size(bool handheld, bool narrow, int32_t work_w, int32_t work_h, int32_t* w, int32_t* h) {
    const int32_t h90 = work_h * 9 / 10;
    const int32_t w90 = work_w * 9 / 10;
    if (handheld) {
        *w = h90 * 9 / 20;
        *h = h90;
        return;
    }
    const int32_t base = narrow ? 160 : 192;
    int32_t scale = 1;
    while ((scale + 1) * base <= w90 && (scale + 1) * kPictureHeight <= h90) scale++;
    *w = scale * base;
    *h = scale * kPictureHeight;
}

void fit_client_size(bool narrow, int32_t client_h, int32_t* w, int32_t* h) {
    const int32_t scale = std::max((client_h + 145) / kPictureHeight, 1);
    *w = scale * (narrow ? 160 : 192);
    *h = scale * kPictureHeight;
}

PaintPlan plan_paint(App* app, int32_t client_w, int32_t client_h) {
    PaintPlan plan{};
    plan.client_w = client_w;
    plan.client_h = client_h;
    if (app->game && client_w > 0 && client_h > 0) {
        ComposeInput in{};
        in.has_game = 1;
        in.picture = game_picture(app->game);
        in.picture_serial = static_cast<uint32_t>(picture_serial(app->game));
        in.smooth = app->smooth ? 1 : 0;
        in.filter = static_cast<uint8_t>(app->filter);
        in.colors = static_cast<uint8_t>(app->colors);
        in.handheld = app->handheld ? 1 : 0;
        MenuView view;
        if (app->handheld) {
            app_handheld_skin(app);
            ui_prepare_paint(&app->ui, app->game, client_w, client_h, &view);
            in.game = app->game;
            in.skin = &app->skin;
            in.scene = app_handheld_scene(app, &view);
        }
        plan.frame = compose_frame(&app->present, &in, client_w, client_h);
    }
    if (!plan.frame.pixels) {
        plan.frame = ComposedFrame{};
        plan.black[0] = PlatformRect{0, 0, client_w, client_h};
        plan.black_count = 1;
        return plan;
    }

    const ComposedFrame& f = plan.frame;
    const int32_t top = std::clamp(f.dest_y, 0, client_h);
    const int32_t bottom = std::clamp(f.dest_y + f.dest_h, top, client_h);
    const int32_t left = std::clamp(f.dest_x, 0, client_w);
    const int32_t right = std::clamp(f.dest_x + f.dest_w, left, client_w);
    add_black(&plan, 0, 0, client_w, top);
    add_black(&plan, 0, bottom, client_w, client_h - bottom);
    add_black(&plan, 0, top, left, bottom - top);
    add_black(&plan, right, top, client_w - right, bottom - top);

    plan.text = window_text(app);
    if (plan.text) {
        const int32_t dw = std::min(f.dest_w, client_w);
        const int32_t dh = std::min(f.dest_h, client_h);
        const int32_t x0 = std::max(0, f.dest_x);
        const int32_t y0 = std::max(0, f.dest_y);
        plan.font_height = std::max(12, std::min(dh / 26, dw / 24));
        const int32_t y_top = y0 + dh / 2 - dh / 20;
        const int32_t y_bottom = y0 + dh / 2 + dh / 20;
        plan.text_rect = PlatformRect{x0, y_top, dw, y_bottom - y_top};
    }
    return plan;
}

void paint_window(MainState* ms, bool before_refresh_wait) {
    int32_t w = 0;
    int32_t h = 0;
    platform_window_client_size(&w, &h);
    const PaintPlan plan = plan_paint(ms->app, w, h);
    platform_paint(&plan, before_refresh_wait);
}

// The pads' state for this turn; the controls window's capture asks too.
int32_t poll_pad_state(MainState* ms) { return poll_gamepads(&ms->pads); }

void run_game_frame(App* app) {
    if (!app->game) return;
    const uint8_t buttons = joypad_from_input(app);
    if (app->paused) return;
    if (!app->handheld) {
        game_frame_step(app->game, buttons);
        return;
    }
    // The game stands still under the pause menu.
    if (app->ui.menu_open) return;
    ui_copy_game_state(&app->ui, app->game);
    game_frame_step(app->game, buttons);
    app_handheld_skin(app);
    MenuView view;
    menu_view(&app->ui, &view);
    const HandheldScene scene = app_handheld_scene(app, &view);
    handheld_frame(&app->skin, app->game, &scene);
}

// Whether this turn runs the game: not paused, the controls window closed, the window on the screen.
static bool turn_is_active(const MainState* ms) {
    return !ms->app->paused && !ms->controls_open && !platform_window_minimised();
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
        bool added = false;
        for (int j = 0; j < count; j++) {
            const int code = audio_step(&ms->audio, t, count - j, ms->pacer.frame_rate, &source);
            if (code == kAudioAddFrame && !added) {
                count++;
                added = true;
            }
            run_game_frame(app);
            ms->frames_run++;
            audio_write(&ms->audio, &source, app->sound);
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
    SelfTestStats* st = &ms->stats;
    if (t - st->start > kSelfTestWarmUp) {
        st->refreshes++;
        st->frames += static_cast<uint32_t>(frames);
        st->work_total += e - t;
        st->work_longest = std::max(st->work_longest, e - t);
        st->delay_total += ms->delay.delay;
        if (st->previous_refresh > 0)
            st->between_longest = std::max(st->between_longest, t - st->previous_refresh);
        const uint32_t n = ms->pacer.pattern_frames;
        const uint32_t m = ms->pacer.pattern_refreshes;
        if (m > 0) {
            const int64_t high = (n + m - 1) / m;
            const int64_t low = n / m;
            if (frames > high || frames < low) st->out_of_pattern++;
        }
    }
    st->previous_refresh = t;
    if (e - st->start > ms->selftest_seconds) ms->running = false;
}

size_t selftest_report_text(const MainState* ms, char* out, size_t size) {
    const SelfTestStats& st = ms->stats;
    char sound[256];
    audio_report_line(&ms->audio, sound, sizeof sound);
    const double d = (st.previous_refresh - st.start) - kSelfTestWarmUp;
    // A run that ended within its warm-up has no span to divide by.
    const double per = d > 0 ? 1.0 / d : 0.0;
    const double refreshes = st.refreshes;
    const int written = std::snprintf(
        out, size,
        "refreshes %ld (%.2f Hz)  frames %ld (%.3f a second)  ratio %d/%d  out of pattern %ld\n"
        "longest between refreshes %.2f ms  work per refresh %.2f ms (longest %.2f)  frame delay %.2f ms\n%s",
        static_cast<long>(st.refreshes), refreshes * per, static_cast<long>(st.frames), st.frames * per,
        static_cast<int>(ms->pacer.pattern_frames), static_cast<int>(ms->pacer.pattern_refreshes),
        static_cast<long>(st.out_of_pattern), st.between_longest * 1000,
        st.work_total / (st.refreshes ? refreshes : 1.0) * 1000, st.work_longest * 1000,
        st.delay_total / (st.refreshes ? refreshes : 1.0) * 1000, sound);
    if (written < 0 || size == 0) return 0;
    return std::min(static_cast<size_t>(written), size - 1);
}
