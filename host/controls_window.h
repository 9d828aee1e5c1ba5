// The controls window and the about box around the main window: opening, closing and the controls
// window's events, handed to its logic (controls.h).
#pragma once

#include "host/main_state.h"
#include "platform/window.h"

// The about box's text.
extern const char* const kAboutBoxText;

// Leaves full screen and opens the controls window, or raises it when open.
void open_controls_window(MainState* ms);
void close_controls_window(MainState* ms);
void controls_window_event(void* user, const WindowEvent* event);
void show_about_box(MainState* ms);
