// Colour modes and screen filters: each source pixel becomes a cell of f by f output pixels.
#pragma once

#include <cstdint>

enum FilterKind : int32_t { kFilterNone = 0, kFilterDots = 1, kFilterLcd = 2 };
enum ColorMode : int32_t { kColorsOriginal = 0, kColorsBlackWhite = 1, kColorsGreen = 2 };

constexpr int kFilterMaxFactor = 16;
constexpr int kFilterNeighbours = 9;  // neighbour v sits at column (v % 3) - 1, row (v / 3) - 1
constexpr int kFilterLevels = 32;     // brightness levels of the dots' weights
constexpr int kFilterReuseSlots = 2048;

struct ScreenFilter {
    int32_t filter;  // FilterKind and ColorMode the tables were built for
    int32_t colors;
    int32_t factor;  // f, always 1 for kFilterNone
    int32_t padded;  // d: f rounded up to a multiple of 4, the row length of a table cell
    int32_t width;   // source picture
    int32_t height;
    uint32_t* converted;  // width x height, after the colour mode
    uint32_t* previous;   // width x height, low 24 bits of the source as last seen
    uint8_t* dirty;       // width x height, 1 for a cell to render in this pass
    uint32_t* output;     // (width f) x (height f), stride width f
    float* weights;       // [9][32][f][d]: dots, by neighbour, brightness level, cell row, cell column
    float* masks;         // [3][f][d]: LCD, by channel (red, green, blue), cell row, cell column
    int64_t dirty_count;  // cells marked by the last filter_prepare
    // What the buffers have room for: they are kept while large enough, so that switching between
    // picture sizes or factors allocates nothing once the largest has been seen.
    int64_t cell_capacity;    // converted, previous and dirty, in cells
    int64_t output_capacity;  // in pixels
    int32_t table_factor;     // weights and masks, for factors up to this one
};

// The colour mode applied to one pixel; the result has the top byte 0.
uint32_t color_convert(uint32_t pixel, int colors);

// Brings the state up to this source picture. Returns false when the buffers cannot be had; then the
// state is emptied and rebuilt whole by the next call. A buffer is allocated only when it is too small.
bool filter_prepare(ScreenFilter* sf, const uint32_t* pixels, int width, int height, int stride, int filter,
                    int colors, int factor);
// Renders the dirty cells of source rows first to end - 1. Returns the number of cells computed, not
// counting those copied from an identical cell of the same call.
int64_t filter_rows(ScreenFilter* sf, int first, int end);
void filter_free(ScreenFilter* sf);

inline int filter_output_width(const ScreenFilter* sf) { return sf->width * sf->factor; }
inline int filter_output_height(const ScreenFilter* sf) { return sf->height * sf->factor; }
