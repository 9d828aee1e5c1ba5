// Line rendering through the line routes: background, window and sprites in colour mode, the
// converted colour tables and the palette latch.
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#define CORVANE_PPU_X86 1
#endif

#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/ppu_tiles.h"

namespace {

uint8_t g_intensity[32];
// Byte k holds one bit of a tile-data byte: bit 7-k (normal) or bit k (flipped).
uint64_t g_expand[256];
uint64_t g_expand_flip[256];
bool g_have_ssse3 = false;
bool g_use_ssse3 = false;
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

void map_tiles_plain(uint32_t* out, const TileRun& run, int count, const uint32_t* colors) {
    for (int t = 0; t < count; t++) {
        const uint32_t* p = colors + run.palette[t] * 4;
        const uint64_t v = run.index[t];
        for (int k = 0; k < 8; k++) out[t * 8 + k] = p[(v >> (8 * k)) & 3];
    }
}


void map_tiles(uint32_t* out, const TileRun& run, int count, const uint32_t* colors) {
#ifdef CORVANE_PPU_X86
    if (g_use_ssse3) {
        map_tiles_ssse3(out, run, count, colors);
        return;
    }
#endif
    map_tiles_plain(out, run, count, colors);
}

// The 32 host colours of one (set, kind) pair, converted again only when the raw bytes changed.
const uint32_t* palette_colors(Machine* m, int set, int kind) {
    const int slot = set * 2 + kind;
    PaletteTable& table = m->palette_tables[slot];
    const VideoSet& vs = m->s.sets[set];
    const uint8_t* raw =
        m->palette_latch_on ? m->palette_latch + slot * 64 : (kind ? vs.obj_palette : vs.bg_palette);
    if (table.valid && std::memcmp(table.raw, raw, 64) == 0) return table.colors;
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
inline uint64_t expand_row(uint8_t low, uint8_t high, bool flip) {
    const uint64_t* table = flip ? g_expand_flip : g_expand;
    return table[low] | (table[high] << 1);
}

// Draws columns x0 to x1 - 1 of one tile-map pixel row y; column x shows map column
// (src0 + x - x0) mod 256. Colour indices and priority bits go to index[x] and priority[x].
void draw_map_span(const VideoSet& vs, uint8_t lcdc, int map_base, int y, int x0, int x1, int src0,
                   const uint32_t* colors, uint32_t* out, uint8_t* index, uint8_t* priority) {
    if (x0 >= x1) return;
    const int map_offset = map_base + (y >> 3) * 32;
    const uint8_t* tiles = vs.vram[0] + map_offset;
    const uint8_t* attrs = vs.vram[1] + map_offset;
    const int row = y & 7;
    TileRun run;
    int count = 0;
    int run_start = 0;
    int x = x0;
    int src = src0 & 255;
    while (x < x1) {
        const int column = src >> 3;
        const int px = src & 7;
        const uint8_t tile = tiles[column];
        const uint8_t attr = attrs[column];
        const int r = (attr & 0x40) ? 7 - row : row;
        const int address = ((lcdc & 0x10) ? tile * 16 : 0x1000 + static_cast<int8_t>(tile) * 16) + 2 * r;
        const uint8_t* bank = vs.vram[(attr >> 3) & 1];
        const uint64_t bits = expand_row(bank[address], bank[address + 1], attr & 0x20);
        const uint8_t palette = attr & 7;
        const uint8_t prio = attr >> 7;
        if (px == 0 && x + 8 <= x1) {
            // Full tiles lie back to back between the partial ends.
            if (count == 0) run_start = x;
            std::memcpy(index + x, &bits, 8);
            std::memset(priority + x, prio, 8);
            run.index[count] = bits;
            run.palette[count] = palette;
            count++;
            x += 8;
            src = (src + 8) & 255;
        } else {
            const int n = (8 - px < x1 - x) ? 8 - px : x1 - x;
            const uint32_t* p = colors + palette * 4;
            for (int k = 0; k < n; k++) {
                const uint8_t i = static_cast<uint8_t>((bits >> (8 * (px + k))) & 3);
                index[x + k] = i;
                priority[x + k] = prio;
                out[x + k] = p[i];
            }
            x += n;
            src = (src + n) & 255;
        }
    }
    if (count > 0) map_tiles(out + run_start, run, count, colors);
}

struct SpriteTarget {
    uint32_t* out;
    const uint8_t* index;     // BG colour index per column
    const uint8_t* priority;  // BG priority per column
    uint8_t* taken;           // 1 = a sprite pixel already claimed the column (guards are 1)
    int width;
    uint8_t ly;
    uint8_t lcdc;
};

// One sprite list: the first 10 entries on the line are processed, the rest ignored.
void draw_sprite_list(const SpriteTarget& t, const uint8_t* oam, int count, const VideoSet& vram,
                      const uint8_t* private_tiles, const uint32_t* colors) {
    const int height = (t.lcdc & 0x04) ? 16 : 8;
    const int limit = count < 40 ? count : 40;
    uint64_t candidates = 0;
    for (int i = 0; i < limit; i++) {
        const uint8_t r = static_cast<uint8_t>(t.ly + 16 - oam[4 * i]);
        candidates |= uint64_t{r < height} << i;
    }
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

    uint8_t index_buffer[kGuard + kMaxWidth + kGuard];
    uint8_t priority_buffer[kGuard + kMaxWidth + kGuard];
    uint8_t* index = index_buffer + kGuard;
    uint8_t* priority = priority_buffer + kGuard;
    std::memset(index_buffer, 0, kGuard);
    std::memset(index + n, 0, kGuard);
    std::memset(priority_buffer, 0, kGuard);
    std::memset(priority + n, 0, kGuard);

    const uint32_t* bg_colors = palette_colors(m, set, 0);
    draw_map_span(vs, lcdc, (lcdc & 0x08) ? 0x1C00 : 0x1800, (s.io[kSCY] + s.ly) & 255, 0, n, s.io[kSCX],
                  bg_colors, out, index, priority);

    const bool suppressed = (route.flags & kRouteNoWindow) ||
                            ((route.flags & kRouteWindowBelowParam) && s.io[kWY] >= route.param);
    const int wx = s.io[kWX];
    if ((lcdc & 0x20) && !suppressed && s.window_reached && wx < n + 7) {
        int right = n;
        if ((route.flags & kRouteClipWindow) && n > 160) {
            right = 160;
            for (int x = 160; x < n; x++) out[x] = 0;
            std::memset(index + 160, 0, n - 160);
            std::memset(priority + 160, 0, n - 160);
        }
        const int origin = wx - 7;
        const int x0 = origin > 0 ? origin : 0;
        draw_map_span(vs, lcdc, (lcdc & 0x40) ? 0x1C00 : 0x1800, s.window_line, x0, right, x0 - origin,
                      bg_colors, out, index, priority);
        s.window_drawn = 1;
    }

    if (!(lcdc & 0x02)) return;
    // Only the guards either side of the n columns are ever read past the line.
    uint8_t taken_buffer[kGuard + kMaxWidth + kGuard];
    std::memset(taken_buffer, 1, kGuard);
    std::memset(taken_buffer + kGuard, 0, n);
    std::memset(taken_buffer + kGuard + n, 1, kGuard);
    const SpriteTarget target{out, index, priority, taken_buffer + kGuard, n, s.ly, lcdc};
    draw_sprite_list(target, vs.oam, 40, vs, nullptr, palette_colors(m, set, 1));
    const ExtraSpriteList& extra = m->extra_sprites[set];
    if (extra.count > 0 && extra.source_set >= 0) {
        const int source = extra.source_set & 1;
        draw_sprite_list(target, extra.oam, extra.count, s.sets[source],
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
    uint8_t index[kMaxWidth];
    uint8_t priority[kMaxWidth];
    for (int j = 0; j < route.line_count; j++) {
        const int row = route.dest_row + j;
        if (row >= height) break;
        uint32_t* out = m->picture + row * kMaxWidth;
        for (int x = 0; x < width; x++) out[x] = 0;
        if (drawn) {
            draw_map_span(s.sets[set], lcdc, (lcdc & 0x40) ? 0x1C00 : 0x1800, j, x0, right, x0 - origin,
                          colors, out, index, priority);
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
    }
    g_have_ssse3 = cpu_has_ssse3();
    g_use_ssse3 = g_have_ssse3;
    g_tables_built = true;
}

bool ppu_has_ssse3() {
    ppu_build_tables();
    return g_have_ssse3;
}

bool ppu_use_ssse3(bool on) {
    ppu_build_tables();
    g_use_ssse3 = on && g_have_ssse3;
    return g_use_ssse3;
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
