// The handheld canvas's geometry: its scale and size, the game picture's place, the touch keys, the
// line between the game's touch area and the keys, and the hit tests on all of them.
#pragma once

#include <cstdint>

#include "game/context.h"

struct LayoutRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

// Touch keys, also the order of the glow values.
enum HandheldKey : int32_t {
    kKeyNone = -1,
    kKeyLeft = 0,
    kKeyRight = 1,
    kKeyDpad = 2,
    kKeyMenu = 3,
    kKeyStart = 4,
};
constexpr int kHandheldKeys = 5;

// D-pad directions, also its arm bits.
enum DpadDirection : int32_t {
    kDpadCentre = 0,
    kDpadRight = 1,
    kDpadLeft = 2,
    kDpadUp = 4,
    kDpadDown = 8,
};

struct HandheldLayout {
    int32_t window_w;
    int32_t window_h;
    float canvas_scale;
    int32_t canvas_w;
    int32_t canvas_h;
    int32_t usable_h;
    int32_t keys_bottom;
    int32_t pic_x;
    int32_t pic_y;
    int32_t pic_w;
    int32_t pic_h;
    int32_t side_inset;
    int32_t variant;
    int32_t touch_line;
    bool in_play_status;
    bool keys_hidden;
    LayoutRect left;
    LayoutRect right;
    LayoutRect dpad;
    LayoutRect menu_key;
    LayoutRect start_key;
    int32_t dpad_arm;     // width of a D-pad arm, odd
    int32_t dpad_height;  // drawn height: shorter without the lower arm

    // Inputs of the last computation.
    bool cache_valid;
    int32_t cache_pic_w;
    int32_t cache_pic_h;
    int32_t cache_variant;
    int32_t cache_window_w;
    int32_t cache_window_h;
    bool cache_in_play_status;
    bool cache_keys_hidden;
};

constexpr int kCanvasMax = 1024;
constexpr int kMenuRowsMax = 18;
constexpr int kAboutTextsMax = 4;

// What the handheld drawing and the menu hit tests read of the interface's state.
struct MenuView {
    int32_t key_theme;
    bool not_live;
    float highlight[kHandheldKeys];
    uint8_t key_lights;  // D-pad arms drawn pressed
    bool menu_open;
    int32_t row_count;
    int32_t marked_row;  // -1 none
    const char* title;
    const char* rows[kMenuRowsMax];
    int32_t about_count;
    const char* about_lines[kAboutTextsMax];
    const char* message;   // null: none
    int32_t message_line;  // the first of its wrapped lines the band shows: it pages through longer ones
};

struct KeyHit {
    int32_t key;        // HandheldKey
    int32_t direction;  // DpadDirection, for the D-pad
};

struct MenuRowHit {
    int32_t row;  // -1 none
    bool on_panel;
};

// The variant the game state calls for: 0 plain, 1 and 2 lower tables, 3 stage extension.
int32_t layout_variant(const GameStatus& status, const GameProfile* profile, int32_t picture_height);
// Stores a new client size (each at least 1), which forces the next computation.
void layout_set_window(HandheldLayout* l, int32_t w, int32_t h);
// Fills the layout for the stored window; returns at once when no input changed.
void layout_compute(HandheldLayout* l, int32_t pic_w, int32_t pic_h, int32_t variant, bool in_play_status,
                    bool keys_hidden);
KeyHit layout_key_at(const HandheldLayout* l, float px, float py);
LayoutRect layout_menu_panel(const HandheldLayout* l, const MenuView* view);
MenuRowHit layout_menu_row_at(const HandheldLayout* l, const MenuView* view, float px, float py);

// The key theme of a whole-table number: 2 for none.
int32_t theme_of_table(int32_t table);

// Raises the five glow values to what the buttons light and fades the others; returns the D-pad's lit
// arms.
uint8_t key_lights(uint8_t buttons, bool play_live, bool in_play_status, bool menu_open,
                   float highlight[kHandheldKeys]);

// One line of the wrapping rule: the line is [*line, *line_end), the rest starts at the result.
// Null when no text is left.
const char* wrap_line(const char* text, int32_t max_chars, const char** line, const char** line_end);
// Number of wrapped lines of text, at most max_lines.
int32_t wrapped_line_count(const char* text, int32_t max_chars, int32_t max_lines);

// The message band over the bottom of the game picture: two lines at a time of this many characters.
constexpr int32_t kMessageBandLines = 2;
int32_t message_band_chars(const HandheldLayout* l);
