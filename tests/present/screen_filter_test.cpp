/*
 * Checks the screen filters by turning small synthetic pictures into output pixels and comparing
 * these with fixed colours, a double-precision formula or the output of a second filter that
 * starts empty. A run takes two steps: filter_prepare converts the colours, compares them with the
 * previous frame and marks the cells to redraw, then filter_rows renders the marked cells of a
 * range of rows. A ScreenFilter keeps its buffers and last frame between runs, so several tests
 * feed one filter a series of frames, and the order of those calls decides what is recomputed.
 */
#include "present/screen_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/present/alloc_hook.h"
#include "tests/present/picture_util.h"

namespace {

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// The filter starts zeroed, the empty state filter_prepare accepts, and lives for the whole test,
// so a second pass sees the frame the first one left. A failed ASSERT only leaves the test body;
// TearDown still runs and releases the buffers.
struct FilterFixture : ::testing::Test {
    ScreenFilter sf{};
    void TearDown() override { filter_free(&sf); }

    // Renders one whole frame. On false nothing has been rendered and there may be no output to
    // read, so callers wrap this in ASSERT_TRUE before they use out or output_copy.
    bool pass(const TestPicture& p, int filter, int colors, int factor) {
        if (!filter_prepare(&sf, p.pixels.data(), p.width, p.height, p.stride, filter, colors, factor)) {
            return false;
        }
        filter_rows(&sf, 0, sf.height);
        return true;
    }
    // x and y count output pixels, not picture cells: at factor 3, cell (1, 0) begins at x = 3.
    // Output rows are packed at filter_output_width, whatever stride the source picture has.
    uint32_t out(int x, int y) const {
        return sf.output[static_cast<size_t>(y) * filter_output_width(&sf) + x];
    }
    std::vector<uint32_t> output_copy() const {
        return std::vector<uint32_t>(
            sf.output, sf.output + static_cast<size_t>(filter_output_width(&sf)) * filter_output_height(&sf));
    }
};

// The name becomes the last part of the gtest name, so it must be unique in the suite and hold
// only letters, digits or underscores.
struct ColorCase {
    const char* name;
    int colors;
    uint32_t in;
    uint32_t expected;
};

class ColorModes : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorModes, ConvertsPixel) {
    const ColorCase& c = GetParam();
    EXPECT_EQ(color_convert(c.in, c.colors), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ColorModes,
    ::testing::Values(ColorCase{"OriginalDropsTopByte", kColorsOriginal, 0xAB123456, 0x123456},
                      ColorCase{"GreyRed", kColorsBlackWhite, 0xFF0000, rgb(76, 76, 76)},
                      ColorCase{"GreyWhite", kColorsBlackWhite, 0xFFFFFF, 0xFFFFFF},
                      ColorCase{"GreyBlack", kColorsBlackWhite, 0x000000, 0x000000},
                      ColorCase{"GreyIgnoresTopByte", kColorsBlackWhite, 0xFF0000FF, rgb(29, 29, 29)},
                      ColorCase{"GreenBlack", kColorsGreen, 0x000000, rgb(15, 56, 15)},
                      ColorCase{"GreenWhite", kColorsGreen, 0xFFFFFF, rgb(155, 188, 15)},
                      ColorCase{"GreenDarkGrey", kColorsGreen, 0x202020, rgb(27, 72, 27)},
                      ColorCase{"GreenMidGrey", kColorsGreen, 0x808080, rgb(94, 135, 31)}),
    [](const ::testing::TestParamInfo<ColorCase>& p) { return std::string(p.param.name); });

// The second pass changes only the colour mode, so it also shows that a picture already drawn is
// drawn again. Its grey 143 is the rounded mean of the first result: (119 + 190 + 119) / 3 =
// 142.67.
TEST_F(FilterFixture, LcdSingleCellWhite) {
    const TestPicture white = flat_picture(3, 3, 0xFFFFFF);
    ASSERT_TRUE(pass(white, kFilterLcd, kColorsOriginal, 1));
    EXPECT_EQ(out(1, 1), rgb(119, 190, 119));
    ASSERT_TRUE(pass(white, kFilterLcd, kColorsBlackWhite, 1));
    EXPECT_EQ(out(1, 1), rgb(143, 143, 143));
}

TEST_F(FilterFixture, LcdCellOfThreeWhite) {
    const TestPicture white = flat_picture(2, 2, 0xFFFFFF);
    ASSERT_TRUE(pass(white, kFilterLcd, kColorsOriginal, 3));
    ASSERT_EQ(sf.factor, 3);
    // Across a cell the strongest channel goes from red to green to blue, like the stripes of a
    // panel. The top and bottom rows are equal and darker than the middle one, so one array serves
    // both.
    const uint32_t edge_row[3] = {rgb(190, 119, 119), rgb(140, 225, 140), rgb(119, 119, 190)};
    const uint32_t middle_row[3] = {rgb(225, 140, 140), rgb(223, 255, 223), rgb(140, 140, 225)};
    const uint32_t* rows[3] = {edge_row, middle_row, edge_row};
    // Every cell of the flat picture looks the same, the copied ones included.
    for (int cy = 0; cy < 2; cy++) {
        for (int cx = 0; cx < 2; cx++) {
            for (int i = 0; i < 3; i++) {
                for (int k = 0; k < 3; k++) {
                    EXPECT_EQ(out(cx * 3 + k, cy * 3 + i), rows[i][k])
                        << "cell " << cx << "," << cy << " at " << i << "," << k;
                }
            }
        }
    }
}

TEST_F(FilterFixture, DotsWhiteAreaStaysWhite) {
    const TestPicture white = flat_picture(5, 4, 0xFFFFFF);
    ASSERT_TRUE(pass(white, kFilterDots, kColorsOriginal, 1));
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 5; x++) EXPECT_EQ(out(x, y), 0xFFFFFFu) << x << "," << y;
    }
    // With larger cells the sums stay at about 1 between the dots too: no grey grid at any factor.
    for (int f = 2; f <= 16; f++) {
        ASSERT_TRUE(pass(white, kFilterDots, kColorsOriginal, f));
        uint32_t darkest = 255;
        for (int y = 0; y < 4 * f; y++) {
            for (int x = 0; x < 5 * f; x++) {
                const uint32_t p = out(x, y);
                darkest = std::min({darkest, p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF});
            }
        }
        EXPECT_GE(darkest, 253u) << "factor " << f;
    }
}

// With one white cell on black, each neighbour shows a single term of the sum. By the formula in
// reference_dots a side cell gets 0.65 * exp(-2.4 * 0.9516) * 255, about 17, and a corner, at
// squared distance 2, about 2. Cells two away stay 0 because the sum covers only 3 by 3 cells.
TEST_F(FilterFixture, DotsBleedEvenlyIntoNeighbours) {
    TestPicture p = flat_picture(5, 5, 0);
    p.at(2, 2) = 0xFFFFFF;
    ASSERT_TRUE(pass(p, kFilterDots, kColorsOriginal, 1));
    const uint32_t side = out(1, 2);
    const uint32_t corner = out(1, 1);
    EXPECT_EQ(out(3, 2), side);
    EXPECT_EQ(out(2, 1), side);
    EXPECT_EQ(out(2, 3), side);
    EXPECT_EQ(out(3, 3), corner);
    EXPECT_EQ(out(3, 1), corner);
    EXPECT_EQ(out(1, 3), corner);
    EXPECT_GT(side & 0xFF, corner & 0xFF);
    EXPECT_GT(corner & 0xFF, 0u);
    EXPECT_EQ(out(0, 2), 0u);
    EXPECT_EQ(out(2, 4), 0u);
    EXPECT_EQ(out(2, 2), 0xFFFFFFu);
}

// The dots' sub-pixel straight from its definition, in double precision, as 0..255 per channel.
void reference_dots(const TestPicture& p, int f, int sx, int sy, double out[3]) {
    // Splits the output position into a cell and a place inside it, taken at the sub-pixel's
    // middle. With f = 4 and sx = 6, cx is 1, k is 2 and x is 2.5 / 4 = 0.625.
    const int i = sy % f;
    const int k = sx % f;
    const int cx = sx / f;
    const int cy = sy / f;
    const double x = (k + 0.5) / f;
    const double y = (i + 0.5) / f;
    out[0] = out[1] = out[2] = 0;
    for (int v = 0; v < 9; v++) {
        const int dx = v % 3 - 1;
        const int dy = v / 3 - 1;
        // Outside the picture the nearest border cell stands in, but the distance below still uses
        // the unclamped dx and dy. Otherwise the border cell would be added again at its own place
        // and the edges would come out too bright.
        const int nx = std::min(std::max(cx + dx, 0), p.width - 1);
        const int ny = std::min(std::max(cy + dy, 0), p.height - 1);
        const uint32_t c = p.pixels[static_cast<size_t>(ny) * p.stride + nx];
        const double ch[3] = {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0};
        // Brightness falls into 32 levels, and the min keeps full white, which could reach 32, in
        // level 31. Taking the middle of the level, s runs from about 1.048 for black to 0.952 for
        // white, so brighter dots fall off more slowly and spread further.
        const int level = std::min(static_cast<int>((ch[0] * 0.3 + ch[1] * 0.59 + ch[2] * 0.11) * 32), 31);
        const double s = 1.05 - ((level + 0.5) / 32) * 0.1;
        const double squared_distance = (x - 0.5 - dx) * (x - 0.5 - dx) + (y - 0.5 - dy) * (y - 0.5 - dy);
        // v == 4 is the cell itself, with dx and dy both 0. Its 1.07 lifts the middle of a white
        // dot above 1, which the clamp at the end cuts back to 255.
        const double weight = std::exp(-2.4 * squared_distance * s) * (v == 4 ? 1.07 : 0.65);
        for (int n = 0; n < 3; n++) out[n] += ch[n] * weight;
    }
    for (int n = 0; n < 3; n++) out[n] = std::min(std::max(out[n] * 255, 0.0), 255.0);
}

// FilterFixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class DotsReference : public FilterFixture, public ::testing::WithParamInterface<int> {};

TEST_P(DotsReference, FollowsDefinition) {
    const int f = GetParam();
    const TestPicture p = mixed_picture(9, 8, 21);
    ASSERT_TRUE(pass(p, kFilterDots, kColorsOriginal, f));
    int mismatches = 0;
    for (int sy = 0; sy < 8 * f; sy++) {
        for (int sx = 0; sx < 9 * f; sx++) {
            double want[3];
            reference_dots(p, f, sx, sy, want);
            const uint32_t got = out(sx, sy);
            const double have[3] = {static_cast<double>((got >> 16) & 255),
                                    static_cast<double>((got >> 8) & 255), static_cast<double>(got & 255)};
            for (int n = 0; n < 3; n++) {
                // Rounding to the nearest whole value accounts for a difference of up to 0.5; the
                // extra 0.001 leaves room for arithmetic less precise than the reference.
                // Truncation would fail here.
                if (std::abs(have[n] - want[n]) > 0.501) mismatches++;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Both kinds of row length occur: 4 and 16 are multiples of four, while the other factors need the
// padding that FilterFactor checks.
INSTANTIATE_TEST_SUITE_P(Factors, DotsReference, ::testing::Values(1, 2, 3, 4, 6, 11, 16));

// factor is the requested one held to 1..16, and always 1 without a filter. padded is factor
// rounded up to a multiple of four: 3 gives 4, 5 gives 8, 12 stays 12.
struct FactorCase {
    int filter;
    int requested;
    int factor;
    int padded;
};

class FilterFactor : public FilterFixture, public ::testing::WithParamInterface<FactorCase> {};

TEST_P(FilterFactor, ClampsAndPads) {
    const FactorCase& c = GetParam();
    const TestPicture p = flat_picture(4, 3, 0x336699);
    ASSERT_TRUE(pass(p, c.filter, kColorsBlackWhite, c.requested));
    EXPECT_EQ(sf.factor, c.factor);
    EXPECT_EQ(sf.padded, c.padded);
    EXPECT_EQ(filter_output_width(&sf), 4 * c.factor);
    EXPECT_EQ(filter_output_height(&sf), 3 * c.factor);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterFactor,
                         ::testing::Values(FactorCase{kFilterNone, 4, 1, 4}, FactorCase{kFilterLcd, 0, 1, 4},
                                           FactorCase{kFilterLcd, 3, 3, 4}, FactorCase{kFilterDots, 5, 5, 8},
                                           FactorCase{kFilterDots, 12, 12, 12},
                                           FactorCase{kFilterLcd, 20, 16, 16}));

TEST_F(FilterFixture, NoFilterShowsConvertedColours) {
    // The stride of 8 is wider than the picture. Pixel (2, 1) sits at index 10; code that took the
    // width as the stride would read index 5, which is red, and give 76 instead of 29.
    TestPicture p = flat_picture(3, 2, 0xFF0000, 8);
    p.at(2, 1) = 0x0000FF;
    ASSERT_TRUE(pass(p, kFilterNone, kColorsBlackWhite, 6));
    EXPECT_EQ(out(0, 0), rgb(76, 76, 76));
    EXPECT_EQ(out(2, 1), rgb(29, 29, 29));
}

// A changed cell marks itself and its eight neighbours, cut off at the picture's edge: (7, 5) in
// an 8 by 6 picture marks only columns 6..7 and rows 4..5.
struct DirtyCase {
    const char* name;
    std::vector<std::pair<int, int>> changed;
    int x0, y0, x1, y1;  // the marked rectangle, inclusive
};

class FilterDirty : public FilterFixture, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(FilterDirty, MarksNeighbourhoodOfChangedPixels) {
    const DirtyCase& c = GetParam();
    TestPicture p = mixed_picture(8, 6, 3);
    // The first frame has nothing to be compared with, so a full pass has to come first. Only then
    // does the next filter_prepare mark just what differs.
    ASSERT_TRUE(pass(p, kFilterLcd, kColorsOriginal, 2));
    for (auto [x, y] : c.changed) p.at(x, y) ^= 0x010101;
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 8, 6, 8, kFilterLcd, kColorsOriginal, 2));
    int marked = 0;
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 8; x++) {
            const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
            EXPECT_EQ(sf.dirty[y * 8 + x], inside ? 1 : 0) << x << "," << y;
            marked += inside;
        }
    }
    // Cells marked by two changes count once: the overlapping pair gives 4 * 3 = 12, not 9 + 9.
    EXPECT_EQ(sf.dirty_count, marked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterDirty,
    ::testing::Values(DirtyCase{"Inside", {{3, 3}}, 2, 2, 4, 4}, DirtyCase{"TopLeft", {{0, 0}}, 0, 0, 1, 1},
                      DirtyCase{"BottomRight", {{7, 5}}, 6, 4, 7, 5},
                      DirtyCase{"LeftEdge", {{0, 3}}, 0, 2, 1, 4}, DirtyCase{"TopEdge", {{4, 0}}, 3, 0, 5, 1},
                      DirtyCase{"OverlappingPair", {{3, 3}, {4, 3}}, 2, 2, 5, 4}),
    [](const ::testing::TestParamInfo<DirtyCase>& p) { return std::string(p.param.name); });

TEST_F(FilterFixture, IdenticalFrameRecomputesNothing) {
    TestPicture p = mixed_picture(24, 20, 7);
    ASSERT_TRUE(pass(p, kFilterDots, kColorsOriginal, 3));
    const std::vector<uint32_t> first = output_copy();
    // Only the unused top byte differs.
    for (uint32_t& v : p.pixels) v |= 0xFF000000;
    // Every raw pixel value has changed but no converted colour has, so this holds only if
    // filter_prepare compares colours after conversion.
    ASSERT_TRUE(
        filter_prepare(&sf, p.pixels.data(), p.width, p.height, p.stride, kFilterDots, kColorsOriginal, 3));
    EXPECT_EQ(sf.dirty_count, 0);
    for (int i = 0; i < p.width * p.height; i++) ASSERT_EQ(sf.dirty[i], 0) << i;
    // filter_rows returns how many cells it computed. With none marked it must also leave the
    // earlier output in place, as the next check shows.
    EXPECT_EQ(filter_rows(&sf, 0, sf.height), 0);
    EXPECT_EQ(output_copy(), first);
}

TEST_F(FilterFixture, IdenticalCellsAreComputedOnce) {
    TestPicture p = flat_picture(16, 10, 0x2040C0);
    for (int y = 5; y < 10; y++) {
        for (int x = 0; x < 16; x++) p.at(x, y) = 0xC08020;
    }
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 16, 10, 16, kFilterLcd, kColorsOriginal, 4));
    EXPECT_EQ(filter_rows(&sf, 0, 10), 2);
    // The dots see the neighbourhood: flat areas of each colour, and the rows along the border.
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 16, 10, 16, kFilterDots, kColorsOriginal, 4));
    // Four different neighbourhoods occur: rows 0 to 3, row 4 with the other colour below, row 5
    // with it above, and rows 6 to 9. The picture's edges add none, since the repeated border
    // cells look like more of the same colour.
    EXPECT_EQ(filter_rows(&sf, 0, 10), 4);
}

TEST_F(FilterFixture, SettingsChangeRecomputesEveryCell) {
    const TestPicture p = mixed_picture(10, 8, 11);
    ASSERT_TRUE(pass(p, kFilterLcd, kColorsOriginal, 2));
    const int all = p.width * p.height;
    struct Step {
        int filter, colors, factor;
    };
    // Each step changes one setting from the step before, first colours, then filter, then factor,
    // while the picture stays the same. Any of them alone must mark every cell.
    for (Step s : {Step{kFilterLcd, kColorsGreen, 2}, Step{kFilterDots, kColorsGreen, 2},
                   Step{kFilterDots, kColorsGreen, 3}}) {
        ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 10, 8, 10, s.filter, s.colors, s.factor));
        EXPECT_EQ(sf.dirty_count, all);
        // Finishes the frame, so that the next full count comes from the changed setting and not
        // from cells still waiting to be drawn.
        filter_rows(&sf, 0, 8);
    }
}

struct IncrementalCase {
    int filter;
    int colors;
    int factor;
};

class FilterIncremental : public ::testing::TestWithParam<IncrementalCase> {};

// Rendering only the changed neighbourhoods must give what a pass from scratch gives.
TEST_P(FilterIncremental, MatchesFreshPass) {
    const IncrementalCase& c = GetParam();
    ScreenFilter kept{};
    TestPicture p = mixed_picture(33, 21, 5);
    for (int frame = 0; frame < 4; frame++) {
        // 33 * 21 / 12 gives 57 changes a frame. Each marks at most 9 cells, so at most 513 of the
        // 693 are redrawn and the rest must still be right from earlier frames. A cell wrongly
        // left unmarked keeps its old pixels and shows up in the comparison.
        if (frame > 0) scatter_changes(&p, 12, static_cast<uint32_t>(frame));
        ASSERT_TRUE(filter_prepare(&kept, p.pixels.data(), p.width, p.height, p.stride, c.filter, c.colors,
                                   c.factor));
        filter_rows(&kept, 0, kept.height);
        ScreenFilter fresh{};
        ASSERT_TRUE(filter_prepare(&fresh, p.pixels.data(), p.width, p.height, p.stride, c.filter, c.colors,
                                   c.factor));
        filter_rows(&fresh, 0, fresh.height);
        const size_t n = static_cast<size_t>(filter_output_width(&fresh)) * filter_output_height(&fresh);
        EXPECT_EQ(std::memcmp(kept.output, fresh.output, n * sizeof(uint32_t)), 0) << "frame " << frame;
        filter_free(&fresh);
    }
    filter_free(&kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterIncremental,
                         ::testing::Values(IncrementalCase{kFilterNone, kColorsGreen, 1},
                                           IncrementalCase{kFilterLcd, kColorsOriginal, 1},
                                           IncrementalCase{kFilterLcd, kColorsBlackWhite, 3},
                                           IncrementalCase{kFilterDots, kColorsOriginal, 2},
                                           IncrementalCase{kFilterDots, kColorsGreen, 5},
                                           IncrementalCase{kFilterDots, kColorsOriginal, 16}));

struct SizeStep {
    int width, height, factor;
    int allocations;  // expected from present_alloc at this step
};

// The whole-table view goes on and off with the game: buffers that fit are kept, and a pass on a
// smaller picture in larger buffers still matches a pass from scratch.
TEST(FilterBuffers, SizeChangesAllocateOnlyWhenOutgrown) {
    // Sizes are judged per buffer. 193 * 290 = 55970 cells outgrow the 55680 seen so far, but at
    // factor 1 the output needs far less than the 55680 * 16 pixels already held, so only the
    // three per-cell buffers grow.
    const SizeStep steps[] = {
        {192, 290, 3, 6},  // first set-up: converted, previous, dirty, output, weights, masks
        {160, 144, 3, 0}, {192, 290, 3, 0},
        {160, 144, 2, 0}, {192, 290, 4, 3},  // a larger factor: output, weights and masks grow
        {160, 144, 3, 0}, {193, 290, 1, 3},  // more cells: converted, previous and dirty grow
        {192, 290, 4, 0},
    };
    ScreenFilter kept{};
    int n = 0;
    for (const SizeStep& st : steps) {
        // n advances inside this message, so the seed below is one more than the step number shown
        // and each step gets its own picture.
        SCOPED_TRACE(testing::Message()
                     << "step " << n++ << ": " << st.width << "x" << st.height << " f" << st.factor);
        const TestPicture p = mixed_picture(st.width, st.height, static_cast<uint32_t>(n));
        {
            // The inner scope limits the count to this one filter_prepare; the fresh filter
            // further down allocates its own buffers and must stay out of it. With -1 no request
            // is refused.
            ScopedFailingAlloc count(-1);
            ASSERT_TRUE(filter_prepare(&kept, p.pixels.data(), p.width, p.height, p.stride, kFilterDots,
                                       kColorsOriginal, st.factor));
            EXPECT_EQ(count.state.calls, st.allocations);
        }
        // The size differs from the previous step each time, so the kept frame cannot be compared
        // cell by cell and everything has to be marked.
        EXPECT_EQ(kept.dirty_count, int64_t{st.width} * st.height);
        filter_rows(&kept, 0, kept.height);
        ScreenFilter fresh{};
        ASSERT_TRUE(filter_prepare(&fresh, p.pixels.data(), p.width, p.height, p.stride, kFilterDots,
                                   kColorsOriginal, st.factor));
        filter_rows(&fresh, 0, fresh.height);
        // The byte count for the comparison comes from the fresh filter, so both sizes have to
        // agree before memcmp reads the kept output.
        ASSERT_EQ(filter_output_width(&kept), filter_output_width(&fresh));
        ASSERT_EQ(filter_output_height(&kept), filter_output_height(&fresh));
        const size_t pixels = static_cast<size_t>(filter_output_width(&fresh)) * filter_output_height(&fresh);
        EXPECT_EQ(std::memcmp(kept.output, fresh.output, pixels * sizeof(uint32_t)), 0);
        filter_free(&fresh);
    }
    filter_free(&kept);
}

TEST_F(FilterFixture, MissingMemoryEmptiesStateAndRetries) {
    const TestPicture p = mixed_picture(6, 5, 2);
    ASSERT_TRUE(pass(p, kFilterLcd, kColorsOriginal, 2));
    // Six buffers; refuse each in turn. A new factor forces new buffers.
    for (int allowed = 0; allowed < 6; allowed++) {
        ScopedFailingAlloc refuse(allowed);
        // The first refusal empties the state, so each later attempt needs all six buffers again
        // and still fails with five allowed. Had the old buffers been kept, three allocations
        // would do for the larger factor and the loop would fail at allowed = 3.
        EXPECT_FALSE(filter_prepare(&sf, p.pixels.data(), 6, 5, 6, kFilterLcd, kColorsOriginal, 3))
            << allowed;
        EXPECT_EQ(sf.output, nullptr);
        EXPECT_EQ(sf.converted, nullptr);
        EXPECT_EQ(sf.width, 0);
        EXPECT_EQ(filter_rows(&sf, 0, 5), 0);
    }
    // The last refusal ended with its scope. The settings and picture equal those of the first
    // pass, yet all 6 * 5 cells are marked, because nothing of that frame survived.
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 6, 5, 6, kFilterLcd, kColorsOriginal, 2));
    EXPECT_EQ(sf.dirty_count, 30);
}

}  // namespace
