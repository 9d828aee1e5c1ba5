// What the handheld picture draws around the game's picture that only the game's video memory
// knows: the stage's background continued above and below, and the colour of the game's backdrop.
#pragma once

#include <cstdint>

struct GameContext;
struct GameStatus;

// A canvas (stride = width) and where the game's picture lies on it.
struct BackdropCanvas {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t pic_x;
    int32_t pic_y;
    int32_t pic_w;
    int32_t pic_h;
};

// The stage's own background continued above and below the picture (pic, stride pic_stride), in the
// columns of one screen; false, with nothing drawn, when the stage has none or the screen is off.
bool draw_stage_extension(const BackdropCanvas& canvas, const uint32_t* pic, int32_t pic_stride,
                          const GameStatus& status, const GameContext* game);

// Colour 3 of background palette 0 as the video unit shows it; 0 while there is no palette.
uint32_t backdrop_colour(const GameContext* game);
