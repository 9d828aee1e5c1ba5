#include "present/deflicker.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/present/alloc_hook.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;

struct DeflickerFixture : ::testing::Test {
    Deflicker d{};
    void TearDown() override { deflicker_free(&d); }

    // A one-pixel frame of value v; returns the shown value.
    uint32_t feed(uint32_t v) {
        const uint32_t* out = deflicker_apply(&d, &v, 1, 1, 1);
        EXPECT_NE(out, nullptr);
        return out ? out[0] : 0;
    }
};

TEST(DeflickerAverage, PerChannelFloor) {
    EXPECT_EQ(deflicker_average(kRed, kBlue), 0x7F007Fu);
    EXPECT_EQ(deflicker_average(0x010203, 0x030201), 0x020202u);
    EXPECT_EQ(deflicker_average(0xFFFFFF, 0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(deflicker_average(0xFFFFFF, 0x000000), 0x7F7F7Fu);
}

struct SequenceCase {
    const char* name;
    std::vector<uint32_t> input;
    std::vector<uint32_t> shown;
};

class DeflickerSequence : public DeflickerFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DeflickerSequence, ShowsExpectedValues) {
    const SequenceCase& c = GetParam();
    ASSERT_EQ(c.input.size(), c.shown.size());
    for (size_t i = 0; i < c.input.size(); i++) {
        EXPECT_EQ(feed(c.input[i]), c.shown[i]) << "frame " << i;
    }
}

constexpr uint32_t kMix = 0x7F007F;  // red and blue averaged

INSTANTIATE_TEST_SUITE_P(
    Patterns, DeflickerSequence,
    ::testing::Values(
        // Blending starts on the sixth frame: it needs five frames of history.
        SequenceCase{"Alternation",
                     {kRed, kBlue, kRed, kBlue, kRed, kBlue, kRed, kBlue},
                     {kRed, kBlue, kRed, kBlue, kRed, kMix, kMix, kMix}},
        SequenceCase{
            "Still", {kRed, kRed, kRed, kRed, kRed, kRed, kRed}, {kRed, kRed, kRed, kRed, kRed, kRed, kRed}},
        SequenceCase{"ThreeColours",
                     {kRed, kBlue, kGreen, kRed, kBlue, kGreen, kRed, kBlue},
                     {kRed, kBlue, kGreen, kRed, kBlue, kGreen, kRed, kBlue}},
        // One repeated frame breaks the run; six alternating frames are needed again.
        SequenceCase{"BrokenRun",
                     {kRed, kBlue, kRed, kBlue, kRed, kBlue, kBlue, kRed, kBlue, kRed, kBlue, kRed},
                     {kRed, kBlue, kRed, kBlue, kRed, kMix, kBlue, kRed, kBlue, kRed, kBlue, kMix}},
        // Two frames of one colour then two of another is a blink too slow to blend.
        SequenceCase{"SlowBlink",
                     {kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue},
                     {kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue}}),
    [](const ::testing::TestParamInfo<SequenceCase>& p) { return std::string(p.param.name); });

// Look-ahead: with the game's own frames up to i in a full history, the frame `ahead` frames later
// shows as it will once every frame up to it has been taken, when the frames in between keep the
// pattern; a peek keeps nothing, so peeking twice changes nothing.
TEST(DeflickerPeek, ShowsWhatTheTimelineWillShow) {
    const std::vector<std::vector<uint32_t>> periods = {
        {kRed, kBlue}, {kRed}, {kRed, kBlue, kGreen}, {kRed, kRed, kBlue, kBlue}, {kRed, kBlue, kBlue}};
    for (const std::vector<uint32_t>& period : periods) {
        std::vector<uint32_t> input;
        for (int i = 0; i < 16; i++) input.push_back(period[static_cast<size_t>(i) % period.size()]);
        Deflicker timeline{};
        std::vector<uint32_t> shown;
        for (uint32_t v : input) shown.push_back(deflicker_apply(&timeline, &v, 1, 1, 1)[0]);
        deflicker_free(&timeline);
        for (int ahead = 1; ahead <= 3; ahead++) {
            SCOPED_TRACE(::testing::Message() << period.size() << " colours, ahead " << ahead);
            Deflicker real{};
            for (size_t i = 0; i + static_cast<size_t>(ahead) < input.size(); i++) {
                ASSERT_TRUE(deflicker_push(&real, &input[i], 1, 1, 1));
                if (i < kDeflickerHistory - 1) continue;
                for (int peek = 0; peek < 2; peek++) {
                    const uint32_t* out = deflicker_peek(&real, &input[i + ahead], 1, 1, 1, ahead);
                    ASSERT_NE(out, nullptr);
                    EXPECT_EQ(out[0], shown[i + ahead]) << "frame " << i + ahead;
                }
            }
            deflicker_free(&real);
        }
    }
}

class DeflickerOneFrameOff : public DeflickerFixture, public ::testing::WithParamInterface<int> {};

// Each of the five history frames must take part: one odd frame anywhere in the run stops the blend.
TEST_P(DeflickerOneFrameOff, PassesUnchanged) {
    const int odd = GetParam();
    for (int i = 0; i < 5; i++) feed(i == odd ? kGreen : (i % 2 ? kBlue : kRed));
    EXPECT_EQ(feed(kBlue), kBlue);
}

INSTANTIATE_TEST_SUITE_P(HistoryFrame, DeflickerOneFrameOff, ::testing::Range(0, 5));

TEST_F(DeflickerFixture, SizeChangeRestartsHistory) {
    uint32_t two[2];
    auto show = [&](int w, int h, uint32_t v) {
        two[0] = two[1] = v;
        const uint32_t* out = deflicker_apply(&d, two, w, h, w);
        EXPECT_NE(out, nullptr);
        return out ? out[1] : 0;
    };
    for (int i = 0; i < 6; i++) show(2, 1, i % 2 ? kBlue : kRed);
    ASSERT_EQ(show(2, 1, kRed), kMix);
    // Same pixel count in another shape: the buffers stay, the history no longer fits.
    for (int i = 0; i < 5; i++) {
        const uint32_t v = i % 2 ? kRed : kBlue;
        EXPECT_EQ(show(1, 2, v), v) << "frame " << i;
    }
    EXPECT_EQ(show(1, 2, kRed), kMix);
}

TEST_F(DeflickerFixture, ReadsRowsByStrideAndBlendsPerPixel) {
    // 2 by 2 frames in rows of 4; pixel (1, 1) blinks, the others stay; padding changes every frame.
    const int w = 2;
    const int h = 2;
    const int stride = 4;
    uint32_t frame[h * stride];
    const uint32_t* out = nullptr;
    for (int i = 0; i < 6; i++) {
        for (int p = 0; p < h * stride; p++) frame[p] = 0x111111u * static_cast<uint32_t>(i);
        frame[0] = kGreen;
        frame[1] = kGreen;
        frame[stride] = kGreen;
        frame[stride + 1] = i % 2 ? kBlue : kRed;
        out = deflicker_apply(&d, frame, w, h, stride);
        ASSERT_NE(out, nullptr);
    }
    EXPECT_EQ(out[0], kGreen);
    EXPECT_EQ(out[1], kGreen);
    EXPECT_EQ(out[2], kGreen);
    EXPECT_EQ(out[3], kMix);
}

TEST_F(DeflickerFixture, MissingMemoryReturnsNoneAndRetries) {
    uint32_t v = kRed;
    for (int allowed = 0; allowed < 6; allowed++) {
        ScopedFailingAlloc refuse(allowed);
        EXPECT_EQ(deflicker_apply(&d, &v, 1, 1, 1), nullptr) << "after " << allowed << " buffers";
        EXPECT_EQ(d.capacity, 0);
        EXPECT_EQ(d.output, nullptr);
    }
    const uint32_t* out = deflicker_apply(&d, &v, 1, 1, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], kRed);
}

}  // namespace
