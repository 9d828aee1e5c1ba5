/*
 * Enlarges a picture so that each source pixel becomes an f by f block, drawn as a soft dot, as an
 * LCD cell or, unfiltered, copied at factor 1. filter_prepare must finish first: it sizes the
 * buffers, builds the weight and mask tables, converts the colours and marks the changed cells as
 * dirty. filter_rows then draws the marked cells of a row range, reading that shared state and
 * writing only the output of its own rows. It leaves the marks set and the next filter_prepare
 * replaces them, so all rows have to be drawn in between or changed cells keep their old look.
 */
#include "present/screen_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "present/present_alloc.h"

namespace {

// Game Boy green: four stops from darkest to lightest, channels red, green, blue in 0..1.
constexpr float kGreenStops[4][3] = {
    {0.0588f, 0.2196f, 0.0588f},
    {0.1882f, 0.3843f, 0.1882f},
    {0.5451f, 0.6745f, 0.0588f},
    {0.6078f, 0.7373f, 0.0588f},
};

// The clamp comes before the cast because converting a negative float to unsigned is undefined.
// Halves round up here: 0.5 becomes 127.5 + 0.5 = 128.
uint32_t unit_to_byte(float channel) {
    const float c = std::min(std::max(channel, 0.0f), 1.0f);
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

// Four sub-pixels at a time: channels in 0..1 become bytes, rounded to nearest with ties to even,
// and are packed as red << 16 | green << 8 | blue.
#if defined(__SSE2__)
struct Quad {
    __m128 v;
};
inline Quad quad_zero() { return {_mm_setzero_ps()}; }
inline Quad quad_scale(float a, const float* p) { return {_mm_mul_ps(_mm_set1_ps(a), _mm_loadu_ps(p))}; }
inline Quad quad_add(Quad a, Quad b) { return {_mm_add_ps(a.v, b.v)}; }
inline __m128i quad_bytes(Quad q) {
    const __m128 scaled = _mm_mul_ps(q.v, _mm_set1_ps(255.0f));
    // Nine overlapping dots can add up to more than 1. Without the clamp a channel would exceed 8
    // bits and spill into its neighbour when quad_pack combines them.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvtps_epi32(clamped);  // the default rounding mode: nearest, ties to even
}
// Always writes four whole pixels, so out needs room up to the next multiple of four.
inline void quad_pack(Quad r, Quad g, Quad b, uint32_t* out) {
    const __m128i packed = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(quad_bytes(r), 16), _mm_slli_epi32(quad_bytes(g), 8)), quad_bytes(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}
#else
struct Quad {
    float v[4];
};
inline Quad quad_zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline Quad quad_scale(float a, const float* p) { return {{a * p[0], a * p[1], a * p[2], a * p[3]}}; }
inline Quad quad_add(Quad a, Quad b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
// Has to round as the SSE2 branch does: 2.5 becomes 2 and 3.5 becomes 4. Compiler options that let
// float sums be regrouped would cancel the addition against the subtraction and lose the rounding.
inline uint32_t channel_byte(float x) {
    const float clamped = std::min(std::max(x * 255.0f, 0.0f), 255.0f);
    // Adding 2^23 leaves no fraction bits, so the addition rounds in the default mode.
    return static_cast<uint32_t>(static_cast<int32_t>((clamped + 8388608.0f) - 8388608.0f));
}
inline void quad_pack(Quad r, Quad g, Quad b, uint32_t* out) {
    for (int k = 0; k < 4; k++)
        out[k] = channel_byte(r.v[k]) << 16 | channel_byte(g.v[k]) << 8 | channel_byte(b.v[k]);
}
#endif

inline float channel_unit(uint32_t pixel, int shift) {
    return static_cast<float>((pixel >> shift) & 0xFF) / 255.0f;
}

// Replaces the buffer without keeping its contents. The old block goes first, so the two never
// occupy memory together; on failure the slot holds null.
template <typename T>
bool take(T** slot, int64_t count) {
    present_release(*slot);
    *slot = static_cast<T*>(present_alloc(static_cast<size_t>(count) * sizeof(T)));
    return *slot != nullptr;
}

// Grows the buffers that are too small for W x H cells at factor f; false when one cannot be had.
// Large blocks freed and allocated again at each size change fragment the heap (a freed block above
// the mmap threshold raises it), so a buffer that is large enough stays.
bool reserve_buffers(ScreenFilter* sf, int64_t cells, int f) {
    if (cells > sf->cell_capacity) {
        // Zeroed until all three buffers exist, so a failure halfway never leaves a capacity that
        // promises memory which is not there.
        sf->cell_capacity = 0;
        if (!take(&sf->converted, cells) || !take(&sf->previous, cells) || !take(&sf->dirty, cells)) {
            return false;
        }
        sf->cell_capacity = cells;
    }
    // Each cell takes f by f output pixels: 160 x 144 cells at factor 4 need 23040 * 16 = 368640.
    const int64_t pixels = cells * f * f;
    if (pixels > sf->output_capacity) {
        sf->output_capacity = 0;
        if (!take(&sf->output, pixels)) return false;
        sf->output_capacity = pixels;
    }
    if (f > sf->table_factor) {
        // Table rows are padded to a multiple of four floats for the four-wide loops: factor 5
        // gives 8, factor 8 stays 8. A smaller factor later uses only the front of these tables,
        // with its own shorter rows.
        const int64_t d = (f + 3) & ~3;
        sf->table_factor = 0;
        if (!take(&sf->weights, int64_t{kFilterNeighbours} * kFilterLevels * f * d) ||
            !take(&sf->masks, int64_t{3} * f * d)) {
            return false;
        }
        sf->table_factor = f;
    }
    return true;
}

// Precomputes what each sub-pixel position contributes, so that drawing needs only multiplications
// and sums. The weights depend on the factor alone, the masks also on the colour mode; factor,
// padded and colors must therefore be set before the call.
void build_tables(ScreenFilter* sf) {
    const int f = sf->factor;
    const int d = sf->padded;
    // The loops below fill only f of the d columns. The drawing loops also read the padding, which
    // must hold defined values even though its results are dropped.
    std::memset(sf->weights, 0, sizeof(float) * kFilterNeighbours * kFilterLevels * f * d);
    std::memset(sf->masks, 0, sizeof(float) * 3 * f * d);
    for (int i = 0; i < f; i++) {
        // Positions are sub-pixel centres within the cell: at factor 4 they are 0.125, 0.375,
        // 0.625 and 0.875.
        const double y = (i + 0.5) / f;
        for (int k = 0; k < f; k++) {
            const double x = (k + 0.5) / f;
            for (int v = 0; v < kFilterNeighbours; v++) {
                // Neighbours are numbered row by row, so 4 is the cell itself and 5 the one to its
                // right (dx 1, dy 0). gather must fill its array in the same order.
                const double dx = v % 3 - 1;
                const double dy = v / 3 - 1;
                // Squared: with the plain distance the sums fall below 1 between the dots from a factor
                // of 2 up, and a white area turns into a grey grid.
                const double squared_distance =
                    (x - 0.5 - dx) * (x - 0.5 - dx) + (y - 0.5 - dy) * (y - 0.5 - dy);
                const double gain = v == 4 ? 1.07 : 0.65;
                for (int m = 0; m < kFilterLevels; m++) {
                    // Brighter pixels fall off more slowly, so their dots grow.
                    const float spread = 1.05f - ((static_cast<float>(m) + 0.5f) / 32.0f) * 0.099999964f;
                    // For a neighbour at squared distance 1, level 0 gives a weight of about
                    // 0.0525 and level 16 about 0.0592.
                    const double weight = std::exp(-2.4 * squared_distance * spread) * gain;
                    sf->weights[((v * kFilterLevels + m) * f + i) * d + k] = static_cast<float>(weight);
                }
            }

            const double ex = std::min(x, 1.0 - x);
            const double ey = std::min(y, 1.0 - y);
            // The darkened border is 1.5 sub-pixels wide, but at least a tenth of the cell. At
            // factor 4 it is 0.375: the outermost column has a = 0.125 / 0.375 = 1/3, and the next
            // one already reaches 1.
            const double g = std::max(1.5 / f, 0.1);
            const double a = std::min(ex / g, 1.0);
            const double b = std::min(ey / g, 1.0);
            // Smooth darkening toward the cell's edges: 0.5 on the edge, 1 inside.
            const double edge = 0.5 * (3.0 - 2.0 * a) * a * a * (3.0 - 2.0 * b) * b * b + 0.5;
            for (int c = 0; c < 3; c++) {
                // Without stripes the three channels share one mask. It reaches 0.75 * 1.4 = 1.05
                // inside the cell, so full white still arrives at 255 there after the clamp.
                double mask = 0.75 * edge * 1.4;
                if (sf->colors == kColorsOriginal) {
                    // The stripes peak at 1/6, 1/2 and 5/6 of the width, for red, green and blue.
                    // The cosine swings the factor between 0.5 and 1 around the same 0.75 as the
                    // plain mask.
                    const double centre = (2 * c + 1) / 6.0;
                    mask = (std::cos((x - centre) * 2.0 * std::numbers::pi) * 0.25 + 0.75) * edge * 1.4;
                }
                sf->masks[(c * f + i) * d + k] = static_cast<float>(mask);
            }
        }
    }
}

// The nine neighbours of cell (x, y), coordinates clamped to the picture.
inline void gather(const ScreenFilter* sf, int x, int y, uint32_t out[kFilterNeighbours]) {
    const int w = sf->width;
    // Clamping repeats the border pixels: for cell (0, 0) both rows and cols are 0, 0, 1, so the
    // cell itself appears four times among the nine.
    const int rows[3] = {y > 0 ? y - 1 : 0, y, y + 1 < sf->height ? y + 1 : y};
    const int cols[3] = {x > 0 ? x - 1 : 0, x, x + 1 < w ? x + 1 : x};
    for (int r = 0; r < 3; r++) {
        const uint32_t* row = sf->converted + static_cast<int64_t>(rows[r]) * w;
        for (int c = 0; c < 3; c++) out[r * 3 + c] = row[cols[c]];
    }
}

// Only chooses a reuse slot. render_band compares the real values afterwards, so a collision costs
// a fresh rendering and never a wrong block.
inline uint32_t hash_values(const uint32_t* values, int count) {
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < count; i++) h = (h ^ values[i]) * 0x9E3779B1u;
    return h;
}

// F is the factor, D its padded width; both fixed so that the loops unroll and the copies inline.
template <int F, int D = (F + 3) & ~3>
void render_dots(const ScreenFilter* sf, const uint32_t values[kFilterNeighbours], uint32_t* out,
                 int stride) {
    constexpr int f = F;
    float red[kFilterNeighbours], green[kFilterNeighbours], blue[kFilterNeighbours];
    const float* tables[kFilterNeighbours];
    for (int v = 0; v < kFilterNeighbours; v++) {
        red[v] = channel_unit(values[v], 16);
        green[v] = channel_unit(values[v], 8);
        blue[v] = channel_unit(values[v], 0);
        // Each neighbour's own brightness picks its table, because it is that neighbour's dot
        // which spreads into this cell. A grey of 128 gives 0.502 * 32 = 16.06, level 16; white
        // comes to about 32, and the clamp keeps the index inside the table.
        int level = static_cast<int>((red[v] * 0.3f + green[v] * 0.59f + blue[v] * 0.11f) * 32.0f);
        level = std::min(std::max(level, 0), kFilterLevels - 1);
        tables[v] = sf->weights + static_cast<int64_t>(v * kFilterLevels + level) * f * D;
    }
    for (int i = 0; i < f; i++) {
        // A row is built here at the padded width and only f pixels are copied out. At factor 5
        // the quads write 8 pixels, and the last three would otherwise land in the next cell or
        // beyond the buffer.
        uint32_t packed[D];
        for (int k = 0; k < D; k += 4) {
            Quad sr = quad_zero(), sg = quad_zero(), sb = quad_zero();
            for (int v = 0; v < kFilterNeighbours; v++) {
                const float* w = tables[v] + i * D + k;
                sr = quad_add(sr, quad_scale(red[v], w));
                sg = quad_add(sg, quad_scale(green[v], w));
                sb = quad_add(sb, quad_scale(blue[v], w));
            }
            quad_pack(sr, sg, sb, packed + k);
        }
        std::memcpy(out + static_cast<int64_t>(i) * stride, packed, sizeof(uint32_t) * f);
    }
}

// Multiplies the cell's own colour by the three channel masks, which lie one after another, f * D
// floats each. No neighbour enters, so one pixel value fully determines the block.
template <int F, int D = (F + 3) & ~3>
void render_lcd(const ScreenFilter* sf, uint32_t value, uint32_t* out, int stride) {
    constexpr int f = F;
    const float r = channel_unit(value, 16);
    const float g = channel_unit(value, 8);
    const float b = channel_unit(value, 0);
    const float* mr = sf->masks;
    const float* mg = sf->masks + f * D;
    const float* mb = sf->masks + 2 * f * D;
    for (int i = 0; i < f; i++) {
        uint32_t packed[D];
        for (int k = 0; k < D; k += 4) {
            const int at = i * D + k;
            quad_pack(quad_scale(r, mr + at), quad_scale(g, mg + at), quad_scale(b, mb + at), packed + k);
        }
        std::memcpy(out + static_cast<int64_t>(i) * stride, packed, sizeof(uint32_t) * f);
    }
}

// Draws the dirty cells of rows first to end - 1 and returns how many were really rendered; blocks
// copied from an equal cell are not counted.
template <int F>
int64_t render_band(ScreenFilter* sf, int first, int end) {
    const int w = sf->width;
    constexpr int f = F;
    const int stride = w * f;
    const bool lcd = sf->filter == kFilterLcd;
    // Each call keeps its own table, so it only copies blocks it rendered itself.
    int32_t reuse[kFilterReuseSlots];
    // Minus one marks an empty slot, since 0 is a valid cell index.
    std::fill(reuse, reuse + kFilterReuseSlots, -1);
    int64_t computed = 0;
    for (int y = first; y < end; y++) {
        const uint8_t* dirty = sf->dirty + static_cast<int64_t>(y) * w;
        for (int x = 0; x < w; x++) {
            if (!dirty[x]) continue;
            const int32_t cell = y * w + x;
            uint32_t* out = sf->output + static_cast<int64_t>(y) * f * stride + static_cast<int64_t>(x) * f;
            uint32_t values[kFilterNeighbours];
            bool same = false;
            uint32_t key;
            if (lcd) {
                // Only the middle entry is set for the LCD look; the other eight stay
                // uninitialised and must not be read on this path.
                values[4] = sf->converted[cell];
                key = hash_values(values + 4, 1);
            } else {
                gather(sf, x, y, values);
                key = hash_values(values, kFilterNeighbours);
            }
            // Uses the top 12 bits of the hash, where the multiplications have mixed best. The
            // mask works as a remainder only while kFilterReuseSlots is a power of two.
            const int slot = static_cast<int>((key >> 20) & (kFilterReuseSlots - 1));
            const int32_t earlier = reuse[slot];
            if (earlier >= 0) {
                const int ex = earlier % w;
                const int ey = earlier / w;
                if (lcd) {
                    same = sf->converted[earlier] == values[4];
                } else {
                    uint32_t seen[kFilterNeighbours];
                    // The slot stores just a cell index. The neighbourhood can be gathered again
                    // because converted does not change while rows are drawn.
                    gather(sf, ex, ey, seen);
                    same = std::memcmp(seen, values, sizeof(seen)) == 0;
                }
                if (same) {
                    const uint32_t* from =
                        sf->output + static_cast<int64_t>(ey) * f * stride + static_cast<int64_t>(ex) * f;
                    for (int i = 0; i < f; i++) {
                        std::memcpy(out + static_cast<int64_t>(i) * stride,
                                    from + static_cast<int64_t>(i) * stride, sizeof(uint32_t) * f);
                    }
                    // The slot keeps pointing at the earlier cell, whose block is equally good for
                    // later copies.
                    continue;
                }
            }
            // The newest cell takes over the slot on a collision. Its block is complete before the
            // next cell can look it up.
            reuse[slot] = cell;
            if (lcd) {
                render_lcd<F>(sf, values[4], out, stride);
            } else {
                render_dots<F>(sf, values, out, stride);
            }
            computed++;
        }
    }
    return computed;
}

}  // namespace

// Any mode other than the two monochrome ones passes the colour through, without its top byte.
uint32_t color_convert(uint32_t pixel, int colors) {
    if (colors != kColorsBlackWhite && colors != kColorsGreen) return pixel & 0xFFFFFF;
    const float r = static_cast<float>((pixel >> 16) & 0xFF);
    const float g = static_cast<float>((pixel >> 8) & 0xFF);
    const float b = static_cast<float>(pixel & 0xFF);
    const float luma = g / 255.0f * 0.587f + r / 255.0f * 0.299f + b / 255.0f * 0.114f;
    float out[3] = {luma, luma, luma};
    if (colors == kColorsGreen) {
        const float y3 = 3.0f * luma;
        // The brightness range is split into three spans between the four stops. A luma of 0.5
        // gives y3 = 1.5, so t = 1 and the result lies halfway between stops 1 and 2, with red
        // about 0.367 or byte 93. Stopping t at 2 lets full white end on the last stop instead of
        // reading past it.
        const int t = y3 < 1.0f ? 0 : (y3 < 2.0f ? 1 : 2);
        for (int c = 0; c < 3; c++) {
            const float from = kGreenStops[t][c];
            out[c] = from + (kGreenStops[t + 1][c] - from) * (y3 - static_cast<float>(t));
        }
    }
    return unit_to_byte(out[0]) << 16 | unit_to_byte(out[1]) << 8 | unit_to_byte(out[2]);
}

void filter_free(ScreenFilter* sf) {
    present_release(sf->converted);
    present_release(sf->previous);
    present_release(sf->dirty);
    present_release(sf->output);
    present_release(sf->weights);
    present_release(sf->masks);
    *sf = ScreenFilter{};
}

bool filter_prepare(ScreenFilter* sf, const uint32_t* pixels, int width, int height, int stride, int filter,
                    int colors, int factor) {
    const bool known =
        filter >= kFilterNone && filter <= kFilterLcd && colors >= kColorsOriginal && colors <= kColorsGreen;
    // Unusable input also drops the buffers, so a filter_rows call after the failure draws nothing
    // and returns 0.
    if (!pixels || width <= 0 || height <= 0 || stride < width || !known) {
        filter_free(sf);
        return false;
    }
    // Unfiltered output is always 1:1, whatever factor was asked for. The lower bound of 1 also
    // keeps the index into kBands from going negative.
    const int f = filter == kFilterNone ? 1 : std::min(std::max(factor, 1), kFilterMaxFactor);
    const int d = (f + 3) & ~3;
    const int64_t cells = static_cast<int64_t>(width) * height;

    bool fresh = false;
    // Every buffer's layout follows from these three sizes, so a change in one makes the old
    // contents meaningless, even where the memory itself is kept.
    if (width != sf->width || height != sf->height || f != sf->factor || !sf->output) {
        if (!reserve_buffers(sf, cells, f)) {
            filter_free(sf);
            return false;
        }
        sf->width = width;
        sf->height = height;
        sf->factor = f;
        sf->padded = d;
        fresh = true;
    }

    if (fresh || filter != sf->filter || colors != sf->colors) {
        sf->filter = filter;
        sf->colors = colors;
        // Has to follow the assignments above, since it reads the new factor, padded width and
        // colour mode from the record.
        build_tables(sf);
        for (int y = 0; y < height; y++) {
            const uint32_t* row = pixels + static_cast<int64_t>(y) * stride;
            const int64_t base = static_cast<int64_t>(y) * width;
            for (int x = 0; x < width; x++) {
                sf->previous[base + x] = row[x] & 0xFFFFFF;
                sf->converted[base + x] = color_convert(row[x], colors);
            }
        }
        std::memset(sf->dirty, 1, static_cast<size_t>(cells));
        sf->dirty_count = cells;
        return true;
    }

    std::memset(sf->dirty, 0, static_cast<size_t>(cells));
    int64_t marked = 0;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = pixels + static_cast<int64_t>(y) * stride;
        const int64_t base = static_cast<int64_t>(y) * width;
        for (int x = 0; x < width; x++) {
            // The top byte is ignored, so a pixel that differs only there does not count as
            // changed.
            const uint32_t p = row[x] & 0xFFFFFF;
            if (p == sf->previous[base + x]) continue;
            sf->previous[base + x] = p;
            sf->converted[base + x] = color_convert(p, colors);
            // A cell's look depends on its 3 by 3 neighbourhood, so all nine cells change.
            const int y0 = y > 0 ? y - 1 : 0;
            const int y1 = y + 1 < height ? y + 1 : y;
            const int x0 = x > 0 ? x - 1 : 0;
            const int x1 = x + 1 < width ? x + 1 : x;
            for (int ny = y0; ny <= y1; ny++) {
                uint8_t* mark = sf->dirty + static_cast<int64_t>(ny) * width;
                for (int nx = x0; nx <= x1; nx++) {
                    // Adds 1 only when a mark goes from 0 to 1. Two changed pixels side by side
                    // away from the border mark 9 + 3 = 12 cells, not 18.
                    marked += mark[nx] ^ 1;
                    mark[nx] = 1;
                }
            }
        }
    }
    sf->dirty_count = marked;
    return true;
}

// Bounds outside the picture are clamped, and an empty range returns 0. Splitting the rows into
// more calls can raise the returned count, as each call starts with an empty reuse table, but the
// picture stays the same.
int64_t filter_rows(ScreenFilter* sf, int first, int end) {
    if (!sf->output) return 0;
    first = std::max(first, 0);
    end = std::min(end, sf->height);
    if (first >= end) return 0;
    // At factor 1 a cell and its output pixel share one index, so a plain copy is enough.
    if (sf->filter == kFilterNone) {
        int64_t computed = 0;
        for (int64_t i = static_cast<int64_t>(first) * sf->width; i < static_cast<int64_t>(end) * sf->width;
             i++) {
            if (!sf->dirty[i]) continue;
            sf->output[i] = sf->converted[i];
            computed++;
        }
        return computed;
    }
    using BandFn = int64_t (*)(ScreenFilter*, int, int);
    // Maps the run-time factor to the version of render_band compiled for it; entry 0 is factor 1.
    static constexpr BandFn kBands[kFilterMaxFactor] = {
        render_band<1>,  render_band<2>,  render_band<3>,  render_band<4>,  render_band<5>,  render_band<6>,
        render_band<7>,  render_band<8>,  render_band<9>,  render_band<10>, render_band<11>, render_band<12>,
        render_band<13>, render_band<14>, render_band<15>, render_band<16>,
    };
    return kBands[sf->factor - 1](sf, first, end);
}
