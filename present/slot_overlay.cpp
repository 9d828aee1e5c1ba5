/*
 * Paints a box of text lines and a reduced picture near the top right corner of a copy of a frame,
 * leaving the frame itself untouched. overlay_place works out the scale and the rectangles from
 * sizes alone; draw_slot_overlay copies the frame into the caller's buffer, then paints box, text,
 * edge and picture, later parts covering earlier ones. The returned frame points into that buffer,
 * so the buffer must be kept until the frame has been used.
 */
#include "present/slot_overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "present/font5x7.h"

namespace {

constexpr uint32_t kBoxColour = 0x101010;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kEdgeColour = 0xC0C0C0;

// Does no clipping: callers must pass a rectangle that lies inside the pixels.
void fill(uint32_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    for (int32_t r = 0; r < h; r++) std::fill_n(pixels + static_cast<int64_t>(y + r) * stride + x, w, colour);
}

// The font at a whole scale, clipped to the box.
void draw_text(uint32_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t scale, int32_t right,
               const char* text) {
    const char* cursor = text;
    for (uint32_t c = font_next_char(&cursor); c != 0; c = font_next_char(&cursor)) {
        // A character that would cross the right edge ends the line, so none is drawn in part.
        if (x + 5 * scale > right) return;
        const uint8_t* glyph = font_glyph(c);
        for (int32_t r = 0; r < kFontRows; r++) {
            for (int32_t col = 0; col < 5; col++) {
                // Bit 4 of a glyph row is its leftmost column, bit 0 its rightmost.
                if (glyph[r] >> (4 - col) & 1)
                    fill(pixels, stride, x + col * scale, y + r * scale, scale, scale, kTextColour);
            }
        }
        x += kFontAdvance * scale;
    }
}

}  // namespace

OverlayPlace overlay_place(const SlotOverlay& o, int32_t frame_w, int32_t frame_h) {
    OverlayPlace p{};
    // Whole steps of 192 pixels: a frame 640 wide gives 3, and one under 384 stays at 1.
    p.scale = std::max(1, frame_w / 192);
    const int32_t s = p.scale;
    const int32_t margin = 2 * s;
    int32_t text_w = 0;
    int32_t lines = 0;
    for (const char* line : o.lines) {
        if (!line) continue;
        text_w = std::max(text_w, font_char_count(line) * kFontAdvance * s - s);
        lines++;
    }
    // Nine font pixels a line, less the gap of two after the last: 3 lines at scale 2 take 54 - 4
    // = 50.
    const int32_t text_h = lines > 0 ? lines * 9 * s - 2 * s : 0;
    if (o.pixels && o.width > 0 && o.height > 0) {
        p.thumb_w = std::max(frame_w / 4, 1);
        p.thumb_h = std::max(static_cast<int32_t>(static_cast<int64_t>(p.thumb_w) * o.height / o.width), 1);
    }
    p.box_w = std::min(std::max(text_w, p.thumb_w) + 2 * margin, frame_w);
    p.box_h = std::min(text_h + (p.thumb_w ? p.thumb_h + margin : 0) + 2 * margin, frame_h);
    p.box_x = std::max(frame_w - p.box_w - margin, 0);
    p.box_y = std::min(margin, std::max(frame_h - p.box_h, 0));
    p.thumb_x = p.box_x + (p.box_w - p.thumb_w) / 2;
    p.thumb_y = p.box_y + margin + (text_h ? text_h + margin : 0);
    // A frame too small for the picture shows the text alone.
    if (p.thumb_y + p.thumb_h > p.box_y + p.box_h || p.thumb_x + p.thumb_w > frame_w)
        p.thumb_w = p.thumb_h = 0;
    return p;
}

ComposedFrame draw_slot_overlay(OverlayBuffer* buffer, const ComposedFrame& frame, const SlotOverlay& o) {
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return frame;
    const int64_t need = static_cast<int64_t>(frame.width) * frame.height;
    if (need > buffer->capacity) {
        // If this fails the old block is still valid, so the buffer's fields change only after
        // success.
        uint32_t* grown = static_cast<uint32_t*>(std::realloc(buffer->pixels, static_cast<size_t>(need) * 4));
        if (!grown) return frame;
        buffer->pixels = grown;
        buffer->capacity = need;
    }
    uint32_t* out = buffer->pixels;
    const int32_t w = frame.width;
    for (int32_t y = 0; y < frame.height; y++) {
        // Copied by row because the source stride may differ from the width; the copy is packed.
        std::memcpy(out + static_cast<int64_t>(y) * w, frame.pixels + static_cast<int64_t>(y) * frame.stride,
                    static_cast<size_t>(w) * 4);
    }
    const OverlayPlace p = overlay_place(o, frame.width, frame.height);
    const int32_t s = p.scale;
    fill(out, w, p.box_x, p.box_y, p.box_w, p.box_h, kBoxColour);
    int32_t y = p.box_y + 2 * s;
    for (const char* line : o.lines) {
        if (!line) continue;
        // The box may have been cut to the frame's height, so lines that no longer fit are
        // dropped.
        if (y + kFontRows * s > p.box_y + p.box_h) break;
        draw_text(out, w, p.box_x + 2 * s, y, s, p.box_x + p.box_w, line);
        y += 9 * s;
    }
    // The edge is a filled rectangle one pixel larger on each side, cut at the frame, so it must
    // come before the picture.
    if (p.thumb_w > 0) {
        // Each copy pixel takes the picture pixel at its centre: a small picture, drawn once a paint.
        fill(out, w, p.thumb_x - 1 < 0 ? 0 : p.thumb_x - 1, p.thumb_y - 1 < 0 ? 0 : p.thumb_y - 1,
             std::min(p.thumb_w + 2, w - std::max(p.thumb_x - 1, 0)),
             std::min(p.thumb_h + 2, frame.height - std::max(p.thumb_y - 1, 0)), kEdgeColour);
        for (int32_t ty = 0; ty < p.thumb_h; ty++) {
            // Stays below the height: 144 rows shown in 72 take rows 1, 3, up to 143.
            const int64_t sy = (static_cast<int64_t>(ty) * 2 + 1) * o.height / (2 * p.thumb_h);
            const uint32_t* src = o.pixels + sy * o.stride;
            uint32_t* dst = out + static_cast<int64_t>(p.thumb_y + ty) * w + p.thumb_x;
            for (int32_t tx = 0; tx < p.thumb_w; tx++) {
                dst[tx] = src[(static_cast<int64_t>(tx) * 2 + 1) * o.width / (2 * p.thumb_w)];
            }
        }
    }
    ComposedFrame shown = frame;
    shown.pixels = out;
    shown.stride = w;
    return shown;
}

// Zero capacity makes the next draw allocate afresh.
void overlay_free(OverlayBuffer* buffer) {
    std::free(buffer->pixels);
    buffer->pixels = nullptr;
    buffer->capacity = 0;
}
