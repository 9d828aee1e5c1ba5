// The controls window's logic: the table it shows, the click-then-press editing of the bindings and
// its answers. The window only draws the plan made here and passes clicks and keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/app.h"
#include "platform/window.h"

constexpr int32_t kControlsPromptChars = 200;

// The open window's editing state.
struct ControlsState {
    int32_t scale;      // percent, taken when the window opens
    int32_t slot;       // the cell being captured: 0 to 7, or -1 for none
    int32_t column;     // kColumnKeys or kColumnPad
    uint32_t baseline;  // pad buttons not counted as new while the pad column is captured
    char prompt[kControlsPromptChars + 1];
};

// What a key asks of the window.
enum ControlsKeyResult : int32_t {
    kControlsKeyHandled = 0,
    kControlsKeyClose = 1,
};

// A length of k units at the scale (percent), integer division.
int32_t controls_units(int32_t scale, int32_t k);
void controls_client_size(int32_t scale, int32_t* w, int32_t* h);
// The Defaults and Close buttons for that client size.
void controls_buttons(int32_t scale, int32_t client_w, int32_t client_h, ControlsButton out[2]);

// A fresh window: no capture, no prompt.
void controls_reset(ControlsState* cs, int32_t scale);
void controls_cancel(ControlsState* cs);
// The table cell under a point: false without a row or a column.
bool controls_hit(const ControlsState* cs, int32_t x, int32_t y, int32_t* slot, int32_t* column);
// Whether a point is on the look-ahead entry (top right, beside the title): a click there cycles it.
bool controls_on_lookahead(const ControlsState* cs, int32_t x, int32_t y);
// The entry's text for the frames set.
void controls_lookahead_text(int32_t frames, char* out, size_t size);
// A mouse button at a client point. pad_state is the current PadBits or -1 without a gamepad.
void controls_mouse(ControlsState* cs, App* app, bool right, int32_t x, int32_t y, int32_t pad_state);
// A key pressed in the window (left and right modifiers apart).
ControlsKeyResult controls_key(ControlsState* cs, App* app, uint32_t virtual_key);
// The capture timer; true when a pad button was bound.
bool controls_pad_tick(ControlsState* cs, App* app, int32_t pad_state);
void controls_defaults(ControlsState* cs, App* app);
// What one cell shows: the bindings, or the request while it is captured.
void controls_cell_text(const ControlsState* cs, const App* app, int32_t slot, int32_t column, char* out,
                        size_t size);
void controls_plan(const ControlsState* cs, const App* app, int32_t client_w, int32_t client_h,
                   ControlsPlan* plan);
