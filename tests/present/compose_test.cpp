/*
 * Checks what compose_frame hands the window: which pixels to show, their size and stride, where
 * they go and whether the stretch is smooth. The fixture keeps one PresentState across paints, so
 * tests can follow the kept de-flicker result, the filter's buffers and the serial that tells a
 * new frame from a repaint. The game picture goes in as a view through ComposeInput, and the
 * pixels that come out lie in the state or, without memory, in the picture itself. Two tests put a
 * row runner into the state and compare its filtered output with a separate pass.
 */
#include "present/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/present/alloc_hook.h"
#include "tests/present/picture_util.h"
#include "tools/corvane-cli/game_runner.h"

namespace {

constexpr int kGameStride = 256;  // the game's picture rows

struct ComposeFixture : ::testing::Test {
    PresentState ps{};
    TestPicture picture{};
    ComposeInput in{};

    void TearDown() override { present_free(&ps); }

    // The picture is made at the full stride and only then narrowed to w, so generated pixels also
    // lie beyond column w in each row. in.picture_serial stays as it was: a test that wants a
    // picture of the same size taken as a new frame has to change the serial itself.
    void set_picture(int w, int h, uint32_t seed = 1) {
        picture = mixed_picture(kGameStride, h, seed);
        picture.width = w;
        in.has_game = 1;
        in.picture = PictureView{picture.pixels.data(), w, h, kGameStride};
    }
    ComposedFrame paint(int cw, int ch) { return compose_frame(&ps, &in, cw, ch); }
};

// One picture and window, the settings, and the expected result. smooth is 0 for sharp, 1 for
// smooth and 2 for crisp-even scaling. The dest values are the rectangle in the window; the frame
// values are the size of the buffer handed over, which exceeds the picture once a filter or
// crisp-even enlarges it.
struct ScaleCase {
    const char* name;
    int w, h, cw, ch;
    uint8_t smooth, filter, colors;
    int dest_x, dest_y, dest_w, dest_h;
    int frame_w, frame_h;
    // 1 asks for a bilinear stretch. A whole multiple needs none even in smooth mode: 160 to 320
    // gives 0, while 160 to 330 gives 1.
    uint8_t smooth_stretch;
};

class ComposeScale : public ComposeFixture, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ComposeScale, PlacesAndSizesFrame) {
    const ScaleCase& c = GetParam();
    set_picture(c.w, c.h);
    in.smooth = c.smooth;
    in.filter = c.filter;
    in.colors = c.colors;
    const ComposedFrame f = paint(c.cw, c.ch);
    ASSERT_NE(f.pixels, nullptr);
    EXPECT_EQ(f.dest_x, c.dest_x);
    EXPECT_EQ(f.dest_y, c.dest_y);
    EXPECT_EQ(f.dest_w, c.dest_w);
    EXPECT_EQ(f.dest_h, c.dest_h);
    EXPECT_EQ(f.width, c.frame_w);
    EXPECT_EQ(f.height, c.frame_h);
    EXPECT_EQ(f.stride, c.frame_w);
    EXPECT_EQ(f.smooth_stretch, c.smooth_stretch);
}

// Worked for TableFractional: the smaller of 1920 / 192 and 1080 / 290 is 3.724, so the table is
// 1080 high, 715 wide after rounding down, and x is (1920 - 715) / 2 = 602. With 1024 rows the
// scale is 3.53 and sharp scaling still takes the whole 3. A filter enlarges by the next whole
// factor, 4 for a scale of 3.724, which gives 768 by 1160; the factor is capped at 16, so 10
// pixels become 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeScale,
    ::testing::Values(
        ScaleCase{"NarrowWholeScale", 160, 144, 330, 300, 0, 0, 0, 5, 6, 320, 288, 160, 144, 0},
        ScaleCase{"TableWholeScale", 192, 290, 1280, 1024, 0, 0, 0, 352, 77, 576, 870, 192, 290, 0},
        ScaleCase{"TableWholeScaleLcd", 192, 290, 1280, 1024, 0, 2, 0, 352, 77, 576, 870, 576, 870, 0},
        ScaleCase{"TableFractional", 192, 290, 1920, 1080, 0, 0, 0, 602, 0, 715, 1080, 192, 290, 0},
        ScaleCase{"TableFractionalDots", 192, 290, 1920, 1080, 0, 1, 0, 602, 0, 715, 1080, 768, 1160, 1},
        ScaleCase{"Shrunk", 160, 144, 100, 100, 0, 0, 0, 0, 5, 100, 90, 160, 144, 0},
        // m = 1.9: a whole scale of 1 would waste too much, so the fractional scale drops pixels.
        ScaleCase{"FarFromWhole", 160, 144, 304, 1000, 0, 0, 0, 0, 363, 304, 273, 160, 144, 0},
        ScaleCase{"SmoothExactFit", 160, 144, 320, 288, 1, 0, 0, 0, 0, 320, 288, 160, 144, 0},
        ScaleCase{"SmoothFit", 160, 144, 330, 300, 1, 0, 0, 0, 1, 330, 297, 160, 144, 1},
        ScaleCase{"SmoothFitLcd", 160, 144, 330, 300, 1, 2, 0, 0, 1, 330, 297, 480, 432, 1},
        ScaleCase{"WholeScaleLcd", 160, 144, 330, 300, 0, 2, 1, 5, 6, 320, 288, 320, 288, 0},
        ScaleCase{"FactorCapped", 10, 10, 1000, 1000, 0, 1, 0, 0, 0, 1000, 1000, 160, 160, 1},
        ScaleCase{"ColoursOnly", 192, 290, 1920, 1080, 0, 0, 2, 602, 0, 715, 1080, 192, 290, 0},
        ScaleCase{"ColoursOnlySmooth", 160, 144, 330, 300, 1, 0, 1, 0, 1, 330, 297, 160, 144, 1},
        // Crisp-even: the fit, from the picture enlarged by the whole factor above the scale.
        ScaleCase{"CrispEvenFractional", 192, 290, 1920, 1080, 2, 0, 0, 602, 0, 715, 1080, 768, 1160, 1},
        ScaleCase{"CrispEvenHandheldScale", 160, 144, 414, 373, 2, 0, 0, 0, 0, 414, 372, 480, 432, 1},
        ScaleCase{"CrispEvenExactFit", 160, 144, 320, 288, 2, 0, 0, 0, 0, 320, 288, 320, 288, 0},
        ScaleCase{"CrispEvenColours", 160, 144, 330, 300, 2, 0, 1, 0, 1, 330, 297, 480, 432, 1},
        ScaleCase{"CrispEvenLcd", 160, 144, 330, 300, 2, 2, 0, 0, 1, 330, 297, 480, 432, 1},
        ScaleCase{"CrispEvenShrunk", 160, 144, 100, 100, 2, 0, 0, 0, 5, 100, 90, 160, 144, 1}),
    [](const ::testing::TestParamInfo<ScaleCase>& p) { return std::string(p.param.name); });

struct EmptyCase {
    const char* name;
    uint8_t has_game;
    bool pixels;
    int cw, ch;
};

class ComposeEmpty : public ComposeFixture, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(ComposeEmpty, ShowsNothing) {
    const EmptyCase& c = GetParam();
    set_picture(160, 144);
    in.has_game = c.has_game;
    in.filter = kFilterLcd;
    if (!c.pixels) in.picture.pixels = nullptr;
    const ComposedFrame f = paint(c.cw, c.ch);
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.dest_w, 0);
    EXPECT_EQ(f.dest_h, 0);
    EXPECT_EQ(f.smooth_stretch, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeEmpty,
    ::testing::Values(EmptyCase{"Minimised", 1, true, 0, 600}, EmptyCase{"NoHeight", 1, true, 800, 0},
                      EmptyCase{"Negative", 1, true, -5, 100}, EmptyCase{"NoGame", 0, true, 800, 600},
                      EmptyCase{"NoPicture", 1, false, 800, 600}),
    [](const ::testing::TestParamInfo<EmptyCase>& p) { return std::string(p.param.name); });

TEST_F(ComposeFixture, WithoutStagesShowsDeflickerResult) {
    set_picture(160, 144);
    const ComposedFrame f = paint(330, 300);
    ASSERT_NE(f.pixels, nullptr);
    // The same pointer, not just equal content: with no filter, colours or enlargement the kept
    // result is handed out without a copy.
    EXPECT_EQ(f.pixels, ps.deflicker_result);
    EXPECT_EQ(f.stride, 160);
    EXPECT_EQ(f.pixels[143 * 160 + 159], picture.at(159, 143));
}

// Stripes one game pixel wide, white and black, across or down: how wide each white one is shown,
// painted as the window paints (a smooth stretch bilinear, otherwise the nearest pixel).
struct StripeWidths {
    double narrowest, widest;
    int most_blended;  // pixels between black and white in one stripe: one at each edge is crisp
};

// Measures the white stripes along one line through the middle of the picture. A width is the sum
// of brightness over the pixels, so a half-lit edge counts as half: levels 0.5, 1, 1 and 0.5 make
// 3 pixels. The scaling mode in the input is left alone, but its picture is replaced.
StripeWidths stripe_widths(ComposeInput* in, int w, int h, int cw, int ch, bool across) {
    PresentState ps{};  // afresh: the de-flicker would mix in the stripes painted before
    std::vector<uint32_t> stripes(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            stripes[static_cast<size_t>(y) * w + x] = ((across ? x : y) % 2 == 0) ? 0xFFFFFFu : 0;
    in->has_game = 1;
    in->picture = PictureView{stripes.data(), w, h, w};
    const ComposedFrame f = compose_frame(&ps, in, cw, ch);
    std::vector<uint32_t> image(static_cast<size_t>(cw) * ch);
    paint_composed(&f, cw, ch, image.data());
    present_free(&ps);
    const int n = across ? w : h;
    const int shown = across ? f.dest_w : f.dest_h;
    const double scale = static_cast<double>(shown) / n;
    // Along the middle line of the picture, from its first shown pixel.
    const auto level = [&](int i) {
        const int x = across ? f.dest_x + i : f.dest_x + f.dest_w / 2;
        const int y = across ? f.dest_y + f.dest_h / 2 : f.dest_y + i;
        return (image[static_cast<size_t>(y) * cw + x] & 0xFF) / 255.0;
    };
    StripeWidths r{1e9, 0, 0};
    for (int s = 2; s < n - 2; s += 2) {
        // One pixel of margin catches light blended into the neighbours. At scale 2.5875 stripe 2
        // covers 5.175 to 7.7625, so pixels 4 to 8 are summed, and the next white stripe starts
        // only at 10.35.
        const int first = static_cast<int>(std::floor(s * scale)) - 1;
        const int last = static_cast<int>(std::ceil((s + 1) * scale));
        double width = 0;
        int blended = 0;
        for (int i = first; i <= last; i++) {
            width += level(i);
            blended += level(i) > 0.02 && level(i) < 0.98;
        }
        r.narrowest = std::min(r.narrowest, width);
        r.widest = std::max(r.widest, width);
        r.most_blended = std::max(r.most_blended, blended);
    }
    return r;
}

TEST_F(ComposeFixture, CrispEvenShowsEveryGamePixelEquallyWideWithCrispEdges) {
    struct Case {
        const char* name;
        int w, h, cw, ch;  // the picture, the window
    };
    const Case cases[] = {
        {"full screen 1920x1080, table 715x1080", 192, 290, 1920, 1080},
        {"scale 2.5875", 160, 144, 414, 373},
    };
    for (const Case& c : cases) {
        for (const bool across : {true, false}) {
            const std::string what = std::string(c.name) + (across ? ", columns" : ", rows");
            in.smooth = kScalingCrispEven;
            const StripeWidths even = stripe_widths(&in, c.w, c.h, c.cw, c.ch, across);
            EXPECT_LT(even.widest - even.narrowest, 0.25) << what;
            EXPECT_LE(even.most_blended, 2) << what;
            // Sharp scaling at the same size drops pixels: runs of two lengths.
            in.smooth = kScalingSharp;
            const StripeWidths sharp = stripe_widths(&in, c.w, c.h, c.cw, c.ch, across);
            // The nearest pixel at scale 2.5875 makes stripes of 2 or 3 pixels, a full pixel
            // apart; 0.99 leaves room for the floating-point sums.
            EXPECT_GE(sharp.widest - sharp.narrowest, 0.99) << what;
        }
    }
}

TEST_F(ComposeFixture, CrispEvenWithoutMemoryStretchesThePicture) {
    set_picture(160, 144);
    in.smooth = kScalingCrispEven;
    ScopedFailingAlloc refuse(1);  // the de-flicker's buffer, not the enlargement's
    const ComposedFrame f = paint(414, 373);
    // 160, not the 480 that an enlargement by 3 would give. The destination and the smooth stretch
    // stay as they are with memory.
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.dest_w, 414);
    EXPECT_EQ(f.smooth_stretch, 1);
}

TEST_F(ComposeFixture, WithoutMemoryShowsGamePicture) {
    set_picture(160, 144);
    ScopedFailingAlloc refuse(0);
    const ComposedFrame f = paint(330, 300);
    EXPECT_EQ(f.pixels, picture.pixels.data());
    // The frame is the caller's own picture, so its stride must come along with the pointer; 160
    // would skew each row after the first.
    EXPECT_EQ(f.stride, kGameStride);
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.dest_w, 320);
}

TEST_F(ComposeFixture, FilterWithoutMemoryFallsBackToDeflickerResult) {
    set_picture(192, 290);
    in.filter = kFilterDots;
    // The de-flicker takes its six buffers; the filter gets none.
    ScopedFailingAlloc refuse(6);
    const ComposedFrame f = paint(1920, 1080);
    EXPECT_EQ(f.pixels, ps.deflicker_result);
    EXPECT_NE(f.pixels, nullptr);
    EXPECT_EQ(f.width, 192);
    EXPECT_EQ(f.stride, 192);
    EXPECT_EQ(f.dest_w, 715);
    // TableFractionalDots gets 1 for the same window, because its 768 columns shrink to 715. With
    // the filter left out the plain sharp rule applies again, and 192 columns are stretched by the
    // nearest pixel.
    EXPECT_EQ(f.smooth_stretch, 0);
    EXPECT_EQ(ps.filter.output, nullptr);
}

TEST_F(ComposeFixture, DeflickerAdvancesOnlyWithNewFrames) {
    set_picture(4, 4);
    const uint32_t colours[2] = {0xFF0000, 0x0000FF};
    const uint32_t* shown = nullptr;
    // Red and blue in turn blend on the sixth frame. If the three repaints counted, the history
    // would hold each colour three times in a row, which is no frame-by-frame alternation, and the
    // blend would not come.
    for (uint32_t frame = 0; frame < 6; frame++) {
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) picture.at(x, y) = colours[frame % 2];
        }
        in.picture_serial = frame + 1;
        // Repaints of one frame must not count as frames.
        for (int repaint = 0; repaint < 3; repaint++) {
            shown = paint(40, 40).pixels;
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown[5], frame < 5 ? colours[frame % 2] : 0x7F007Fu) << "frame " << frame;
        }
    }
    EXPECT_EQ(ps.deflicker.frames_seen, 5);

    // A new game runs the de-flicker on its first paint whatever the serial.
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) picture.at(x, y) = 0x00FF00;
    }
    // The serial is still 6, so the green pixels written meanwhile are not taken in and the kept
    // blend is shown again.
    EXPECT_EQ(paint(40, 40).pixels[5], 0x7F007Fu);
    present_drop_deflicker(&ps);
    EXPECT_EQ(paint(40, 40).pixels[5], 0x00FF00u);
}

TEST_F(ComposeFixture, PictureOfNewSizeIsNeverShownThroughOldResult) {
    set_picture(160, 144, 2);
    in.picture_serial = 7;
    ASSERT_EQ(paint(800, 600).width, 160);
    // Same serial, other size: the kept result no longer describes this picture.
    set_picture(192, 290, 3);
    const ComposedFrame f = paint(800, 600);
    ASSERT_NE(f.pixels, nullptr);
    EXPECT_EQ(f.width, 192);
    // The far corner lies outside a 160 by 144 result, so the old buffer could not satisfy this.
    EXPECT_EQ(f.pixels[289 * f.stride + 191], picture.at(191, 289));
}

// The game switches between the whole-table view and the scrolling one at moments like its battery
// saves: once both sizes have been shown, switching again takes no memory, with or without a filter.
TEST_F(ComposeFixture, SwitchingViewsAllocatesOnlyForTheFirstOfEachSize) {
    for (const uint8_t filter : {uint8_t{kFilterNone}, uint8_t{kFilterDots}}) {
        SCOPED_TRACE(filter == kFilterNone ? "colour mode only" : "dots");
        present_free(&ps);
        in.filter = filter;
        in.colors = kColorsBlackWhite;
        for (int change = 0; change < 6; change++) {
            if (change % 2 == 0) {
                set_picture(192, 290, static_cast<uint32_t>(change));
            } else {
                set_picture(160, 144, static_cast<uint32_t>(change));
            }
            in.picture_serial = static_cast<uint32_t>(change + 1);
            ScopedFailingAlloc count(-1);
            ASSERT_NE(paint(1280, 1024).pixels, nullptr) << "change " << change;
            // The two views need different buffers: at 1280 by 1024 the dots make 576 by 870 from
            // the table at factor 3, but 1120 by 1008 from the smaller view at factor 7. Changes 0
            // and 1 may therefore both allocate.
            if (change >= 2) {
                EXPECT_EQ(count.state.calls, 0) << "change " << change;
            }
        }
    }
}

struct RunnerLog {
    int calls;
};

// Does the whole pass in one call on the calling thread and hands on the cell count from
// filter_rows. The range is in picture rows, not output rows.
int64_t counting_runner(void* user, ScreenFilter* sf) {
    static_cast<RunnerLog*>(user)->calls++;
    return filter_rows(sf, 0, sf->height);
}

TEST_F(ComposeFixture, InstalledRowRunnerRendersFilterRows) {
    RunnerLog log{};
    ps.row_runner = counting_runner;
    ps.row_runner_user = &log;
    set_picture(192, 290);
    const ComposedFrame plain = paint(1280, 1024);
    EXPECT_EQ(log.calls, 0);  // no stage at all
    ASSERT_NE(plain.pixels, nullptr);

    in.filter = kFilterLcd;
    const ComposedFrame lcd = paint(1280, 1024);
    EXPECT_EQ(log.calls, 1);
    ASSERT_EQ(lcd.pixels, ps.filter.output);
    // The check starts from plain.pixels, the de-flicker's result, which the second paint leaves
    // in place because the serial has not changed. Factor 3 is the whole scale for this window and
    // gives 576 by 870.
    ScreenFilter check{};
    ASSERT_TRUE(filter_prepare(&check, plain.pixels, 192, 290, 192, kFilterLcd, kColorsOriginal, 3));
    filter_rows(&check, 0, 290);
    EXPECT_EQ(std::vector<uint32_t>(lcd.pixels, lcd.pixels + 576 * 870),
              std::vector<uint32_t>(check.output, check.output + 576 * 870));
    filter_free(&check);
}

TEST_F(ComposeFixture, ParallelRowRunnerMatchesCallingThread) {
    set_picture(192, 290, 5);
    in.filter = kFilterDots;
    in.colors = kColorsGreen;
    const ComposedFrame direct = paint(1920, 1080);
    ASSERT_NE(direct.pixels, nullptr);
    const std::vector<uint32_t> expected(direct.pixels, direct.pixels + 768 * 1160);

    // A separate state has no cells from the first paint to reuse, so the parallel runner has to
    // render the entire picture.
    PresentState parallel{};
    parallel.row_runner = present_parallel_rows;
    const ComposedFrame spread = compose_frame(&parallel, &in, 1920, 1080);
    ASSERT_NE(spread.pixels, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(spread.pixels, spread.pixels + 768 * 1160), expected);
    present_free(&parallel);
}

}  // namespace
