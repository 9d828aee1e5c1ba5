// The main window: its events, the actions it runs for the keys, its sizes, its paint, the ROM
// opened into it and its title.
#pragma once

#include <cstdint>

#include "host/app.h"
#include "host/main_state.h"
#include "platform/window.h"

extern const char* const kTitle;

// The warning for a path that does not fit in a path buffer, which is never cut to another path.
constexpr const char* kPathTooLongText =
    "The path of this file is too long: Corvane takes paths of up to 1023 bytes. Move the file to a "
    "folder with a shorter path, or give it a shorter name.";
void refuse_long_path();

// Opens a ROM given by path (made absolute first); on failure shows the reason in a warning box when
// report_errors is set and leaves the running game as it was.
bool open_rom_path(MainState* ms, const char* path, bool report_errors);
// Plays a replay file given by path (made absolute first), opening the ROM it needs when that one
// is remembered; on failure shows the reason in a warning box when report_errors is set.
bool open_replay_path(MainState* ms, const char* path, bool report_errors);
// Sets the window title for the running game: "Corvane - Tenvale" or "Corvane".
void update_window_title(MainState* ms);

// The main window's event handler (user is the MainState).
void main_window_event(void* user, const WindowEvent* event);
void run_window_action(MainState* ms, WindowAction action);
// The client size the window starts with on a work area of that size.
void initial_client_size(bool handheld, bool narrow, int32_t work_w, int32_t work_h, int32_t* w, int32_t* h);
// The client size of "fit the window" for the current client height outside handheld mode.
void fit_client_size(bool narrow, int32_t client_h, int32_t* w, int32_t* h);

// What a paint shows for a client area: the composed frame, black margins, the text and its place.
PaintPlan plan_paint(App* app, int32_t client_w, int32_t client_h);
// Paints the main window now.
void paint_window(MainState* ms, bool before_refresh_wait);

// The canvases are taken on the first use of handheld mode; false while they cannot be had.
bool app_handheld_skin(App* app);
// What the handheld drawing reads of App; view must outlive the scene's use.
HandheldScene app_handheld_scene(App* app, const MenuView* view);
// A pointer event of the main window; nothing outside handheld mode.
void app_pointer(App* app, int32_t kind, int32_t id, float x, float y);
