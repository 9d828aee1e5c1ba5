// Composition: which image the window shows, and where in the client area.
#pragma once

#include <cstdint>

#include "machine/ppu.h"
#include "present/deflicker.h"
#include "present/handheld_picture.h"
#include "present/screen_filter.h"

struct ComposedFrame {
    const uint32_t* pixels;  // null: nothing to show, the whole client area is black
    int32_t width;
    int32_t height;
    int32_t stride;  // in pixels
    int32_t dest_x;
    int32_t dest_y;
    int32_t dest_w;
    int32_t dest_h;
    uint8_t smooth_stretch;  // stretch with averaging instead of dropping pixels
};

// How a picture is brought to a size that is not a whole multiple of it.
enum ScalingMode : int32_t {
    kScalingSharp = 0,      // a whole-number scale where it keeps most of the fit, pixels dropped otherwise
    kScalingSmooth = 1,     // the fit, stretched with averaging
    kScalingCrispEven = 2,  // the fit: enlarged by the whole factor above it, then averaged down to it,
                            // so that every game pixel is as wide as the next and edges blur by one pixel
};

// Runs the screen filter's rows of one pass and returns the number of cells computed.
using FilterRowRunner = int64_t (*)(void* user, ScreenFilter* sf);

// What one paint composes: the game's picture and the settings that shape it.
struct ComposeInput {
    uint8_t has_game;
    PictureView picture;      // the game's picture
    uint32_t picture_serial;  // changes whenever a new frame is in the picture
    uint8_t smooth;           // ScalingMode
    uint8_t filter;  // FilterKind
    uint8_t colors;  // ColorMode
    uint8_t handheld;
    // Handheld view: the game, the skin and what the drawing reads.
    GameContext* game;
    HandheldSkin* skin;
    HandheldScene scene;
    // Look-ahead: picture is `ahead` pictures later than the game's own, which alone enters the
    // de-flicker history. 0: picture is the game's own.
    int32_t ahead;
    PictureView real_picture;
    uint32_t real_serial;
};

// Kept between paints. The frame's pixels point into these buffers (or into the game's picture) and
// stay valid until the next compose_frame.
struct PresentState {
    Deflicker deflicker;
    uint32_t deflicker_serial;
    const uint32_t* deflicker_result;  // deflicker.width x deflicker.height, or null
    ScreenFilter filter;               // shared by both views
    FilterRowRunner row_runner;        // null: the rows run on the calling thread
    void* row_runner_user;
    // Handheld view: the client size last handed to its layout.
    int32_t handheld_client_w;
    int32_t handheld_client_h;
    // Crisp-even scaling: the picture enlarged by a whole factor, kept while large enough.
    uint32_t* enlarged;
    int64_t enlarged_capacity;  // in pixels
    // Under look-ahead: the game's own picture last taken into the de-flicker history.
    uint32_t deflicker_real_serial;
    bool deflicker_real_taken;
};

ComposedFrame compose_frame(PresentState* ps, const ComposeInput* in, int client_width, int client_height);
// A new game starts its de-flicker afresh whatever its picture serial says.
void present_drop_deflicker(PresentState* ps);
// Row runner on the process-wide worker pool, for PresentState::row_runner (user is unused).
int64_t present_parallel_rows(void* user, ScreenFilter* sf);
void present_free(PresentState* ps);
