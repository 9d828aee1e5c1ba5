// The line renderer against a pixel-by-pixel model of the drawing rules on randomised video
// memory, once with the plain tile expansion and once with SSSE3.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

// An entry is two bytes, low byte first, with red in the lowest five bits and the top bit unused.
// Adding 15 before dividing by 31 rounds to nearest: 16 becomes 132 and 31 becomes 255. The result
// is laid out as 0xRRGGBB.
uint32_t model_color(const uint8_t* palettes, int entry) {
    const unsigned c = palettes[2 * entry] | (palettes[2 * entry + 1] << 8);
    auto channel = [](unsigned v) { return static_cast<uint32_t>((255 * v + 15) / 31); };
    return (channel(c & 31) << 16) | (channel((c >> 5) & 31) << 8) | channel((c >> 10) & 31);
}

// The first byte gives the low bit of the colour index, the second the high bit. Bit 7 is the
// leftmost pixel unless the tile is flipped.
int model_tile_pixel(const uint8_t* row_bytes, int p, bool flip) {
    const int bit = flip ? p : 7 - p;
    return ((row_bytes[0] >> bit) & 1) | (((row_bytes[1] >> bit) & 1) << 1);
}

struct MapPixel {
    int index, palette, priority;
};

// The tile number comes from VRAM bank 0 and its attributes from the same offset in bank 1. Pixel
// (20, 9) lies in map cell 1 * 32 + 2 = 34. Coordinates must already be wrapped to 0..255.
MapPixel model_map_pixel(const VideoSet& vs, uint8_t lcdc, int map_base, int mx, int my) {
    const int entry = map_base + (my / 8) * 32 + (mx / 8) % 32;
    const uint8_t tile = vs.vram[0][entry];
    const uint8_t attr = vs.vram[1][entry];
    const int r = (attr & 0x40) ? 7 - my % 8 : my % 8;
    // With bit 4 of LCDC clear the tile number is signed around 0x1000: tile 0x80 starts at 0x0800
    // and tile 0xFF at 0x0FF0.
    const int address = (lcdc & 0x10) ? tile * 16 + 2 * r : 0x1000 + static_cast<int8_t>(tile) * 16 + 2 * r;
    const int index = model_tile_pixel(&vs.vram[(attr >> 3) & 1][address], mx % 8, attr & 0x20);
    return MapPixel{index, attr & 7, attr >> 7};
}

// One route line as the rules describe it, column by column. Returns whether the window was drawn.
bool model_route_line(const Machine* m, const LineRoute& route, uint32_t* out) {
    const MachineSnapshot& s = m->s;
    const int n = s.picture_width;
    const VideoSet& vs = s.sets[route.set];
    const uint8_t lcdc = (route.flags & 0x02) ? s.frame_lcdc : s.io[kLCDC];
    const int ly = s.ly;
    // Index and priority are kept beside the colour because the sprite step needs them, and they
    // can't be recovered from the finished pixel.
    int index[256], priority[256];
    for (int x = 0; x < n; x++) {
        const MapPixel p = model_map_pixel(vs, lcdc, (lcdc & 0x08) ? 0x1C00 : 0x1800, (s.io[kSCX] + x) % 256,
                                           (s.io[kSCY] + ly) % 256);
        out[x] = model_color(vs.bg_palette, p.palette * 4 + p.index);
        index[x] = p.index;
        priority[x] = p.priority;
    }
    // The window is left out either always (flag 0x01) or when WY is at or beyond the route's
    // param (flag 0x08).
    const bool suppressed = (route.flags & 0x01) || ((route.flags & 0x08) && s.io[kWY] >= route.param);
    const int wx = s.io[kWX];
    bool window = false;
    // The window's left edge is column WX - 7, so with 160 columns WX 166 still shows one column
    // and 167 shows none.
    if ((lcdc & 0x20) && !suppressed && s.window_reached && wx < n + 7) {
        int right = n;
        if ((route.flags & 0x04) && n > 160) {
            right = 160;
            // Columns from 160 on become black with index 0 before the window is drawn. Sprites
            // can therefore still appear there, and this happens even when the window itself
            // starts further right.
            for (int x = 160; x < n; x++) out[x] = 0, index[x] = 0, priority[x] = 0;
        }
        // A WX below 7 puts the window's start left of the line: with WX 3, column 0 shows the
        // window's own column 4.
        for (int x = wx - 7 < 0 ? 0 : wx - 7; x < right; x++) {
            const MapPixel p = model_map_pixel(vs, lcdc, (lcdc & 0x40) ? 0x1C00 : 0x1800,
                                               (x - (wx - 7)) % 256, s.window_line);
            out[x] = model_color(vs.bg_palette, p.palette * 4 + p.index);
            index[x] = p.index;
            priority[x] = p.priority;
        }
        // Set even if the clip left no window column to draw, since the line counter advances in
        // that case too.
        window = true;
    }
    if (!(lcdc & 0x02)) return window;
    const int h = (lcdc & 0x04) ? 16 : 8;
    // Shared by both sprite lists, so a pixel of the set's own sprites keeps its column against
    // the extra ones.
    bool taken[256] = {};
    auto draw_list = [&](const uint8_t* oam, int count, const VideoSet& tiles, const uint8_t* private_tiles,
                         const uint8_t* palettes) {
        // The limit of ten sprites per line is counted for each list separately.
        int processed = 0;
        for (int i = 0; i < count && i < 40 && processed < 10; i++) {
            const uint8_t* e = oam + 4 * i;
            const int line = (ly + 16 - e[0]) & 255;
            if (line >= h) continue;
            processed++;
            // Comes after the count on purpose: a sprite outside the line sideways still uses up
            // one of the ten places.
            if (e[1] == 0 || e[1] - 8 >= n) continue;
            const int r = (e[3] & 0x40) ? h - 1 - line : line;
            // Private tiles are 40 slots of 32 bytes, enough for a 16-line sprite each. In VRAM a
            // tall sprite ignores the lowest bit of its tile number.
            const uint8_t* row_bytes =
                private_tiles ? private_tiles + (e[2] % 40) * 32 + 2 * r
                              : &tiles.vram[(e[3] >> 3) & 1][(h == 16 ? e[2] & 0xFE : e[2]) * 16 + 2 * r];
            for (int k = 0; k < 8; k++) {
                const int x = e[1] - 8 + k;
                if (x < 0 || x >= n) continue;
                const int c = model_tile_pixel(row_bytes, k, e[3] & 0x20);
                if (c == 0 || taken[x]) continue;
                // The column is claimed before the priority test. A sprite pixel hidden behind the
                // background thus still blocks later sprites there, and reversing the two steps
                // would let them show through.
                taken[x] = true;
                if ((lcdc & 0x01) && index[x] != 0 && ((e[3] & 0x80) || priority[x])) continue;
                out[x] = model_color(palettes, (e[3] & 7) * 4 + c);
            }
        }
    };
    draw_list(vs.oam, 40, vs, nullptr, vs.obj_palette);
    const ExtraSpriteList& extra = m->extra_sprites[route.set];
    // A negative source_set means no source. Otherwise tiles and palettes come from that set,
    // while priority is still judged against this route's background.
    if (extra.count > 0 && extra.source_set >= 0) {
        const VideoSet& source = s.sets[extra.source_set];
        draw_list(extra.oam, extra.count, source, extra.private_tiles ? extra.tiles : nullptr,
                  source.obj_palette);
    }
    return window;
}

// Everything random, but with sprites crowded onto the lines so that the limit and overlaps matter.
void randomise(Machine* m, std::mt19937* rng) {
    auto byte = [rng] { return static_cast<uint8_t>((*rng)() & 0xFF); };
    MachineSnapshot& s = m->s;
    for (VideoSet& vs : s.sets) {
        for (auto& bank : vs.vram)
            for (uint8_t& b : bank) b = byte();
        for (uint8_t& b : vs.bg_palette) b = byte();
        for (uint8_t& b : vs.obj_palette) b = byte();
        for (int i = 0; i < 40; i++) {
            vs.oam[4 * i] = static_cast<uint8_t>(byte() % 2 ? byte() : 16 + byte() % 40);
            vs.oam[4 * i + 1] = static_cast<uint8_t>(byte() % 4 ? byte() % 176 : byte());
            vs.oam[4 * i + 2] = byte();
            vs.oam[4 * i + 3] = byte();
        }
    }
    for (ExtraSpriteList& extra : m->extra_sprites) {
        for (uint8_t& b : extra.oam) b = byte();
        for (uint8_t& b : extra.tiles) b = byte();
        // Counts run from 0 to 47, past the 40 entries that may be used, so the cap is exercised
        // as well.
        extra.count = static_cast<uint8_t>(byte() % 48);
        // Gives -1, 0 or 1: no source, or either of the two sets.
        extra.source_set = static_cast<int8_t>(static_cast<int>(byte() % 3) - 1);
        extra.private_tiles = byte() & 1;
    }
    s.io[kLCDC] = static_cast<uint8_t>(0x80 | byte());
    s.frame_lcdc = static_cast<uint8_t>(0x80 | byte());
    s.io[kSCX] = byte();
    s.io[kSCY] = byte();
    s.io[kWX] = static_cast<uint8_t>(byte() % 180);
    s.io[kWY] = byte();
    s.window_reached = byte() % 4 != 0;
    s.window_line = byte();
}

// The machine's random contents depend on the seed alone, not on the path chosen, so two fixtures
// with one seed can be compared picture against picture.
struct Fixture {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    LineRoute routes[2];
    int width;

    // ssse3 chooses the colouring path; it is only honoured where the processor has SSSE3.
    explicit Fixture(uint32_t seed, bool ssse3 = true) {
        // ASSERT macros return from the function and can't be used in a constructor, so a failed
        // load is reported but does not stop the test.
        EXPECT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        ppu_use_ssse3(m.get(), ssse3);
        std::mt19937 rng(seed);
        randomise(m.get(), &rng);
        static constexpr int kWidths[] = {160, 192, 256, 100};
        width = kWidths[rng() % 4];
        static constexpr uint8_t kFlagSets[] = {0x00, 0x01, 0x02, 0x04, 0x06, 0x08, 0x0C, 0x05};
        for (int i = 0; i < 2; i++) {
            // Each route draws its own video set over 144 lines, and route 1 goes below route 0,
            // starting at picture row 144.
            routes[i] = LineRoute{static_cast<uint8_t>(i),
                                  0,
                                  144,
                                  static_cast<uint16_t>(144 * i),
                                  kFlagSets[rng() % 8],
                                  static_cast<uint8_t>(rng() & 0xFF)};
        }
        ppu_set_line_routes(m.get(), routes, 2, width, 288);
    }
    // Renders the first lines of a frame (all 144 unless told) and returns the first mismatch
    // against the model, or an empty string.
    std::string check_against_model(int lines = 144) {
        Machine* mm = m.get();
        for (int ly = 0; ly < lines; ly++) {
            mm->s.ly = static_cast<uint8_t>(ly);
            const uint8_t window_line = mm->s.window_line;
            bool window = false;
            uint32_t model[2][256];
            // The model must run before render_scanline, which advances the window line that the
            // model reads. The |= does not short-circuit, so both routes are modelled.
            for (int i = 0; i < 2; i++) window |= model_route_line(mm, routes[i], model[i]);
            render_scanline(mm);
            for (int i = 0; i < 2; i++) {
                const uint32_t* expected = model[i];
                // Picture rows are 256 pixels apart whatever the visible width is.
                const uint32_t* row = mm->picture + (144 * i + ly) * 256;
                for (int x = 0; x < width; x++) {
                    if (row[x] != expected[x]) {
                        return "route " + std::to_string(i) + " line " + std::to_string(ly) + " column " +
                               std::to_string(x) + ": got " + std::to_string(row[x]) + ", model " +
                               std::to_string(expected[x]);
                    }
                }
            }
            // The counter rises by one at most, even when both routes drew the window, and wraps
            // from 255 to 0.
            if (mm->s.window_line != static_cast<uint8_t>(window_line + (window ? 1 : 0))) {
                return "window line counter at line " + std::to_string(ly);
            }
        }
        return "";
    }
};

enum class Path { kPlain, kSsse3 };

struct PathCase {
    Path path;
    uint32_t seed;
};

class TilePaths : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        if (GetParam().path == Path::kSsse3 && !ppu_has_ssse3()) {
            GTEST_SKIP() << "this processor has no SSSE3; only the plain path can be checked";
        }
    }
};

TEST_P(TilePaths, MatchThePixelRules) {
    const bool ssse3 = GetParam().path == Path::kSsse3;
    Fixture f(GetParam().seed, ssse3);
    // Makes sure the requested path is really in use; otherwise a run could pass while checking
    // the other one.
    ASSERT_EQ(f.m->options.ssse3 != 0, ssse3);
    EXPECT_EQ(f.check_against_model(), "") << "seed " << GetParam().seed << ", width " << f.width;
}

std::vector<PathCase> path_cases() {
    std::vector<PathCase> cases;
    for (Path p : {Path::kPlain, Path::kSsse3})
        for (uint32_t seed = 1; seed <= 12; seed++) cases.push_back(PathCase{p, seed});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PpuRandomVram, TilePaths, ::testing::ValuesIn(path_cases()),
                         [](const ::testing::TestParamInfo<PathCase>& p) {
                             return std::string(p.param.path == Path::kPlain ? "Plain" : "Ssse3") + "Seed" +
                                    std::to_string(p.param.seed);
                         });

// The background is drawn only up to the window's left edge; around that edge, at the line's
// ends and with the wide-line clip, every column must still match the model.
struct WindowEdgeCase {
    // The window starts at column wx - 7. So 7 leaves no background, 166 on 160 columns leaves one
    // window column, and values below 7 start it off the line.
    int wx;
    int width;
    uint8_t flags;
};

class WindowEdges : public ::testing::TestWithParam<WindowEdgeCase> {};

TEST_P(WindowEdges, BackgroundAndWindowMeetAtTheEdge) {
    const WindowEdgeCase c = GetParam();
    for (bool ssse3 : {false, true}) {
        // Skips this pass only, as the plain pass has already run and its result still counts.
        if (ssse3 && !ppu_has_ssse3()) continue;
        Fixture f(7, ssse3);
        f.m->s.io[kLCDC] |= 0x20 | 0x02;
        f.m->s.io[kWX] = static_cast<uint8_t>(c.wx);
        f.m->s.window_reached = 1;
        f.width = c.width;
        for (int i = 0; i < 2; i++) {
            f.routes[i].flags = static_cast<uint8_t>(c.flags | (i ? kRouteFrameLcdc : 0));
            f.routes[i].set = static_cast<uint8_t>(i);
        }
        // Route 1 reads frame_lcdc where route 0 reads the register. Copying after the bits were
        // set above gives both the same window and sprite settings.
        f.m->s.frame_lcdc = f.m->s.io[kLCDC];
        // The constructor already set random routes and a random width, so the changed ones must
        // be handed over again.
        ppu_set_line_routes(f.m.get(), f.routes, 2, c.width, 288);
        EXPECT_EQ(f.check_against_model(), "") << "ssse3 " << ssse3;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ppu, WindowEdges,
    ::testing::Values(WindowEdgeCase{0, 160, 0}, WindowEdgeCase{3, 160, 0}, WindowEdgeCase{7, 160, 0},
                      WindowEdgeCase{8, 160, 0}, WindowEdgeCase{12, 160, 0}, WindowEdgeCase{86, 160, 0},
                      WindowEdgeCase{166, 160, 0}, WindowEdgeCase{87, 192, kRouteClipWindow},
                      WindowEdgeCase{166, 192, kRouteClipWindow}, WindowEdgeCase{167, 192, kRouteClipWindow},
                      WindowEdgeCase{190, 192, kRouteClipWindow}, WindowEdgeCase{198, 192, kRouteClipWindow},
                      WindowEdgeCase{198, 192, 0}, WindowEdgeCase{100, 100, 0}, WindowEdgeCase{106, 100, 0},
                      WindowEdgeCase{255, 256, 0}, WindowEdgeCase{20, 256, kRouteClipWindow}));

// A background that stops at the window after a few columns: partial tiles at both ends with
// none, one or two whole tiles between, for every fine scroll.
TEST(PpuShortSpans, MatchThePixelRulesAtEveryScroll) {
    for (bool ssse3 : {false, true}) {
        if (ssse3 && !ppu_has_ssse3()) continue;
        for (int scx = 0; scx < 8; scx++) {
            for (int columns = 1; columns <= 26; columns++) {
                // A new fixture for every pass, because rendering moves the window line counter
                // on.
                Fixture f(11, ssse3);
                f.m->s.io[kLCDC] |= 0x20 | 0x02;
                f.m->s.io[kSCX] = static_cast<uint8_t>(40 + scx);
                // The window then begins at column number columns, which makes that the length of
                // the background span.
                f.m->s.io[kWX] = static_cast<uint8_t>(7 + columns);
                f.m->s.window_reached = 1;
                // Sixteen lines pass through each of a tile's eight rows twice, which keeps this
                // many combinations quick.
                EXPECT_EQ(f.check_against_model(16), "")
                    << "ssse3 " << ssse3 << ", scroll " << scx << ", columns " << columns;
            }
        }
    }
}

TEST(PpuTilePaths, GiveIdenticalPictures) {
    if (!ppu_has_ssse3()) GTEST_SKIP() << "this processor has no SSSE3; there is only one path";
    for (uint32_t seed = 100; seed < 104; seed++) {
        Fixture plain(seed, false);
        Fixture fast(seed, true);
        ASSERT_EQ(plain.m->options.ssse3, 0);
        ASSERT_EQ(fast.m->options.ssse3, 1);
        for (int ly = 0; ly < 144; ly++) {
            plain.m->s.ly = static_cast<uint8_t>(ly);
            render_scanline(plain.m.get());
        }
        for (int ly = 0; ly < 144; ly++) {
            fast.m->s.ly = static_cast<uint8_t>(ly);
            render_scanline(fast.m.get());
        }
        // Compares the whole buffer, so pixels beyond the visible width must agree too, which the
        // model checks do not cover.
        EXPECT_EQ(std::memcmp(plain.m->picture, fast.m->picture, sizeof plain.m->picture), 0)
            << "seed " << seed;
    }
}

// The vector paths one by one: SSSE3 alone (AVX2 turned off), AVX2 (AVX-512 and GFNI turned
// off), AVX2 with GFNI, AVX-512 (GFNI turned off) and AVX-512 with GFNI and VBMI, each against
// the model on random video memory, at every fine scroll with short
// background spans, and at the window's edges, where the decoding writes whole tiles past both
// ends of a span.
enum class Vector { kSsse3Only, kAvx2, kAvx2Gfni, kAvx512, kAvx512Gfni };

struct VectorCase {
    Vector vector;
    uint32_t seed;
};

class VectorPaths : public ::testing::TestWithParam<VectorCase> {
protected:
    // The checks go from the common requirement to the special ones. A missing feature skips the
    // case, since otherwise the expectations in make would fail.
    void SetUp() override {
        if (!ppu_has_ssse3()) GTEST_SKIP() << "this processor has no SSSE3";
        if (GetParam().vector != Vector::kSsse3Only && !ppu_has_avx2())
            GTEST_SKIP() << "this processor has no AVX2";
        const Vector v = GetParam().vector;
        if ((v == Vector::kAvx512 || v == Vector::kAvx512Gfni) && !ppu_has_avx512()) {
            GTEST_SKIP() << "this processor has no AVX-512";
        }
        if (v == Vector::kAvx2Gfni && !ppu_has_gfni()) GTEST_SKIP() << "this processor has no GFNI";
        if (v == Vector::kAvx512Gfni && !ppu_has_gfni_avx512()) {
            GTEST_SKIP() << "this processor has no GFNI or no AVX-512 VBMI";
        }
    }
    std::unique_ptr<Fixture> make(uint32_t seed) {
        auto f = std::make_unique<Fixture>(seed, true);
        const bool avx2 = GetParam().vector != Vector::kSsse3Only;
        const Vector v = GetParam().vector;
        const bool avx512 = v == Vector::kAvx512 || v == Vector::kAvx512Gfni;
        const bool gfni = v == Vector::kAvx2Gfni || v == Vector::kAvx512Gfni;
        // Each call returns the state that resulted, so a mismatch shows that the wanted path is
        // not the one running. All three are set explicitly, including to off, so no wider path
        // takes over.
        EXPECT_EQ(ppu_use_avx2(f->m.get(), avx2), avx2);
        EXPECT_EQ(ppu_use_avx512(f->m.get(), avx512), avx512);
        EXPECT_EQ(ppu_use_gfni(f->m.get(), gfni), gfni);
        return f;
    }
};

TEST_P(VectorPaths, MatchThePixelRules) {
    auto f = make(GetParam().seed);
    EXPECT_EQ(f->check_against_model(), "") << "seed " << GetParam().seed << ", width " << f->width;
}

TEST_P(VectorPaths, ShortSpansAndWindowEdgesMatchThePixelRules) {
    for (int scx = 0; scx < 8; scx++) {
        // The lengths lie around tile and vector widths: 8 and 9, then 31, 32 and 33, with very
        // short and nearly full lines as well.
        for (int columns : {1, 5, 8, 9, 17, 31, 32, 33, 40, 150}) {
            auto f = make(GetParam().seed);
            f->m->s.io[kLCDC] |= 0x20 | 0x02;
            // The seed shifts the start by whole tiles, leaving the fine scroll at scx: seed 2
            // with scx 3 gives 19, which is tile 2, pixel 3.
            f->m->s.io[kSCX] = static_cast<uint8_t>(8 * GetParam().seed + scx);
            // Lengths 1 and 5 are used as WX itself, which puts the window's start left of the
            // line. The others place it after that many background columns.
            f->m->s.io[kWX] = static_cast<uint8_t>(columns < 7 ? columns : 7 + columns);
            f->m->s.window_reached = 1;
            EXPECT_EQ(f->check_against_model(12), "") << "scroll " << scx << ", columns " << columns;
        }
    }
}

std::vector<VectorCase> vector_cases() {
    std::vector<VectorCase> cases;
    for (Vector v :
         {Vector::kSsse3Only, Vector::kAvx2, Vector::kAvx2Gfni, Vector::kAvx512, Vector::kAvx512Gfni})
        for (uint32_t seed = 1; seed <= 6; seed++) cases.push_back(VectorCase{v, seed});
    return cases;
}

std::string vector_case_name(const ::testing::TestParamInfo<VectorCase>& p) {
    // Indexed by the enum's value, so the names must stay in the order of Vector. Test names may
    // hold only letters, digits and underscores.
    static constexpr const char* kNames[] = {"Ssse3Only", "Avx2", "Avx2Gfni", "Avx512", "Avx512Gfni"};
    return std::string(kNames[static_cast<int>(p.param.vector)]) + "Seed" + std::to_string(p.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Ppu, VectorPaths, ::testing::ValuesIn(vector_cases()), vector_case_name);

}  // namespace
