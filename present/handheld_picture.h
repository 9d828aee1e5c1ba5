// The handheld picture: the game inside a drawn handheld with touch keys in the colours of the table
// being played, the handheld message and the pause menu on top.
#pragma once

#include <cstdint>

#include "game/context.h"
#include "game/rom_icons.h"
#include "present/deflicker.h"
#include "present/handheld_layout.h"

struct HandheldSkin {
    uint32_t* output;    // kCanvasMax x kCanvasMax, the finished picture
    uint32_t* backdrop;  // the same size: everything that changes only with a new game frame
    Deflicker deflicker;
    const uint32_t* picture;  // the last de-flickered picture (stride = width), or null
    int32_t picture_w;
    int32_t picture_h;
    int32_t picture_serial;
    bool use_raw;
    int32_t lighten;  // 0 to 256, measured on the last picture
    int32_t darken;
    bool in_play;
    bool ball_live;
    int32_t table;
    bool needs_reset;  // a new game was opened: its first paint builds the backdrop afresh

    // The layout fields the backdrop was drawn for.
    bool backdrop_valid;
    int32_t cache_window_w;
    int32_t cache_window_h;
    int32_t cache_canvas_w;
    int32_t cache_canvas_h;
    int32_t cache_keys_bottom;
    int32_t cache_pic_x;
    int32_t cache_pic_y;
    int32_t cache_pic_w;
    int32_t cache_pic_h;
    int32_t cache_side_inset;
    int32_t cache_variant;
    bool cache_in_play_status;
    bool cache_keys_hidden;
    // Under look-ahead: the game's own picture last taken into the de-flicker history.
    int32_t real_serial;
    bool real_taken;
};

struct HandheldCanvas {
    const uint32_t* pixels;  // null: nothing to show
    int32_t width;
    int32_t height;
    int32_t stride;
};

// What the drawing reads besides the game: the layout and the view of the interface.
struct HandheldScene {
    HandheldLayout* layout;
    const MenuView* view;
    const RomIcons* icons;  // null: the drawn flipper
    bool controls;          // touch keys hidden in a game
    bool no_game_yet;
    // Look-ahead: the picture shown instead of the game's own, `ahead` pictures later than it; the
    // game's own alone enters the de-flicker history. 0: the game's own is shown.
    int32_t ahead;
    PictureView shown;
    int32_t shown_serial;
};

constexpr int kKeyThemes = 5;
struct KeyTheme {
    uint32_t rim;
    uint32_t interior;
    uint32_t fill;
    uint32_t shade;
    uint32_t pressed;
    bool label;
};
extern const KeyTheme kKeyThemeTable[kKeyThemes];

// Allocates whichever of the two canvases is missing, zeroed; false (and handheld mode shows the
// plain picture) while either is missing. The record itself starts zeroed.
bool skin_init(HandheldSkin* skin);
void skin_free(HandheldSkin* skin);

// After each frame step: a new picture is de-flickered and the backdrop rebuilt.
void handheld_frame(HandheldSkin* skin, GameContext* game, const HandheldScene* scene);
// Per paint: the finished canvas (or the plain game picture without canvases).
HandheldCanvas handheld_compose(HandheldSkin* skin, GameContext* game, const HandheldScene* scene);

// The fade amounts of a picture and the colour every drawing passes through.
void measure_fade(const uint32_t* pixels, int32_t w, int32_t h, int32_t stride, int32_t* lighten,
                  int32_t* darken);
uint32_t fade_colour(uint32_t colour, int32_t lighten, int32_t darken);
