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
#include "machine/ppu_lines.h"
#include "machine/ppu_tiles.h"

namespace {

uint8_t g_intensity[32];
// Byte k holds one bit of a tile-data byte: bit 7-k (normal) or bit k (flipped).
// Both tables side by side, so that the flip attribute bit can offset into them, then
// both again shifted left by one, for the high bytes.
uint64_t g_expand_both[1024];
uint64_t* const g_expand = g_expand_both;
uint64_t* const g_expand_flip = g_expand_both + 256;
// The colour-number bits an attribute gives each of its tile's pixels: palette << 2 | priority.
uint64_t g_attr_bits[256];
bool g_have_ssse3 = false;
bool g_have_avx2 = false;
bool g_have_avx512 = false;
// GFNI with AVX2; with AVX-512 the decoding also needs the byte permutes (VBMI).
bool g_have_gfni = false;
bool g_have_gfni_avx512 = false;
bool g_tables_built = false;

constexpr int kGuard = 8;
// Colour numbers of a line: room before column 0 for the partial tile a scroll leaves and for
// the sprites' guards, and after the last column for whole tiles (in eights) and guards.
constexpr int kLineFront = 16;
constexpr int kLineBack = 64;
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

// The wide vectors need the processor's feature (leaf 7) and the system's saving of the wide
// registers (XCR0): AVX2 the SSE and AVX state, AVX-512 also the mask and upper ZMM state.
// ecx: the feature bit is in ECX of leaf 7, not EBX.
bool cpu_has_wide(unsigned leaf7_bit, unsigned xcr0_bits, bool ecx = false) {
#ifdef CORVANE_PPU_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool osxsave = (c >> 27) & 1u;
    const bool avx = (c >> 28) & 1u;
    if (!osxsave || !avx) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & xcr0_bits) != xcr0_bits) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ((ecx ? c : b) >> leaf7_bit) & 1u;
#else
    (void)leaf7_bit;
    (void)xcr0_bits;
    (void)ecx;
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

[[gnu::noinline]] void convert_palette(PaletteTable& table, const uint8_t* raw) {
    std::memcpy(table.raw, raw, 64);
    for (int i = 0; i < 32; i++) {
        const unsigned c = raw[2 * i] | (raw[2 * i + 1] << 8);
        table.colors[i] = (uint32_t{g_intensity[c & 31]} << 16) |
                          (uint32_t{g_intensity[(c >> 5) & 31]} << 8) | g_intensity[(c >> 10) & 31];
    }
    table.valid = 1;
}

// The 32 host colours of one (set, kind) pair, converted again only when the raw bytes changed.
inline const PaletteTable& palette_table(Machine* m, int set, int kind) {
    const int slot = set * 2 + kind;
    PaletteTable& table = m->palette_tables[slot];
    const VideoSet& vs = m->s.sets[set];
    const uint8_t* raw =
        m->palette_latch_on ? m->palette_latch + slot * 64 : (kind ? vs.obj_palette : vs.bg_palette);
    if (!table.valid || !same_64_bytes(table.raw, raw)) convert_palette(table, raw);
    return table;
}

const uint32_t* palette_colors(Machine* m, int set, int kind) { return palette_table(m, set, kind).colors; }

// The options alone could be set on a processor without the features by a caller that wrote
// them directly.
inline bool use_ssse3(const Machine* m) { return m->options.ssse3 && g_have_ssse3; }

// The GFNI levels are the level below them everywhere but in the tile decoding.
enum class Simd { kPlain, kSsse3, kAvx2, kAvx2Gfni, kAvx512, kAvx512Gfni };

inline Simd simd_level(const Machine* m) {
    if (!use_ssse3(m)) return Simd::kPlain;
    if (!m->options.avx2 || !g_have_avx2) return Simd::kSsse3;
    const bool gfni = m->options.gfni && g_have_gfni;
    if (!m->options.avx512 || !g_have_avx512) return gfni ? Simd::kAvx2Gfni : Simd::kAvx2;
    return gfni && g_have_gfni_avx512 ? Simd::kAvx512Gfni : Simd::kAvx512;
}

inline uint64_t expand_row(uint8_t low, uint8_t high, bool flip) {
    const uint64_t* table = flip ? g_expand_flip : g_expand;
    return table[low] | (table[high] << 1);
}

// Eight colour numbers a tile, one a byte, leftmost pixel first.
template <bool kSigned>
void decode_tiles_plain(uint8_t* out, const uint8_t* tiles, const uint8_t* attrs, int count,
                        const MapRowSource& src) {
    const RowEntry* const entries = src.entries;
    for (int t = 0; t < count; t++) {
        const uint8_t attr = attrs[t];
        const uint64_t numbers = map_row_bits<kSigned>(entries, tiles[t], attr) | g_attr_bits[attr];
        std::memcpy(out + 8 * t, &numbers, 8);
    }
}

// Colour numbers of tile-map pixel row y: pixels map columns src0, src0 + 1, ... (mod 256) go
// to dst[0 .. pixels). The whole tiles around them are written: up to 7 bytes before dst, and
// after the span up to the end of the last tile, or of the last four (AVX2) or eight (AVX-512).
void decode_map_span(Simd level, const VideoSet& vs, uint8_t lcdc, int map_base, int y, int src0, int pixels,
                     uint8_t* dst) {
    if (pixels <= 0) return;
    static_assert(sizeof vs.vram[0] == 0x2000, "bank 1 must follow bank 0 by 0x2000");
    const int px = src0 & 7;
    const int column = (src0 & 255) >> 3;
    const int count = (px + pixels + 7) >> 3;
    const int map_offset = map_base + (y >> 3) * 32;
    // The map row twice and a part again, so that no span wraps and eight entries past any can
    // be read.
    uint8_t tiles[72];
    uint8_t attrs[72];
    std::memcpy(tiles, vs.vram[0] + map_offset, 32);
    std::memcpy(tiles + 32, vs.vram[0] + map_offset, 32);
    std::memcpy(tiles + 64, vs.vram[0] + map_offset, 8);
    std::memcpy(attrs, vs.vram[1] + map_offset, 32);
    std::memcpy(attrs + 32, vs.vram[1] + map_offset, 32);
    std::memcpy(attrs + 64, vs.vram[1] + map_offset, 8);
    const bool signed_tiles = !(lcdc & 0x10);
    // Both banks as one byte array, so that the bank bit can offset into it.
    const uint8_t* banks = reinterpret_cast<const uint8_t*>(&vs.vram);
    uint8_t* out = dst - px;
#ifdef CORVANE_PPU_X86
    if (level == Simd::kAvx512Gfni) {
        decode_tiles_gfni(out, tiles + column, attrs + column, count, banks + (signed_tiles ? 0x1000 : 0),
                          y & 7, signed_tiles);
        return;
    }
    if (level == Simd::kAvx512) {
        decode_tiles_avx512(out, tiles + column, attrs + column, count, banks + (signed_tiles ? 0x1000 : 0),
                            y & 7, signed_tiles);
        return;
    }
    if (level == Simd::kAvx2Gfni) {
        decode_tiles_avx2_gfni(out, tiles + column, attrs + column, count,
                               banks + (signed_tiles ? 0x1000 : 0), y & 7, signed_tiles);
        return;
    }
    if (level == Simd::kAvx2) {
        decode_tiles_avx2(out, tiles + column, attrs + column, count, banks + (signed_tiles ? 0x1000 : 0),
                          y & 7, signed_tiles);
        return;
    }
#else
    (void)level;
#endif
    MapRowSource src;
    map_row_source_init(&src, banks, g_expand_both, y & 7, signed_tiles);
    if (signed_tiles) {
        decode_tiles_plain<true>(out, tiles + column, attrs + column, count, src);
    } else {
        decode_tiles_plain<false>(out, tiles + column, attrs + column, count, src);
    }
}

// Host colours of count colour numbers through a background palette.
void convert_colors(Simd level, uint32_t* out, const uint8_t* numbers, int count, const PaletteTable& table) {
#ifdef CORVANE_PPU_X86
    if (level >= Simd::kAvx512 && count >= 16) {
        convert_colors_avx512(out, numbers, count, table.colors);
        return;
    }
    if (level >= Simd::kAvx2 && count >= 32) {
        convert_colors_avx2(out, numbers, count, table.colors);
        return;
    }
    if (level != Simd::kPlain && count >= 16) {
        convert_colors_ssse3(out, numbers, count, table.colors);
        return;
    }
#else
    (void)level;
#endif
    const uint32_t* colors = table.colors;
    for (int i = 0; i < count; i++) out[i] = colors[numbers[i] & 31];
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
    // The background's colour numbers per column; bit 6, unused by them, is set where a sprite
    // pixel already claimed the column. The guards either side are claimed, with no background.
    uint8_t* numbers;
    int width;
    uint8_t ly;
    uint8_t lcdc;
    Simd level;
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
uint64_t list_candidates(Simd level, const uint8_t* oam, int count, uint8_t ly, uint8_t lcdc) {
    const int limit = count < 40 ? count : 40;
    const int height = (lcdc & 0x04) ? 16 : 8;
#ifdef CORVANE_PPU_X86
    const uint64_t all =
        level >= Simd::kAvx512 ? line_candidates_avx512(oam, ly, height) : line_candidates(oam, ly, height);
#else
    (void)level;
    const uint64_t all = line_candidates(oam, ly, height);
#endif
    return all & ((uint64_t{1} << limit) - 1);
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
        uint64_t bg;
        std::memcpy(&bg, t.numbers + sx, 8);
        const uint64_t fresh = opaque & ~(bg >> 6);
        if (fresh == 0) continue;
        const uint64_t claimed = bg | (fresh << 6);
        std::memcpy(t.numbers + sx, &claimed, 8);
        uint64_t draw = fresh;
        if (t.lcdc & 0x01) {
            const uint64_t prio = (attr & 0x80) ? kLowBits : (bg >> 7) & kLowBits;
            draw &= ~((bg | (bg >> 1)) & kLowBits & prio);
        }
        const uint32_t* p = colors + (attr & 7) * 4;
#ifdef CORVANE_PPU_X86
        // Whole inside the line only: the blend reads and writes back all eight columns.
        if (t.level != Simd::kPlain && sx >= 0 && sx + 8 <= t.width) {
            if (t.level >= Simd::kAvx512) {
                blend_sprite_avx512(t.out + sx, bits, draw, p);
            } else {
                blend_sprite_ssse3(t.out + sx, bits, draw, p);
            }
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

// A window span: whole tiles are written around it, so one that starts inside a tile goes
// through a scratch line, so as not to cover the background left of it.
void decode_window_span(Simd level, const VideoSet& vs, uint8_t lcdc, int y, int src0, int pixels,
                        uint8_t* dst) {
    const int map_base = (lcdc & 0x40) ? 0x1C00 : 0x1800;
    if ((src0 & 7) == 0) {
        decode_map_span(level, vs, lcdc, map_base, y, src0, pixels, dst);
        return;
    }
    alignas(32) uint8_t scratch[kLineFront + kMaxWidth + kLineBack];
    decode_map_span(level, vs, lcdc, map_base, y, src0, pixels, scratch + kLineFront);
    std::memcpy(dst, scratch + kLineFront, static_cast<size_t>(pixels));
}

void render_route_line(Machine* m, const LineRoute& route, int row) {
    MachineSnapshot& s = m->s;
    const int n = s.picture_width < kMaxWidth ? s.picture_width : kMaxWidth;
    if (n <= 0) return;
    const int set = route.set & 1;
    const VideoSet& vs = s.sets[set];
    const uint8_t lcdc = (route.flags & kRouteFrameLcdc) ? s.frame_lcdc : s.io[kLCDC];
    uint32_t* out = m->picture + row * kMaxWidth;
    const Simd level = simd_level(m);

    // The sprites on the line, found first: without any, the sprite layer costs nothing.
    uint64_t main_candidates = 0;
    uint64_t extra_candidates = 0;
    const ExtraSpriteList& extra = m->extra_sprites[set];
    const bool extra_on = extra.count > 0 && extra.source_set >= 0;
    if (lcdc & 0x02) {
        main_candidates = list_candidates(level, vs.oam, 40, s.ly, lcdc);
        if (extra_on) extra_candidates = list_candidates(level, extra.oam, extra.count, s.ly, lcdc);
    }
    const bool sprites = (main_candidates | extra_candidates) != 0;

    // The line's colour numbers; sprites read the background's indices and priorities there.
    alignas(32) uint8_t line_buffer[kLineFront + kMaxWidth + kLineBack];
    uint8_t* line = line_buffer + kLineFront;

    const PaletteTable& bg_table = palette_table(m, set, 0);
    const bool suppressed = (route.flags & kRouteNoWindow) ||
                            ((route.flags & kRouteWindowBelowParam) && s.io[kWY] >= route.param);
    const int wx = s.io[kWX];
    const bool window = (lcdc & 0x20) && !suppressed && s.window_reached && wx < n + 7;
    const int right = window && (route.flags & kRouteClipWindow) && n > 160 ? 160 : n;
    const int origin = wx - 7;
    const int x0 = origin > 0 ? origin : 0;
    // The window covers the background from its left edge on, so the background stops there.
    const int bg_end = window ? (x0 < right ? x0 : right) : n;
    decode_map_span(level, vs, lcdc, (lcdc & 0x08) ? 0x1C00 : 0x1800, (s.io[kSCY] + s.ly) & 255, s.io[kSCX],
                    bg_end, line);
    if (window) {
        if (x0 < right)
            decode_window_span(level, vs, lcdc, s.window_line, x0 - origin, right - x0, line + x0);
        s.window_drawn = 1;
    }
    convert_colors(level, out, line, right, bg_table);
    if (right < n) zero_bytes(reinterpret_cast<uint8_t*>(out + right), 4 * (n - right));

    if (!sprites) return;
    // Columns past the window's clip show no background; only the guards either side of the
    // n columns are ever read past the line.
    if (right < n) zero_bytes(line + right, n - right);
    std::memset(line - kGuard, 0x40, kGuard);
    std::memset(line + n, 0x40, kGuard);
    const SpriteTarget target{out, line, n, s.ly, lcdc, level};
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
    const PaletteTable* table = drawn ? &palette_table(m, set, 0) : nullptr;
    const int origin = left + s.io[kWX] - 7;
    const int x0 = origin > left ? origin : left;
    const Simd level = simd_level(m);
    alignas(32) uint8_t line_buffer[kLineFront + kMaxWidth + kLineBack];
    uint8_t* line = line_buffer + kLineFront;
    for (int j = 0; j < route.line_count; j++) {
        const int row = route.dest_row + j;
        if (row >= height) break;
        uint32_t* out = m->picture + row * kMaxWidth;
        if (drawn && x0 < right) {
            // Only the columns outside the window are cleared.
            zero_bytes(reinterpret_cast<uint8_t*>(out), 4 * x0);
            zero_bytes(reinterpret_cast<uint8_t*>(out + right), 4 * (width - right));
            decode_window_span(level, s.sets[set], lcdc, j, x0 - origin, right - x0, line + x0);
            convert_colors(level, out + x0, line + x0, right - x0, *table);
        } else {
            zero_bytes(reinterpret_cast<uint8_t*>(out), 4 * width);
        }
    }
}

}  // namespace

void ppu_build_tables() {
    if (g_tables_built) return;
    for (int i = 0; i < 32; i++) g_intensity[i] = static_cast<uint8_t>((255 * i + 15) / 31);
    for (unsigned a = 0; a < 256; a++) g_attr_bits[a] = uint64_t{((a & 7) << 2) | (a & 0x80)} * kLowBits;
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
    g_have_avx2 = g_have_ssse3 && cpu_has_wide(5, 0x06);
    // The foundation (bit 16) and the byte and word operations (bit 30).
    g_have_avx512 = g_have_avx2 && cpu_has_wide(16, 0xE6) && cpu_has_wide(30, 0xE6);
    // The affine transform (GFNI, ECX bit 8) and the byte permutes (VBMI, ECX bit 1).
    g_have_gfni = g_have_avx2 && cpu_has_wide(8, 0x06, true);
    g_have_gfni_avx512 = g_have_gfni && g_have_avx512 && cpu_has_wide(1, 0xE6, true);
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

bool ppu_has_avx2() {
    ppu_build_tables();
    return g_have_avx2;
}

bool ppu_use_avx2(Machine* m, bool on) {
    ppu_build_tables();
    m->options.avx2 = on && g_have_avx2;
    return m->options.avx2;
}

bool ppu_has_avx512() {
    ppu_build_tables();
    return g_have_avx512;
}

bool ppu_use_avx512(Machine* m, bool on) {
    ppu_build_tables();
    m->options.avx512 = on && g_have_avx512;
    return m->options.avx512;
}

bool ppu_has_gfni() {
    ppu_build_tables();
    return g_have_gfni;
}

bool ppu_has_gfni_avx512() {
    ppu_build_tables();
    return g_have_gfni_avx512;
}

bool ppu_use_gfni(Machine* m, bool on) {
    ppu_build_tables();
    m->options.gfni = on && g_have_gfni;
    return m->options.gfni;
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
