// De-flicker: a pixel the game blinks every other frame is shown as the average of its two colours.
#pragma once

#include <cstdint>

constexpr int kDeflickerHistory = 5;

struct Deflicker {
    // history[0] is the previous frame, history[4] the frame five frames back.
    uint32_t* history[kDeflickerHistory];
    uint32_t* output;
    int32_t width;
    int32_t height;
    int64_t capacity;     // pixels per buffer
    int32_t frames_seen;  // 0 to 5, frames taken since the size last changed
};

// Per-channel floor average; the top byte stays 0.
inline uint32_t deflicker_average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F); }

// Takes one new game frame and returns the shown picture (stride = width), or null when its buffers
// cannot be had; then it holds nothing and the next call tries again. Call once per new frame.
const uint32_t* deflicker_apply(Deflicker* d, const uint32_t* pixels, int width, int height, int stride);
// Look-ahead: the history takes the game's own frames (deflicker_push) while the picture shown is
// `ahead` frames later than the newest of them (deflicker_peek, which keeps nothing of it). A blink
// then counts by the parity of the distance. Both return null as deflicker_apply does.
bool deflicker_push(Deflicker* d, const uint32_t* pixels, int width, int height, int stride);
const uint32_t* deflicker_peek(Deflicker* d, const uint32_t* pixels, int width, int height, int stride,
                               int ahead);
void deflicker_free(Deflicker* d);
