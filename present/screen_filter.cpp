#include "present/screen_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "present/present_alloc.h"

namespace {

// Game Boy green: four stops from darkest to lightest, channels red, green, blue in 0..1.
constexpr float kGreenStops[4][3] = {
    {0.0588f, 0.2196f, 0.0588f},
    {0.1882f, 0.3843f, 0.1882f},
    {0.5451f, 0.6745f, 0.0588f},
    {0.6078f, 0.7373f, 0.0588f},
};

uint32_t unit_to_byte(float channel) {
    const float c = std::min(std::max(channel, 0.0f), 1.0f);
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

// x in 0..255 rounded to the nearest integer, ties to even: adding 2^23 leaves no fraction bits, so
// the addition itself rounds in the default mode. Written this way it vectorises.
inline uint32_t round_channel(float x) {
    const float clamped = std::min(std::max(x * 255.0f, 0.0f), 255.0f);
    return static_cast<uint32_t>((clamped + 8388608.0f) - 8388608.0f);
}

inline float channel_unit(uint32_t pixel, int shift) {
    return static_cast<float>((pixel >> shift) & 0xFF) / 255.0f;
}

template <typename T>
bool take(T** slot, int64_t count) {
    *slot = static_cast<T*>(present_alloc(static_cast<size_t>(count) * sizeof(T)));
    return *slot != nullptr;
}

void build_tables(ScreenFilter* sf) {
    const int f = sf->factor;
    const int d = sf->padded;
    std::memset(sf->weights, 0, sizeof(float) * kFilterNeighbours * kFilterLevels * f * d);
    std::memset(sf->masks, 0, sizeof(float) * 3 * f * d);
    for (int i = 0; i < f; i++) {
        const double y = (i + 0.5) / f;
        for (int k = 0; k < f; k++) {
            const double x = (k + 0.5) / f;
            for (int v = 0; v < kFilterNeighbours; v++) {
                const double dx = v % 3 - 1;
                const double dy = v / 3 - 1;
                const double distance =
                    std::sqrt((x - 0.5 - dx) * (x - 0.5 - dx) + (y - 0.5 - dy) * (y - 0.5 - dy));
                const double gain = v == 4 ? 1.07 : 0.65;
                for (int m = 0; m < kFilterLevels; m++) {
                    // Brighter pixels fall off more slowly, so their dots grow.
                    const float spread = 1.05f - ((static_cast<float>(m) + 0.5f) / 32.0f) * 0.099999964f;
                    const double weight = std::exp(-2.4 * distance * spread) * gain;
                    sf->weights[((v * kFilterLevels + m) * f + i) * d + k] = static_cast<float>(weight);
                }
            }

            const double ex = std::min(x, 1.0 - x);
            const double ey = std::min(y, 1.0 - y);
            const double g = std::max(1.5 / f, 0.1);
            const double a = std::min(ex / g, 1.0);
            const double b = std::min(ey / g, 1.0);
            // Smooth darkening toward the cell's edges: 0.5 on the edge, 1 inside.
            const double edge = 0.5 * (3.0 - 2.0 * a) * a * a * (3.0 - 2.0 * b) * b * b + 0.5;
            for (int c = 0; c < 3; c++) {
                double mask = 0.75 * edge * 1.4;
                if (sf->colors == kColorsOriginal) {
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
    const int rows[3] = {y > 0 ? y - 1 : 0, y, y + 1 < sf->height ? y + 1 : y};
    const int cols[3] = {x > 0 ? x - 1 : 0, x, x + 1 < w ? x + 1 : x};
    for (int r = 0; r < 3; r++) {
        const uint32_t* row = sf->converted + static_cast<int64_t>(rows[r]) * w;
        for (int c = 0; c < 3; c++) out[r * 3 + c] = row[cols[c]];
    }
}

inline uint32_t hash_values(const uint32_t* values, int count) {
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < count; i++) h = (h ^ values[i]) * 0x9E3779B1u;
    return h;
}

template <int D>
void render_dots(const ScreenFilter* sf, const uint32_t values[kFilterNeighbours], uint32_t* out,
                 int stride) {
    const int f = sf->factor;
    float red[kFilterNeighbours], green[kFilterNeighbours], blue[kFilterNeighbours];
    const float* tables[kFilterNeighbours];
    for (int v = 0; v < kFilterNeighbours; v++) {
        red[v] = channel_unit(values[v], 16);
        green[v] = channel_unit(values[v], 8);
        blue[v] = channel_unit(values[v], 0);
        int level = static_cast<int>((red[v] * 0.3f + green[v] * 0.59f + blue[v] * 0.11f) * 32.0f);
        level = std::min(std::max(level, 0), kFilterLevels - 1);
        tables[v] = sf->weights + static_cast<int64_t>(v * kFilterLevels + level) * f * D;
    }
    for (int i = 0; i < f; i++) {
        float sr[D] = {}, sg[D] = {}, sb[D] = {};
        for (int v = 0; v < kFilterNeighbours; v++) {
            const float* w = tables[v] + i * D;
            for (int k = 0; k < D; k++) {
                sr[k] += red[v] * w[k];
                sg[k] += green[v] * w[k];
                sb[k] += blue[v] * w[k];
            }
        }
        uint32_t packed[D];
        for (int k = 0; k < D; k++) {
            packed[k] = round_channel(sr[k]) << 16 | round_channel(sg[k]) << 8 | round_channel(sb[k]);
        }
        std::memcpy(out + static_cast<int64_t>(i) * stride, packed, sizeof(uint32_t) * f);
    }
}

template <int D>
void render_lcd(const ScreenFilter* sf, uint32_t value, uint32_t* out, int stride) {
    const int f = sf->factor;
    const float r = channel_unit(value, 16);
    const float g = channel_unit(value, 8);
    const float b = channel_unit(value, 0);
    const float* mr = sf->masks;
    const float* mg = sf->masks + f * D;
    const float* mb = sf->masks + 2 * f * D;
    for (int i = 0; i < f; i++) {
        uint32_t packed[D];
        for (int k = 0; k < D; k++) {
            const int at = i * D + k;
            packed[k] =
                round_channel(r * mr[at]) << 16 | round_channel(g * mg[at]) << 8 | round_channel(b * mb[at]);
        }
        std::memcpy(out + static_cast<int64_t>(i) * stride, packed, sizeof(uint32_t) * f);
    }
}

template <int D>
int64_t render_band(ScreenFilter* sf, int first, int end) {
    const int w = sf->width;
    const int f = sf->factor;
    const int stride = w * f;
    const bool lcd = sf->filter == kFilterLcd;
    // Each call keeps its own table, so it only copies blocks it rendered itself.
    int32_t reuse[kFilterReuseSlots];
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
                values[4] = sf->converted[cell];
                key = hash_values(values + 4, 1);
            } else {
                gather(sf, x, y, values);
                key = hash_values(values, kFilterNeighbours);
            }
            const int slot = static_cast<int>((key >> 20) & (kFilterReuseSlots - 1));
            const int32_t earlier = reuse[slot];
            if (earlier >= 0) {
                const int ex = earlier % w;
                const int ey = earlier / w;
                if (lcd) {
                    same = sf->converted[earlier] == values[4];
                } else {
                    uint32_t seen[kFilterNeighbours];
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
                    continue;
                }
            }
            reuse[slot] = cell;
            if (lcd) {
                render_lcd<D>(sf, values[4], out, stride);
            } else {
                render_dots<D>(sf, values, out, stride);
            }
            computed++;
        }
    }
    return computed;
}

}  // namespace

uint32_t color_convert(uint32_t pixel, int colors) {
    if (colors != kColorsBlackWhite && colors != kColorsGreen) return pixel & 0xFFFFFF;
    const float r = static_cast<float>((pixel >> 16) & 0xFF);
    const float g = static_cast<float>((pixel >> 8) & 0xFF);
    const float b = static_cast<float>(pixel & 0xFF);
    const float luma = g / 255.0f * 0.587f + r / 255.0f * 0.299f + b / 255.0f * 0.114f;
    float out[3] = {luma, luma, luma};
    if (colors == kColorsGreen) {
        const float y3 = 3.0f * luma;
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
    if (!pixels || width <= 0 || height <= 0 || stride < width || !known) {
        filter_free(sf);
        return false;
    }
    const int f = filter == kFilterNone ? 1 : std::min(std::max(factor, 1), kFilterMaxFactor);
    const int d = (f + 3) & ~3;
    const int64_t cells = static_cast<int64_t>(width) * height;

    bool fresh = false;
    if (width != sf->width || height != sf->height || f != sf->factor || !sf->output) {
        filter_free(sf);
        const bool ok = take(&sf->converted, cells) && take(&sf->previous, cells) &&
                        take(&sf->output, cells * f * f) && take(&sf->dirty, cells) &&
                        take(&sf->weights, int64_t{kFilterNeighbours} * kFilterLevels * f * d) &&
                        take(&sf->masks, int64_t{3} * f * d);
        if (!ok) {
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
                    marked += mark[nx] ^ 1;
                    mark[nx] = 1;
                }
            }
        }
    }
    sf->dirty_count = marked;
    return true;
}

int64_t filter_rows(ScreenFilter* sf, int first, int end) {
    if (!sf->output) return 0;
    first = std::max(first, 0);
    end = std::min(end, sf->height);
    if (first >= end) return 0;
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
    switch (sf->padded) {
    case 4: return render_band<4>(sf, first, end);
    case 8: return render_band<8>(sf, first, end);
    case 12: return render_band<12>(sf, first, end);
    default: return render_band<16>(sf, first, end);
    }
}
