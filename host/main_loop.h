// The skeleton of the program: start-up, the choice of the ROM, the main window's events, the main
// loop that runs the game once per display refresh, the self-test and the shut-down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/app.h"
#include "host/audio_out.h"
#include "host/gamepad.h"
#include "host/controls.h"
#include "host/frame_delay.h"
#include "host/pacer.h"
#include "platform/window.h"

// Timing statistics of a self-test run.
struct SelfTestStats {
    uint32_t refreshes;
    uint32_t frames;
    uint32_t out_of_pattern;
    double work_total;
    double work_longest;
    double delay_total;  // frame delay used, summed over the refreshes counted
    double between_longest;
    double previous_refresh;
    double start;
};

// The host's state outside App: the loop, the window flags, the pacer, the sound, the self-test.
struct MainState {
    App* app;
    bool running;
    bool full_screen;
    bool cursor_hidden;  // hidden by entering full screen outside handheld mode
    bool active_before;
    bool controls_open;  // the controls window
    ControlsState controls;
    uint32_t frames_run;
    FramePacer pacer;
    RefreshWaitState refresh;
    FrameDelay delay;
    AudioOut audio;
    bool audio_ok;
    Gamepads pads;
    const RefreshServices* refresh_services;
    char exe_folder[kPathBytes];
    bool selftest;
    double selftest_seconds;
    char report_path[kPathBytes];
    SelfTestStats stats;
};

// The warning for a path that does not fit in a path buffer, which is never cut to another path.
constexpr const char* kPathTooLongText =
    "The path of this file is too long: Corvane takes paths of up to 1023 bytes. Move the file to a "
    "folder with a shorter path, or give it a shorter name.";

// Zeroes the state for app: running, the pacer set up, the refresh services of the system.
void main_state_init(MainState* ms, App* app);

// The whole program: arguments as UTF-8 words, word 0 the program itself. Returns the exit code:
// 0 normally, after --help or --version and when no ROM was chosen, 1 without a main window, 2 when
// the self-test ROM fails, its duration is not a number of seconds from 0 up or its report cannot be
// written.
int corvane_main(MainState* ms, App* app, int argc, const char* const* argv);

// Opens a ROM given by path (made absolute first); on failure shows the reason in a warning box when
// report_errors is set and leaves the running game as it was.
bool open_rom_path(MainState* ms, const char* path, bool report_errors);
// Sets the window title for the running game: "Corvane - Tenvale" or "Corvane".
void update_window_title(MainState* ms);
// The choice of the ROM at start, in its fixed order; false when none opened.
bool choose_rom_at_start(MainState* ms, int argc, const char* const* argv);

// The main window's event handler (user is the MainState).
void main_window_event(void* user, const WindowEvent* event);
void run_window_action(MainState* ms, WindowAction action);
void set_full_screen(MainState* ms, bool on);
// The client size the window starts with on a work area of that size.
void initial_client_size(bool handheld, bool narrow, int32_t work_w, int32_t work_h, int32_t* w, int32_t* h);
// The client size of "fit the window" for the current client height outside handheld mode.
void fit_client_size(bool narrow, int32_t client_h, int32_t* w, int32_t* h);

// What a paint shows for a client area: the composed frame, black margins, the text and its place.
PaintPlan plan_paint(App* app, int32_t client_w, int32_t client_h);
// Paints the main window now.
void paint_window(MainState* ms, bool before_refresh_wait);

// The host's timers once per refresh or idle turn (status expiry, battery check); true to repaint.
bool app_tick(App* app, double now);
// The gamepad state now: PadBits, or -1 without a gamepad.
int32_t poll_pad_state(MainState* ms);
// The per-frame driver: buttons from the input, then the game's frame step.
void run_game_frame(App* app);
// One turn of the main loop; false when the loop ends.
bool main_loop_turn(MainState* ms);

// Self-test: gathers one painted refresh (t its time, e after painting, frames run in it).
void selftest_gather(MainState* ms, double t, double e, int frames);
// The three report lines; returns their length (cut to size - 1).
size_t selftest_report_text(const MainState* ms, char* out, size_t size);
