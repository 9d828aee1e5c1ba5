// What the files of the SDL window layer share among themselves.
#pragma once

#include <SDL.h>

// The main window for dialogs to sit on: null while there is none or while it is hidden.
SDL_Window* sdl_visible_main_window();

// How many X errors about windows already gone were told and ignored (X11 only).
int sdl_x_windows_gone();
// Puts the program's X error handler back on top when a library replaced it and left its own in
// place; called as events are taken and after each message box (X11 only, once a window is there).
void sdl_keep_x_error_handler();
// Sets the program's X error handler before SDL starts its video, so that SDL restores this one, not
// Xlib's, when it quits.
void sdl_x_error_handler_before_video();

// The main window's renderer (null without a window), whether its present waits for the vertical
// blank, and whether the window is off the screen (hidden or minimised).
SDL_Renderer* sdl_main_renderer();
bool sdl_main_vsync();
bool sdl_main_off_screen();

// The paint: the main window's picture texture, null before the first picture; what the paint holds
// goes before the renderer does.
SDL_Texture* sdl_main_texture();
void sdl_paint_release();
// Presents the main window at the refresh wait when its renderer has vsync; false without one, or
// while the window is not on the screen (nothing to wait for), so that the wait uses its timer.
bool sdl_flush_at_refresh();

// Game controllers: opened at start and as they are plugged in, closed as they go.
bool sdl_gamepads_start();
void sdl_gamepads_stop();
void sdl_gamepad_event(const SDL_Event& event);

// The controls window, while open: true when it took the event (its own events and its timer).
bool sdl_controls_open();
bool sdl_controls_handle_event(const SDL_Event& ev);
// Brings it to the front with the focus: the main window, which takes no input meanwhile, was
// focused or typed or clicked on.
void sdl_controls_take_focus();
// Sends its paint event once the waiting events are handled, when one was asked for.
void sdl_controls_paint_if_pending();
// Destroys it with the main window.
void sdl_controls_close_all();

// SIGTERM and SIGINT: set up at start, before any window; true once one came, after which the main
// loop ends, and no message box or chooser opens any more.
void sdl_signals_start();
bool sdl_quit_signalled();

// While a message box is up the main window takes no input: what reached it meanwhile is dropped once
// the box is gone, as a disabled window would have refused it. A close of the window stays.
void sdl_drop_main_input();
