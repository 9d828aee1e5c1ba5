// The one host record of the process: the running game, its files, the settings (the one copy), the
// keyboard and gamepad state, the status message and the handheld interface; and its lifetime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "game/lookahead.h"
#include "host/handheld_ui.h"
#include "host/replay_room.h"
#include "host/saver.h"
#include "host/settings.h"
#include "host/slot_record.h"
#include "platform/platform.h"
#include "present/compose.h"
#include "present/handheld_picture.h"

constexpr size_t kMessageBytes = 160;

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

struct App;

// What the rooms above the game's files do when the running game changes, and the routines that run
// and draw a frame for time travel: set once by app_connect_rooms (main_loop.h). Until then, those
// app_init sets stop the program with a message once a game is running, since a game played without
// the rooms loses its recordings unseen. A null one does nothing.
struct AppHooks {
    void (*game_closing)(App* app);    // the running game goes: a recording is written
    void (*state_replaced)(App* app);  // a load, a restart or another game replaced its state
    void (*state_loaded)(App* app);    // a state was loaded into the running game
    bool (*run_frame)(App* app);       // the per-frame driver; false when no frame ran
    void (*draw_frame)(App* app);      // the handheld picture of the frame the game shows
};

struct App {
    GameContext* game;
    uint8_t* rom_image;  // one zero byte after rom_size bytes
    uint64_t rom_size;
    char rom_path[kPathBytes];
    char sav_path[kPathBytes];
    char state_path[kPathBytes];
    uint8_t battery_copy[kBatteryBytes];
    uint64_t battery_copy_len;
    double next_battery_check;
    // The last battery save failed; the status line told the player once, and every later save tries
    // again until one succeeds.
    bool battery_failing;
    bool battery_failure_shown;
    // The last settings save failed and the status line said so.
    bool settings_failing;

    Settings settings;
    SettingsFile settings_file;

    bool paused;
    bool quit_requested;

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

    HandheldUi ui;
    HandheldSkin skin;
    ReplayRoom replays;
    PresentState present;  // composition buffers kept between paints
    StateSlots slots;      // the current slot, its preview and the game that draws it

    GameOpenFn open_game;
    void* open_game_user;
    AppHooks hooks;

    // Rewind and fast-forward (time_travel.h).
    struct RewindBuffer* rewind;  // made at the first frame recorded
    bool rewind_unavailable;      // it could not be made
    bool travel_reopening;        // a rewind opens the other game: no jump to record
    int32_t travel_refused;       // the TravelMode refused while its key is held, told once a press
    bool in_selftest;             // rewind and fast-forward are refused
    int32_t travel_mode;          // TravelMode of the last refresh
    int64_t travel_rewound;       // frames rewound since the recording last heard of it
    uint32_t travel_loads_seen;   // the replay room's loads when the buffer last recorded
    uint8_t game_buttons;         // what the last frame step got
    double silence_owed;          // sound frames of silence not yet written while rewinding
    // Frames shown from the future; its memory is taken when the setting first asks for it. When
    // that memory cannot be had (lookahead_failed), the game's own picture is shown.
    Lookahead lookahead;
    bool lookahead_failed;
    // Its work since the main loop last took the figure, counted when measure_lookahead is set
    // (the self-test): otherwise the clock is not read for it.
    double lookahead_seconds;
    bool measure_lookahead;
    // More of the game's frames follow in this refresh: only the last one looks ahead, the picture
    // of the others is never shown.
    bool frames_follow;
};

// True while the modified edition runs.
inline bool app_runs_tenvale(const App* app) {
    return app->game && app->game->profile && app->game->profile->edition == 1;
}

// The look-ahead picture stands for a timeline that is no more: after a load, a restart, a new game.
void app_forget_lookahead(App* app);
// How many pictures the shown one is ahead of the game's own: 0 when the game's own is shown.
int32_t app_lookahead_distance(const App* app);

// Zeroes the record, sets the defaults, loads the settings file and starts the saver thread once.
void app_init(App* app, const char* settings_path);

// The settings of App and its file; messages go to the status line at the next tick.
void load_settings(App* app);
void parse_settings(App* app, const char* text);
size_t format_settings(const App* app, char* buffer, size_t size);
bool save_settings(App* app);
// save_settings for a change the player made: the first of a run of failures is posted in the status
// line, and a success ends the run.
bool store_settings(App* app);
