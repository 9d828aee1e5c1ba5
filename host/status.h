// Status messages: short texts that tell what a key or menu entry did and vanish by themselves.
#pragma once

#include "host/app.h"

constexpr double kWindowMessageSeconds = 2.0;
constexpr double kHandheldMessageSeconds = 2.5;
extern const char* const kPauseText;

// Posts text (cut to 159 bytes) where the current mode shows it, replacing the message shown.
void show_status(App* app, const char* text);
// Clears the window message once now reaches its expiry; true when the window needs a repaint.
bool expire_status(App* app, double now);
// The text the window draws over the picture, or null: the pause text first, else a live message.
// Nothing in handheld mode, whose picture shows its messages itself.
const char* window_text(const App* app);
