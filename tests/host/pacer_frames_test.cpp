// How many frames the pacer hands out per refresh, driven with scripted refresh times.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/pacer.h"

namespace {

// Away from 0, because last_time is 0.0 after pacer_resume and the refresh that follows counts as
// a first one.
constexpr double kStart = 1000.0;

// Feeds refreshes at a fixed rate and remembers what the pacer returned for each.
struct PacerRun {
    FramePacer pacer;
    // Time of the last refresh fed, which step() adds to. Repeated adding also adds up rounding,
    // so tests that need exact times call refresh_at() from one origin.
    double t = kStart;
    std::vector<int> frames;

    PacerRun() { pacer_init(&pacer); }
    int refresh_at(double time) {
        t = time;
        const int n = frames_for_refresh(&pacer, t, 6);
        frames.push_back(n);
        return n;
    }
    int step(double dt) { return refresh_at(t + dt); }
    void run(double period, int count) {
        for (int i = 0; i < count; i++) step(period);
    }
};

// A run locked at hz: first refresh, 8 measured intervals, 60 steady ones.
PacerRun locked_at(double hz) {
    PacerRun r;
    r.refresh_at(kStart);
    // Locking takes 68 intervals, so 80 leave 12 more after it. At 50 Hz that makes 13 locked
    // refreshes of 6/5 frame, 15.6 frames in all, and so a remainder the stall test can see
    // cleared.
    r.run(1.0 / hz, 80);
    return r;
}

// The pattern hands out n emulated frames over m refreshes. At 144 Hz, 5 over 12 gives 144 * 5 /
// 12 = 60 frames a second, close to the emulated rate.
struct PatternCase {
    double hz;
    uint32_t n;
    uint32_t m;
};

class PacerPattern : public ::testing::TestWithParam<PatternCase> {};

// Walks one run through its stages: 67 intervals, one short of the lock, then the refresh that
// locks, then 240 whole patterns. Frames come from elapsed time before the lock and from n over m
// after it.
TEST_P(PacerPattern, LocksOnThePatternAndHandsFramesOutEvenly) {
    const PatternCase c = GetParam();
    const double period = 1.0 / c.hz;
    PacerRun r;
    // Refresh times from one origin, as a display's are, not a running sum.
    for (int i = 0; i <= 67; i++) r.refresh_at(kStart + i * period);
    EXPECT_FALSE(r.pacer.locked) << "locking needs 60 steady periods after the 8 measured ones";
    EXPECT_NEAR(r.pacer.period, period, 1e-9);
    EXPECT_EQ(r.pacer.frame_rate, kFrameRate);
    // Unlocked, frames follow elapsed time at the emulated rate.
    int by_time = 0;
    // Starts at 1 because the first refresh has no interval behind it. At 60 Hz, 67 intervals are
    // 1.117 s, or 66.7 emulated frames, so the sum may be 65 to 67.
    for (size_t i = 1; i < r.frames.size(); i++) by_time += r.frames[i];
    EXPECT_NEAR(by_time, std::floor(67 * period / kFramePeriod), 1);

    r.refresh_at(kStart + 68 * period);
    EXPECT_TRUE(r.pacer.locked);
    EXPECT_EQ(r.pacer.pattern_frames, c.n);
    EXPECT_EQ(r.pacer.pattern_refreshes, c.m);

    // Locked over 24 patterns and past the point where the long-term average is folded.
    const int refreshes = static_cast<int>(c.m) * 240;
    const size_t first = r.frames.size();
    for (int i = 69; i < 69 + refreshes; i++) r.refresh_at(kStart + i * period);
    int total = 0;
    // An even spread gives each refresh n/m rounded down or up: 0 or 1 for 5 over 12, 1 or 2 for 6
    // over 5, exactly 2 for 2 over 1.
    const int lo = static_cast<int>(c.n / c.m);
    const int hi = static_cast<int>((c.n + c.m - 1) / c.m);
    for (size_t i = first; i < r.frames.size(); i++) {
        total += r.frames[i];
        ASSERT_GE(r.frames[i], lo) << "refresh " << i;
        ASSERT_LE(r.frames[i], hi) << "refresh " << i;
    }
    // Whole patterns leave the remainder where it began, so the total is exact at whatever point
    // of the pattern the counting starts: 50 Hz gives 1200 refreshes and 1440 frames.
    EXPECT_EQ(total, static_cast<int>(c.n) * 240);
    EXPECT_NEAR(r.pacer.frame_rate, c.hz * c.n / c.m, 1e-6);
    EXPECT_NEAR(r.pacer.period, period, 1e-9);
    EXPECT_EQ(r.pacer.frames_dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CommonDisplayRates, PacerPattern,
    ::testing::Values(PatternCase{60, 1, 1}, PatternCase{59.94, 1, 1}, PatternCase{50, 6, 5},
                      PatternCase{75, 4, 5}, PatternCase{85, 7, 10}, PatternCase{100, 3, 5},
                      PatternCase{120, 1, 2}, PatternCase{144, 5, 12}, PatternCase{165, 4, 11},
                      PatternCase{240, 1, 4}, PatternCase{30, 2, 1}, PatternCase{90, 2, 3},
                      PatternCase{72, 5, 6}, PatternCase{48, 5, 4}, PatternCase{24, 5, 2}));

TEST(PacerLockedSequence, CarriesTheRemainderForward) {
    struct Case {
        double hz;
        std::vector<int> frames;  // from the refresh that locks
    };
    // The counting starts with no remainder on the locking refresh. At 75 Hz each refresh adds 4/5
    // of a frame: 0.8 runs none, then 1.6, 2.4, 3.2 and 4.0 each pass a whole number and run one.
    const Case cases[] = {
        {50, {1, 1, 1, 1, 2, 1, 1, 1, 1, 2}},
        {75, {0, 1, 1, 1, 1, 0, 1, 1, 1, 1}},
        {144, {0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        PacerRun r;
        for (int i = 0; i < 68; i++) r.refresh_at(kStart + i / c.hz);
        ASSERT_FALSE(r.pacer.locked);
        std::vector<int> got;
        for (int i = 0; i < static_cast<int>(c.frames.size()); i++) {
            got.push_back(r.refresh_at(kStart + (68 + i) / c.hz));
        }
        EXPECT_EQ(got, c.frames) << c.hz << " Hz";
    }
}

TEST(PacerPatternSearch, RatesWithoutSmallPatternRunByTime) {
    // More than 4 frames a refresh, or less than one over 12 refreshes: no pattern fits.
    for (const double hz : {12.0, 1200.0}) {
        PacerRun r;
        for (int i = 0; i <= static_cast<int>(hz) * 2; i++) r.refresh_at(kStart + i / hz);
        EXPECT_GT(r.pacer.period, 0.0) << hz;
        EXPECT_EQ(r.pacer.pattern_refreshes, 0u) << hz;
        EXPECT_FALSE(r.pacer.locked) << hz;
        EXPECT_EQ(r.pacer.frame_rate, kFrameRate) << hz;
        int total = 0;
        for (size_t i = 1; i < r.frames.size(); i++) total += r.frames[i];
        EXPECT_NEAR(total, std::floor(2 / kFramePeriod), 1) << hz;
    }
}

TEST(PacerRefresh, FirstRefreshAndRepeatedTime) {
    PacerRun r;
    EXPECT_EQ(r.refresh_at(kStart), 1) << "the first refresh runs one frame";
    EXPECT_EQ(r.refresh_at(kStart), 0) << "a refresh at the same time runs nothing";
    EXPECT_EQ(r.refresh_at(kStart - 0.01), 0) << "nor does one from the past";
}

TEST(PacerRefresh, MissedRefreshOnLockedDisplayRunsTwoFrames) {
    PacerRun r = locked_at(60);
    ASSERT_TRUE(r.pacer.locked);
    EXPECT_EQ(r.step(2.0 / 60), 2);
    EXPECT_EQ(r.step(1.0 / 60), 1);
    EXPECT_TRUE(r.pacer.locked);
}

TEST(PacerRefresh, CapDropsFramesAndClearsRemainders) {
    PacerRun r;
    r.refresh_at(kStart);
    // Unmeasured, so by time: 0.24 s is 14 frames.
    EXPECT_EQ(r.step(0.24), 6);
    EXPECT_EQ(r.pacer.frames_dropped, 8u);
    // The 0.24 s hold about 14.3 frames; the 0.3 left over goes too, so a capped refresh leaves
    // nothing to be made up later.
    EXPECT_EQ(r.pacer.time_acc, 0.0);
    EXPECT_EQ(r.pacer.pattern_acc, 0.0);
}

TEST(PacerRefresh, StallRunsOneFrameAndRestartsTheLongTermMeasurement) {
    PacerRun r = locked_at(50);
    ASSERT_TRUE(r.pacer.locked);
    ASSERT_NE(r.pacer.pattern_acc, 0.0) << "6 over 5 carries a remainder between refreshes";
    const double period = r.pacer.period;
    // By time, 0.3 s would be 17 frames; a gap this long is treated as a pause, not as work to
    // catch up, and runs one.
    EXPECT_EQ(r.step(0.3), 1);
    EXPECT_EQ(r.pacer.pattern_acc, 0.0);
    EXPECT_EQ(r.pacer.time_acc, 0.0);
    // The average restarts from the stalled refresh, so the 0.3 s gap does not enter it; the
    // period and the lock learnt before stay.
    EXPECT_EQ(r.pacer.anchor_count, 0u);
    EXPECT_EQ(r.pacer.anchor_min, 30u);
    EXPECT_EQ(r.pacer.anchor_time, r.t);
    EXPECT_EQ(r.pacer.period, period);
    EXPECT_TRUE(r.pacer.locked);

    // Unmeasured, a stall leaves anchor_min at 0.
    PacerRun fresh;
    fresh.refresh_at(kStart);
    EXPECT_EQ(fresh.step(0.3), 1);
    EXPECT_EQ(fresh.pacer.anchor_min, 0u);
}

TEST(PacerRefresh, ResumeKeepsWhatWasLearntAboutTheDisplay) {
    PacerRun r = locked_at(75);
    ASSERT_TRUE(r.pacer.locked);
    const double period = r.pacer.period;
    pacer_resume(&r.pacer);
    EXPECT_EQ(r.pacer.last_time, 0.0);
    EXPECT_EQ(r.pacer.anchor_min, 30u);
    EXPECT_EQ(r.pacer.period, period);
    EXPECT_TRUE(r.pacer.locked);
    EXPECT_EQ(r.pacer.pattern_frames, 4u);
    EXPECT_EQ(r.pacer.pattern_refreshes, 5u);
    // Long after: the first refresh runs one frame, then the pattern goes on with no new measurement.
    EXPECT_EQ(r.refresh_at(r.t + 30), 1);
    int total = 0;
    for (int i = 0; i < 50; i++) total += r.step(1.0 / 75);
    // 50 refreshes are ten whole patterns of 4 over 5, so 40 holds whatever remainder the resume
    // left.
    EXPECT_EQ(total, 40);
    EXPECT_TRUE(r.pacer.locked);
    EXPECT_NEAR(r.pacer.period, period, 1e-9);
}

TEST(PacerTracking, RefreshesAtAWholeMultipleMultiplyThePeriod) {
    PacerRun r = locked_at(120);
    ASSERT_EQ(r.pacer.pattern_refreshes, 2u);
    // The display now shows every second refresh only.
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(r.step(2.0 / 120), 1) << "two periods run two frames at 1 over 2, interval " << i;
        EXPECT_NEAR(r.pacer.period, 1.0 / 120, 1e-9);
    }
    r.step(2.0 / 120);
    EXPECT_NEAR(r.pacer.period, 1.0 / 60, 1e-9) << "the 16th multiple in a row doubles the period";
    r.step(1.0 / 60);
    EXPECT_EQ(r.pacer.pattern_frames, 1u);
    EXPECT_EQ(r.pacer.pattern_refreshes, 1u);
}

TEST(PacerTracking, EightSimilarIrregularIntervalsReplaceThePeriod) {
    PacerRun r = locked_at(60);
    ASSERT_TRUE(r.pacer.locked);
    // 85 Hz is 0.71 of a 60 Hz period: irregular.
    for (int i = 0; i < 7; i++) {
        r.step(1.0 / 85);
        EXPECT_NEAR(r.pacer.period, 1.0 / 60, 1e-9) << "interval " << i;
        // The first odd interval has no earlier one to match, so the held average is checked from
        // the second on.
        if (i > 0) {
            EXPECT_EQ(r.pacer.anchor_count, 0u) << "a repeated odd interval holds the average";
        }
    }
    r.step(1.0 / 85);
    EXPECT_NEAR(r.pacer.period, 1.0 / 85, 1e-9);
    EXPECT_EQ(r.pacer.odd_count, 0u);
    r.step(1.0 / 85);
    EXPECT_EQ(r.pacer.pattern_frames, 7u);
    EXPECT_EQ(r.pacer.pattern_refreshes, 10u);
}

TEST(PacerTracking, RefreshReportedTwiceCountsHalf) {
    PacerRun r = locked_at(60);
    const double period = r.pacer.period;
    // Calls the tracker directly, since its result, the interval counted in periods, can be a
    // half, while frames_for_refresh returns whole frames.
    EXPECT_DOUBLE_EQ(track_refresh(&r.pacer, r.t + period / 2, period / 2), 0.5);
    EXPECT_EQ(r.pacer.anchor_count, 0u);
    EXPECT_EQ(r.pacer.anchor_min, 30u);
    EXPECT_EQ(r.pacer.period, period);
}

TEST(PacerTracking, TrackResultsForIntervals) {
    struct Case {
        double periods;  // dt in measured periods
        double result;
    };
    // Whole multiples come back unchanged, here up to 32, while other lengths are not simply
    // rounded: 5.6 gives 4, and 0.65 counts as a full period but 0.3 as none.
    const Case cases[] = {
        {1.0, 1}, {1.2, 1}, {3.0, 3}, {32.0, 32}, {0.3, 0}, {0.65, 1}, {1.4, 1}, {5.6, 4},
    };
    for (const Case& c : cases) {
        PacerRun r = locked_at(60);
        const double period = r.pacer.period;
        EXPECT_DOUBLE_EQ(track_refresh(&r.pacer, r.t + c.periods * period, c.periods * period), c.result)
            << c.periods << " periods";
    }
}

TEST(PacerTracking, IrregularIntervalsUnlockThePacer) {
    PacerRun r = locked_at(60);
    ASSERT_TRUE(r.pacer.locked);
    // Alternating lengths that match neither a whole period nor each other.
    int irregular = 0;
    // The irregular share after k intervals is 1 - 0.98^k: 14.9 % at 8 and 16.6 % at 9, which
    // passes 15 %. The bound of 40 ends the loop if the pacer stays locked.
    while (r.pacer.locked && irregular < 40) {
        // Alternating keeps eight similar intervals from coming in a row, which would replace the
        // period instead.
        r.step((irregular % 2 ? 0.7 : 1.35) / 60);
        irregular++;
    }
    EXPECT_FALSE(r.pacer.locked);
    EXPECT_EQ(irregular, 9) << "each new irregular interval adds 2 % of the rest; 15 % unlocks";
    EXPECT_EQ(r.pacer.frame_rate, kFrameRate);
}

}  // namespace
