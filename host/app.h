// The one host record of the process: the running game, its files, the settings, the bindings, the
// keyboard and gamepad state, the status message and the handheld interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "host/handheld_ui.h"
#include "platform/platform.h"
#include "present/compose.h"
#include "present/handheld_picture.h"

constexpr int kBindingSlots = 8;
constexpr int kBindingEntries = 4;
constexpr size_t kMessageBytes = 160;
constexpr size_t kBatteryBytes = 32768;

// What the key handler asks the main window to do.
enum WindowAction : int32_t {
    kWindowNothing = 0,
    kWindowRepaint = 1,
    kWindowToggleFullScreen = 2,
    kWindowLeaveFullScreen = 3,
    kWindowAbout = 4,
    kWindowControls = 5,
    kWindowFit = 6,
    kWindowPauseChanged = 8,
};

// Opens a game from an image. Null in App means game_open; tests put their own profile in.
using GameOpenFn = int (*)(void* user, GameContext* ctx, const uint8_t* image, size_t size, int sample_rate);

struct App {
    GameContext* game;
    uint8_t* rom_image;  // one zero byte after rom_size bytes
    uint64_t rom_size;
    char rom_path[kPathBytes];
    char sav_path[kPathBytes];
    char state_path[kPathBytes];
    char remembered_rom[kPathBytes];
    char remembered_rom_tenvale[kPathBytes];
    char settings_path[kPathBytes];
    bool make_settings_folder;  // the settings file's folder is made by the first save
    uint8_t battery_copy[kBatteryBytes];
    uint64_t battery_copy_len;
    double next_battery_check;
    // The last battery save failed; the status line told the player once, and every later save tries
    // again until one succeeds.
    bool battery_failing;
    bool battery_failure_shown;
    // The last settings save failed and the status line said so.
    bool settings_failing;

    bool narrow;
    bool smooth;
    bool handheld;
    bool paused;
    bool sound;
    bool vibration;
    bool quit_requested;
    int32_t filter;
    int32_t colors;

    uint16_t keys[kBindingSlots][kBindingEntries];  // virtual keys, 0 = empty, used entries first
    uint8_t pads[kBindingSlots][kBindingEntries];   // PadBits bit number + 1, 0 = empty
    uint8_t key_down[256];
    int32_t pad_state;  // PadBits, or -1 without a gamepad
    uint8_t keys_bits;  // JoypadBits from keys at the last frame
    uint8_t pad_bits;   // JoypadBits from the gamepad at the last frame

    // Keys that went down since the last frame: a tap between two frames still counts for one.
    uint8_t key_pressed[256];
    // Enter went down with Alt: it toggles full screen and is no Start until it is let go.
    bool enter_for_host;

    char message[kMessageBytes];
    double message_until;
    double last_tick;
    // Posted at the next tick, when its time can count: start-up has none yet.
    char pending_message[kMessageBytes];
    // 1: the settings file could not be read and goes to ".bad" before a save replaces it; 2: that
    // copy failed, was reported, and saves stay off so the file survives.
    uint8_t unreadable_settings;

    HandheldUi ui;
    HandheldSkin skin;
    PresentState present;  // composition buffers kept between paints

    GameOpenFn open_game;
    void* open_game_user;
};

// True while the modified edition runs.
inline bool app_runs_tenvale(const App* app) {
    return app->game && app->game->profile && app->game->profile->edition == 1;
}
