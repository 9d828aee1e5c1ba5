// The preview of a state slot: a small copy of the saved game's picture in the top right corner of
// the window's picture, under the slot's lines of text.
#pragma once

#include <cstdint>

#include "present/compose.h"

constexpr int kOverlayLines = 3;

struct SlotOverlay {
    const uint32_t* pixels;  // the state's picture; null for none (an empty slot)
    int32_t width;
    int32_t height;
    int32_t stride;                    // in pixels
    const char* lines[kOverlayLines];  // null: no line
};

// The copy of the frame the overlay is drawn on, kept between paints and grown only when a larger
// frame comes.
struct OverlayBuffer {
    uint32_t* pixels;
    int64_t capacity;  // in pixels
};

// Where the overlay's parts go in a frame of that size, in frame pixels.
struct OverlayPlace {
    int32_t scale;  // frame pixels per font pixel
    int32_t box_x;
    int32_t box_y;
    int32_t box_w;
    int32_t box_h;
    int32_t thumb_x;  // the picture's copy; thumb_w 0 without one
    int32_t thumb_y;
    int32_t thumb_w;
    int32_t thumb_h;
};
OverlayPlace overlay_place(const SlotOverlay& overlay, int32_t frame_w, int32_t frame_h);

// The frame with the overlay drawn on a copy of it; the frame as it is when it has no pixels or no
// copy can be had. The copy stays valid until the next call.
ComposedFrame draw_slot_overlay(OverlayBuffer* buffer, const ComposedFrame& frame,
                                const SlotOverlay& overlay);
void overlay_free(OverlayBuffer* buffer);
