// The handheld picture's small font: 5 by 7 glyphs on a 6-pixel advance, for the message, the menu
// and the D-pad's small label.
#pragma once

#include <cstdint>

constexpr int kFontAdvance = 6;
constexpr int kFontRows = 7;

// One character of UTF-8 text, decoded leniently; 0 at the end, where the cursor stays.
uint32_t font_next_char(const char** cursor);
// Characters in text, as the font draws them.
int32_t font_char_count(const char* text);
int32_t font_char_count(const char* begin, const char* end);
// The seven rows of the glyph for a code point (bit 4 the leftmost column), after folding accents
// and unknown characters.
const uint8_t* font_glyph(uint32_t code_point);

// A target for drawing: 0x00RRGGBB pixels, clipped to width by height.
struct Canvas {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
};

inline void canvas_put(const Canvas& c, int32_t x, int32_t y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < c.width && y < c.height)
        c.pixels[static_cast<int64_t>(y) * c.stride + x] = colour;
}

// Draws [begin, end) (end null: to the zero byte) with its top-left corner at (x, y).
void font_draw(const Canvas& c, int32_t x, int32_t y, const char* begin, const char* end, uint32_t colour);
// The same with a 1-pixel outline in outline colour drawn first.
void font_draw_outlined(const Canvas& c, int32_t x, int32_t y, const char* begin, const char* end,
                        uint32_t colour, uint32_t outline);
