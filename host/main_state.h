// The host's state outside App: the loop, the window flags, the pacer, the sound, the gamepads and
// the self-test.
#pragma once

#include <cstdint>

#include "host/app.h"
#include "host/audio_out.h"
#include "host/controls.h"
#include "host/frame_delay.h"
#include "host/gamepad.h"
#include "host/pacer.h"
#include "host/selftest.h"
#include "platform/window.h"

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

// Zeroes the state for app: running, the pacer set up, the refresh services of the system.
void main_state_init(MainState* ms, App* app);
// The gamepad state now: PadBits, or -1 without a gamepad.
int32_t poll_pad_state(MainState* ms);
// Covers the monitor (on) or gives the window back; the cursor hides outside handheld mode.
void set_full_screen(MainState* ms, bool on);
