// Line rendering through the line routes: background, window and sprites in colour mode, the
// converted colour tables and the palette latch.
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#define CORVANE_PPU_X86 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define CORVANE_PPU_SSE2 1
#endif

#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/ppu_tiles.h"

namespace {

uint8_t g_intensity[32];
// Byte k holds one bit of a tile-data byte: bit 7-k (normal) or bit k (flipped).
// Both tables side by side, so that the flip attribute bit can offset into them, then
// both again shifted left by one, for the high bytes.
uint64_t g_expand_both[1024];
uint64_t* const g_expand = g_expand_both;
uint64_t* const g_expand_flip = g_expand_both + 256;
bool g_have_ssse3 = false;
bool g_tables_built = false;

constexpr int kGuard = 8;
constexpr int kMaxWidth = 256;
constexpr int kMaxHeight = 320;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

bool cpu_has_ssse3() {
#ifdef CORVANE_PPU_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c >> 9) & 1u;
#else
    return false;
#endif
}

// Inline, where a library compare is a call several times a line.
inline bool same_64_bytes(const uint8_t* a, const uint8_t* b) {
#ifdef CORVANE_PPU_SSE2
    __m128i differ = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        differ =
            _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    uint64_t differ = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    return differ == 0;
#endif
}

// The 32 host colours of one (set, kind) pair, converted again only when the raw bytes changed.
const uint32_t* palette_colors(Machine* m, int set, int kind) {
    const int slot = set * 2 + kind;
    PaletteTable& table = m->palette_tables[slot];
    const VideoSet& vs = m->s.sets[set];
    const uint8_t* raw =
        m->palette_latch_on ? m->palette_latch + slot * 64 : (kind ? vs.obj_palette : vs.bg_palette);
    if (table.valid && same_64_bytes(table.raw, raw)) return table.colors;
    std::memcpy(table.raw, raw, 64);
    for (int i = 0; i < 32; i++) {
        const unsigned c = raw[2 * i] | (raw[2 * i + 1] << 8);
        table.colors[i] = (uint32_t{g_intensity[c & 31]} << 16) |
                          (uint32_t{g_intensity[(c >> 5) & 31]} << 8) | g_intensity[(c >> 10) & 31];
    }
    table.valid = 1;
    return table.colors;
}

// Eight 2-bit colour indices, one a byte, leftmost pixel in byte 0.
// The option alone could be set on a processor without SSSE3 by a caller that wrote it directly.
inline bool use_ssse3(const Machine* m) { return m->options.ssse3 && g_have_ssse3; }

inline uint64_t expand_row(uint8_t low, uint8_t high, bool flip) {
    const uint64_t* table = flip ? g_expand_flip : g_expand;
    return table[low] | (table[high] << 1);
}

template <bool kSigned>
void draw_tiles_plain(const TileSpan& span, const MapRowSource& src, const uint32_t* colors) {
    const RowEntry* const entries = src.entries;
    uint32_t* const out = span.out;
    uint8_t* const index = span.index;
    uint8_t* const priority = span.priority;
    for_span_columns(span, [&](int t, int c) {
        const uint8_t attr = span.attrs[c];
        const uint64_t bits = map_row_bits<kSigned>(entries, span.tiles[c], attr);
        const uint32_t* p = colors + (attr & 7) * 4;
        // The indices read back as bytes: a load each instead of a shift and a mask; the
        // colours go out in pairs, half the stores.
        uint8_t pixel[8];
        std::memcpy(pixel, &bits, 8);
        for (int k = 0; k < 8; k += 2) {
            const uint64_t pair = p[pixel[k]] | (uint64_t{p[pixel[k + 1]]} << 32);
            std::memcpy(out + t * 8 + k, &pair, 8);
        }
        if (index) {
            const uint64_t prio = (attr >> 7) * kLowBits;
            std::memcpy(index + 8 * t, &bits, 8);
            std::memcpy(priority + 8 * t, &prio, 8);
        }
    });
}

// Draws columns x0 to x1 - 1 of one tile-map pixel row y; column x shows map column
// (src0 + x - x0) mod 256. Where index is not null, colour indices and priority bits go to
// index[x] and priority[x]: only sprites read them.
void draw_map_span(const VideoSet& vs, uint8_t lcdc, int map_base, int y, int x0, int x1, int src0,
                   const uint32_t* colors, uint32_t* out, uint8_t* index, uint8_t* priority,
                   [[maybe_unused]] bool ssse3) {
    if (x0 >= x1) return;
    static_assert(sizeof vs.vram[0] == 0x2000, "bank 1 must follow bank 0 by 0x2000");
    const int map_offset = map_base + (y >> 3) * 32;
    const uint8_t* tiles = vs.vram[0] + map_offset;
    const uint8_t* attrs = vs.vram[1] + map_offset;
    const int row = y & 7;
    const bool signed_tiles = !(lcdc & 0x10);
    // Both banks as one byte array, so that the bank bit can offset into it.
    MapRowSource src;
    map_row_source_init(&src, reinterpret_cast<const uint8_t*>(&vs.vram), g_expand_both, row, signed_tiles);
    auto bits_at = [&](int c) {
        return signed_tiles ? map_row_bits<true>(src.entries, tiles[c], attrs[c])
                            : map_row_bits<false>(src.entries, tiles[c], attrs[c]);
    };
    // Columns x to x + n - 1 from pixel first of the tile at map column c.
    auto draw_part = [&](int x, int c, int first, int n) {
        const uint8_t attr = attrs[c];
        const uint64_t bits = bits_at(c) >> (8 * first);
        const uint32_t* p = colors + (attr & 7) * 4;
        for (int k = 0; k < n; k++) out[x + k] = p[(bits >> (8 * k)) & 3];
        if (index) {
            const uint8_t prio = attr >> 7;
            for (int k = 0; k < n; k++) {
                index[x + k] = static_cast<uint8_t>((bits >> (8 * k)) & 3);
                priority[x + k] = prio;
            }
        }
    };
    // All eight columns x to x + 7 written from a tile row shifted into place; the ones that
    // belong to a neighbouring tile are drawn again afterwards.
    auto draw_shifted = [&](int x, int c, uint64_t bits) {
        const uint8_t attr = attrs[c];
        const uint32_t* p = colors + (attr & 7) * 4;
#ifdef CORVANE_PPU_X86
        if (ssse3)
            draw_tile_row_ssse3(out + x, bits, p);
        else
#endif
            for (int k = 0; k < 8; k++) out[x + k] = p[(bits >> (8 * k)) & 3];
        if (index) {
            const uint64_t prio = (attr >> 7) * kLowBits;
            std::memcpy(index + x, &bits, 8);
            std::memcpy(priority + x, &prio, 8);
        }
    };
    const int first_column = (src0 & 255) >> 3;
    const int px = src0 & 7;
    // A partial tile on the left, or a span narrower than one tile.
    const int left = px != 0 || x1 - x0 < 8 ? ((8 - px < x1 - x0) ? 8 - px : x1 - x0) : 0;
    const int count = (x1 - x0 - left) >> 3;
    const int column = (first_column + (left ? 1 : 0)) & 31;
    const int x = x0 + left;
    const int right_column = (column + count) & 31;
    const int right = x1 - x - 8 * count;
    if (count > 0) {
        // Partial tiles go first as whole ones, which the full tiles then partly cover.
        if (left) draw_shifted(x0, first_column, bits_at(first_column) >> (8 * px));
        if (right) draw_shifted(x1 - 8, right_column, bits_at(right_column) << (8 * (8 - right)));
        const TileSpan span{
            out + x, index ? index + x : nullptr, index ? priority + x : nullptr, tiles, attrs, column,
            count};
#ifdef CORVANE_PPU_X86
        if (ssse3)
            draw_tiles_ssse3(span, src, colors);
        else
#endif
            signed_tiles ? draw_tiles_plain<true>(span, src, colors)
                         : draw_tiles_plain<false>(span, src, colors);
    } else {
        if (left) draw_part(x0, first_column, px, left);
        if (right) draw_part(x, right_column, 0, right);
    }
}

// Zeroes n bytes, 32 or 16 at a time while that many are left. Written as one loop with a
// branch on purpose: the compiler turns a plain clearing loop (or a memset of a few hundred
// bytes) into a string store, slow to start.
inline void zero_bytes(uint8_t* p, int n) {
#ifdef CORVANE_PPU_SSE2
    int i = 0;
    while (i < n) {
        if (n - i >= 32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 16), _mm_setzero_si128());
            i += 32;
        } else if (n - i >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_setzero_si128());
            i += 16;
        } else {
            p[i++] = 0;
        }
    }
#else
    std::memset(p, 0, n);
#endif
}

struct SpriteTarget {
    uint32_t* out;
    const uint8_t* index;     // BG colour index per column
    const uint8_t* priority;  // BG priority per column
    uint8_t* taken;           // 1 = a sprite pixel already claimed the column (guards are 1)
    int width;
    uint8_t ly;
    uint8_t lcdc;
    bool ssse3;
};

// Bit i is set when entry i of a 40-entry table covers line ly (all 160 bytes are read).
uint64_t line_candidates(const uint8_t* oam, uint8_t ly, int height) {
#ifdef CORVANE_PPU_SSE2
    // The Y bytes, every fourth, packed 16 to a register; row = ly + 16 - y, wrapping like the
    // hardware's byte compare, and the entry is on the line when row <= height - 1.
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const __m128i line = _mm_set1_epi8(static_cast<char>(ly + 16));
    const __m128i last_row = _mm_set1_epi8(static_cast<char>(height - 1));
    auto y_words = [&](int first) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 4 * first)), low_byte);
        const __m128i b =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 4 * first + 16)), low_byte);
        return _mm_packs_epi32(a, b);
    };
    auto mask = [&](__m128i ys) {
        const __m128i row = _mm_sub_epi8(line, ys);
        return static_cast<uint64_t>(
            static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(row, last_row), row))));
    };
    const __m128i first = _mm_packus_epi16(y_words(0), y_words(8));
    const __m128i second = _mm_packus_epi16(y_words(16), y_words(24));
    const __m128i third = _mm_packus_epi16(y_words(32), _mm_setzero_si128());
    return mask(first) | (mask(second) << 16) | ((mask(third) & 0xFF) << 32);
#else
    uint64_t candidates = 0;
    for (int i = 0; i < 40; i++) {
        const uint8_t r = static_cast<uint8_t>(ly + 16 - oam[4 * i]);
        candidates |= uint64_t{r < height} << i;
    }
    return candidates;
#endif
}

// The entries among the first count of a sprite list that cover line ly.
uint64_t list_candidates(const uint8_t* oam, int count, uint8_t ly, uint8_t lcdc) {
    const int limit = count < 40 ? count : 40;
    return line_candidates(oam, ly, (lcdc & 0x04) ? 16 : 8) & ((uint64_t{1} << limit) - 1);
}

// One sprite list, given its entries on the line: the first 10 are processed, the rest ignored.
void draw_sprite_list(const SpriteTarget& t, uint64_t candidates, const uint8_t* oam, const VideoSet& vram,
                      const uint8_t* private_tiles, const uint32_t* colors) {
    const int height = (t.lcdc & 0x04) ? 16 : 8;
    for (int processed = 0; candidates != 0 && processed < 10; processed++) {
        const uint8_t* e = oam + 4 * std::countr_zero(candidates);
        candidates &= candidates - 1;
        const int sx = e[1] - 8;
        if (e[1] == 0 || sx >= t.width) continue;
        const uint8_t attr = e[3];
        int r = static_cast<uint8_t>(t.ly + 16 - e[0]);
        if (attr & 0x40) r = height - 1 - r;
        const uint8_t* data;
        if (private_tiles) {
            data = private_tiles + (e[2] % 40) * 32 + 2 * r;
        } else {
            const int tile = height == 16 ? (e[2] & 0xFE) : e[2];
            data = vram.vram[(attr >> 3) & 1] + tile * 16 + 2 * r;
        }
        const uint64_t bits = expand_row(data[0], data[1], attr & 0x20);
        const uint64_t opaque = (bits | (bits >> 1)) & kLowBits;
        uint64_t taken;
        std::memcpy(&taken, t.taken + sx, 8);
        const uint64_t fresh = opaque & ~taken;
        if (fresh == 0) continue;
        taken |= fresh;
        std::memcpy(t.taken + sx, &taken, 8);
        uint64_t draw = fresh;
        if (t.lcdc & 0x01) {
            uint64_t bg;
            std::memcpy(&bg, t.index + sx, 8);
            uint64_t prio = kLowBits;
            if (!(attr & 0x80)) std::memcpy(&prio, t.priority + sx, 8);
            draw &= ~((bg | (bg >> 1)) & kLowBits & prio);
        }
        const uint32_t* p = colors + (attr & 7) * 4;
#ifdef CORVANE_PPU_X86
        // Whole inside the line only: the blend reads and writes back all eight columns.
        if (t.ssse3 && sx >= 0 && sx + 8 <= t.width) {
            blend_sprite_ssse3(t.out + sx, bits, draw, p);
            continue;
        }
#endif
        while (draw != 0) {
            const int k = std::countr_zero(draw) >> 3;
            draw &= draw - 1;
            t.out[sx + k] = p[(bits >> (8 * k)) & 3];
        }
    }
}

void render_route_line(Machine* m, const LineRoute& route, int row) {
    MachineSnapshot& s = m->s;
    const int n = s.picture_width < kMaxWidth ? s.picture_width : kMaxWidth;
    if (n <= 0) return;
    const int set = route.set & 1;
    const VideoSet& vs = s.sets[set];
    const uint8_t lcdc = (route.flags & kRouteFrameLcdc) ? s.frame_lcdc : s.io[kLCDC];
    uint32_t* out = m->picture + row * kMaxWidth;

    // The sprites on the line, found first: without any, the sprite layer costs nothing and
    // the background's indices and priorities need not be kept.
    uint64_t main_candidates = 0;
    uint64_t extra_candidates = 0;
    const ExtraSpriteList& extra = m->extra_sprites[set];
    const bool extra_on = extra.count > 0 && extra.source_set >= 0;
    if (lcdc & 0x02) {
        main_candidates = list_candidates(vs.oam, 40, s.ly, lcdc);
        if (extra_on) extra_candidates = list_candidates(extra.oam, extra.count, s.ly, lcdc);
    }
    const bool sprites = (main_candidates | extra_candidates) != 0;
    // Sprites look at the background only when it may take priority over them.
    const bool keep_bg = sprites && (lcdc & 0x01);

    uint8_t index_buffer[kGuard + kMaxWidth + kGuard];
    uint8_t priority_buffer[kGuard + kMaxWidth + kGuard];
    uint8_t* index = keep_bg ? index_buffer + kGuard : nullptr;
    uint8_t* priority = keep_bg ? priority_buffer + kGuard : nullptr;
    if (keep_bg) {
        std::memset(index_buffer, 0, kGuard);
        std::memset(index + n, 0, kGuard);
        std::memset(priority_buffer, 0, kGuard);
        std::memset(priority + n, 0, kGuard);
    }

    const uint32_t* bg_colors = palette_colors(m, set, 0);
    const bool suppressed = (route.flags & kRouteNoWindow) ||
                            ((route.flags & kRouteWindowBelowParam) && s.io[kWY] >= route.param);
    const int wx = s.io[kWX];
    const bool window = (lcdc & 0x20) && !suppressed && s.window_reached && wx < n + 7;
    const int right = window && (route.flags & kRouteClipWindow) && n > 160 ? 160 : n;
    const int origin = wx - 7;
    const int x0 = origin > 0 ? origin : 0;
    // The window covers the background from its left edge on, so the background stops there.
    const int bg_end = window ? (x0 < right ? x0 : right) : n;
    draw_map_span(vs, lcdc, (lcdc & 0x08) ? 0x1C00 : 0x1800, (s.io[kSCY] + s.ly) & 255, 0, bg_end, s.io[kSCX],
                  bg_colors, out, index, priority, use_ssse3(m));
    if (window) {
        if (right < n) {
            zero_bytes(reinterpret_cast<uint8_t*>(out + right), 4 * (n - right));
            if (keep_bg) {
                zero_bytes(index + right, n - right);
                zero_bytes(priority + right, n - right);
            }
        }
        draw_map_span(vs, lcdc, (lcdc & 0x40) ? 0x1C00 : 0x1800, s.window_line, x0, right, x0 - origin,
                      bg_colors, out, index, priority, use_ssse3(m));
        s.window_drawn = 1;
    }

    if (!sprites) return;
    // Only the guards either side of the n columns are ever read past the line.
    uint8_t taken_buffer[kGuard + kMaxWidth + kGuard];
    std::memset(taken_buffer, 1, kGuard);
    zero_bytes(taken_buffer + kGuard, n);
    std::memset(taken_buffer + kGuard + n, 1, kGuard);
    const SpriteTarget target{out, index, priority, taken_buffer + kGuard, n, s.ly, lcdc, use_ssse3(m)};
    if (main_candidates)
        draw_sprite_list(target, main_candidates, vs.oam, vs, nullptr, palette_colors(m, set, 1));
    if (extra_candidates) {
        const int source = extra.source_set & 1;
        draw_sprite_list(target, extra_candidates, extra.oam, s.sets[source],
                         extra.private_tiles ? extra.tiles : nullptr, palette_colors(m, source, 1));
    }
}

// Window lines 0 to line_count - 1 drawn at once when LY reaches the route's first line; rows
// without the window stay black.
void render_window_block(Machine* m, const LineRoute& route) {
    const MachineSnapshot& s = m->s;
    const int width = s.picture_width < kMaxWidth ? s.picture_width : kMaxWidth;
    const int height = s.picture_height < kMaxHeight ? s.picture_height : kMaxHeight;
    const int set = route.set & 1;
    const int left = width > 160 ? (width - 160) / 2 : 0;
    const int right = left + (width < 160 ? width : 160);
    const uint8_t lcdc = s.io[kLCDC];
    const bool drawn = (lcdc & 0x80) && (lcdc & 0x20) && s.io[kWY] >= route.param;
    const uint32_t* colors = drawn ? palette_colors(m, set, 0) : nullptr;
    const int origin = left + s.io[kWX] - 7;
    const int x0 = origin > left ? origin : left;
    for (int j = 0; j < route.line_count; j++) {
        const int row = route.dest_row + j;
        if (row >= height) break;
        uint32_t* out = m->picture + row * kMaxWidth;
        zero_bytes(reinterpret_cast<uint8_t*>(out), 4 * width);
        if (drawn) {
            draw_map_span(s.sets[set], lcdc, (lcdc & 0x40) ? 0x1C00 : 0x1800, j, x0, right, x0 - origin,
                          colors, out, nullptr, nullptr, use_ssse3(m));
        }
    }
}

}  // namespace

void ppu_build_tables() {
    if (g_tables_built) return;
    for (int i = 0; i < 32; i++) g_intensity[i] = static_cast<uint8_t>((255 * i + 15) / 31);
    for (unsigned v = 0; v < 256; v++) {
        uint64_t normal = 0;
        uint64_t flipped = 0;
        for (unsigned k = 0; k < 8; k++) {
            normal |= uint64_t{(v >> (7 - k)) & 1u} << (8 * k);
            flipped |= uint64_t{(v >> k) & 1u} << (8 * k);
        }
        g_expand[v] = normal;
        g_expand_flip[v] = flipped;
        g_expand_both[512 + v] = normal << 1;
        g_expand_both[768 + v] = flipped << 1;
    }
    g_have_ssse3 = cpu_has_ssse3();
    g_tables_built = true;
}

bool ppu_has_ssse3() {
    ppu_build_tables();
    return g_have_ssse3;
}

bool ppu_use_ssse3(Machine* m, bool on) {
    ppu_build_tables();
    m->options.ssse3 = on && g_have_ssse3;
    return m->options.ssse3;
}

void render_scanline(Machine* m) {
    // A machine restored from a snapshot may render before any display was switched on.
    if (!g_tables_built) ppu_build_tables();
    MachineSnapshot& s = m->s;
    if (s.ly == 0 && m->palette_latch_on) {
        for (int set = 0; set < 2; set++) {
            std::memcpy(m->palette_latch + set * 128, s.sets[set].bg_palette, 64);
            std::memcpy(m->palette_latch + set * 128 + 64, s.sets[set].obj_palette, 64);
        }
    }
    s.window_drawn = 0;
    const int count = s.route_count < 4 ? s.route_count : 4;
    const int height = s.picture_height < kMaxHeight ? s.picture_height : kMaxHeight;
    for (int i = 0; i < count; i++) {
        const LineRoute& route = s.routes[i];
        if (route.flags & kRouteWindowBlock) {
            if (s.ly == route.first_line) render_window_block(m, route);
            continue;
        }
        if (s.ly < route.first_line || s.ly >= route.first_line + route.line_count) continue;
        const int row = route.dest_row + s.ly - route.first_line;
        if (row < height) render_route_line(m, route, row);
    }
    if (s.window_drawn) s.window_line++;
}

void ppu_set_line_routes(Machine* m, const LineRoute* routes, int count, int width, int height) {
    const int n = count < 0 ? 0 : (count > 4 ? 4 : count);
    for (int i = 0; i < n; i++) store_route(&m->s.routes[i], routes[i]);
    m->s.route_count = n;
    m->s.picture_width = width < 0 ? 0 : (width > kMaxWidth ? kMaxWidth : width);
    m->s.picture_height = height < 0 ? 0 : (height > kMaxHeight ? kMaxHeight : height);
}

void ppu_set_palette_latch(Machine* m, bool on) {
    m->palette_latch_on = on ? 1 : 0;
    for (int set = 0; set < 2; set++) {
        std::memcpy(m->palette_latch + set * 128, m->s.sets[set].bg_palette, 64);
        std::memcpy(m->palette_latch + set * 128 + 64, m->s.sets[set].obj_palette, 64);
    }
}

PictureView ppu_picture(const Machine* m) {
    return PictureView{m->picture, m->s.picture_width, m->s.picture_height, kMaxWidth};
}

const uint8_t* ppu_bg_palette(const Machine* m, int set) {
    return m->palette_latch_on ? &m->palette_latch[(set & 1) * 128] : m->s.sets[set & 1].bg_palette;
}
