// The rate control on its own: scripted call times, played positions and queue amounts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/audio_out.h"
#include "host/pacer.h"

namespace {

constexpr double kOpen = 200.0;
constexpr double kCall = 1.0 / 60;  // one call a refresh on a 60 Hz display

// A card that plays `speed` times the nominal rate, called once a refresh with a given queue.
struct RateRig {
    RateControl rc;
    double t = kOpen;
    double played = 0;
    double speed = 1.0;
    double frame_rate = 60.0;
    RateDecision last{};

    RateRig() { rate_control_init(&rc, kOpen, 48000); }
    RateDecision call(double queued, int frames_left = 1, double dt = kCall) {
        t += dt;
        played += speed * 48000 * dt;
        last = rate_update(&rc, t, std::floor(played), queued, frames_left, frame_rate);
        return last;
    }
    // Calls for `seconds` with a constant queue; returns the codes seen.
    std::vector<int> run(double seconds, double queued, int frames_left = 1) {
        std::vector<int> codes;
        const double end = t + seconds;
        while (t < end) codes.push_back(call(queued, frames_left).code);
        return codes;
    }
};

int count_code(const std::vector<int>& codes, int code) {
    int n = 0;
    for (int c : codes) n += c == code;
    return n;
}

TEST(RateControlDecisions, SteadyQueueGivesWhatTheCardPlaysPerEmulatedSecond) {
    RateRig r;
    const std::vector<int> codes = r.run(30, 2048);
    EXPECT_EQ(count_code(codes, kAudioNothing), static_cast<int>(codes.size()));
    EXPECT_NEAR(r.rc.correction, 0.0, 1e-12);
    // The emulation runs at 60 frames a second, each of them kFramePeriod of emulated time.
    EXPECT_NEAR(r.last.rate, 48000 / (60 * kFramePeriod), 1e-6);
    EXPECT_EQ(r.rc.card_rate, 48000.0);
}

TEST(RateControlDecisions, CorrectionStaysWithinItsLimitAndPullsTowardTheTarget) {
    struct Case {
        double queued;
        double sign;  // of the correction: more sound while too little is queued
    };
    const Case cases[] = {{1024, 1}, {1900, 1}, {2300, -1}, {3072, -1}, {6000, -1}};
    for (const Case& c : cases) {
        RateRig r;
        r.run(2, c.queued, 2);  // never the last frame of a refresh: no trim
        EXPECT_GT(r.rc.correction * c.sign, 0) << c.queued;
        // A queue that never answers is a difference that lasts: the integral share takes the
        // correction to its limit, never past it.
        r.run(60, c.queued, 2);
        EXPECT_NEAR(r.rc.correction, 0.005 * c.sign, 1e-6) << c.queued;
        EXPECT_NEAR(r.last.rate, 48000 / (60 * kFramePeriod) * (1 + r.rc.correction), 1e-9);
    }
}

// The queue as the rate makes it: one emulated frame a call makes rate x kFramePeriod frames of
// sound, the card plays its own rate, and a game may add whole bursts (the longer frame when it
// turns its display back on). From 5 s on the queue stays within 512 frames of the target, and it
// ends near it: a difference that lasts is taken up, not held as an offset.
TEST(RateControlDecisions, QueueSettlesAtTheTargetWithinFiveSeconds) {
    struct Case {
        const char* what;
        double start_queue;
        double speed;
        double burst;  // frames added every 4.3 s
    };
    const Case cases[] = {
        {"a queue 1400 frames long at the start", 3448, 1.0, 0},
        {"a queue 1000 frames short at the start", 1048, 1.0, 0},
        {"a card 0.3 % fast", 2048, 1.003, 0},
        {"a card 0.3 % slow", 2048, 0.997, 0},
        {"255 frames more every 4.3 s", 2048, 1.0, 255},
        {"a queue 600 frames long at the start and bursts", 2648, 1.0, 255},
    };
    for (const Case& c : cases) {
        RateRig r;
        r.frame_rate = kFrameRate;
        r.speed = c.speed;
        double queue = c.start_queue;
        double made = 0;
        double next_burst = kOpen + 1.1;
        double lo = 1e9, hi = 0, tail_sum = 0;
        int tail_n = 0;
        while (r.t < kOpen + 40) {
            const double played_before = r.played;
            const RateDecision d = r.call(std::floor(queue), 1, 1 / kFrameRate);
            ASSERT_EQ(d.code, kAudioNothing) << c.what << " at " << r.t - kOpen << " s";
            queue -= r.played - played_before;
            made += d.rate * kFramePeriod;
            queue += std::floor(made);
            made -= std::floor(made);
            if (c.burst > 0 && r.t >= next_burst) {
                queue += c.burst;
                next_burst += 4.3;
            }
            if (r.t - kOpen >= 5) {
                lo = std::min(lo, queue);
                hi = std::max(hi, queue);
            }
            if (r.t - kOpen >= 30) {
                tail_sum += queue;
                tail_n++;
            }
        }
        EXPECT_GE(lo, 2048 - 512) << c.what;
        EXPECT_LE(hi, 2048 + 512) << c.what;
        EXPECT_NEAR(tail_sum / tail_n, 2048 + c.burst / 2, 150) << c.what;
    }
}

TEST(RateControlDecisions, FrameRateIsSmoothedAndFallsBackToTheEmulatedRate) {
    RateRig r;
    r.frame_rate = 0;  // no pacer estimate yet
    r.call(2048);
    EXPECT_EQ(r.rc.frame_rate_smoothed, kFrameRate);
    EXPECT_NEAR(r.last.rate, 48000, 1e-6);
    r.frame_rate = 75.0 * 4 / 5;  // locked at 75 Hz: 60 frames a second
    r.call(2048);
    EXPECT_GT(r.rc.frame_rate_smoothed, kFrameRate);
    EXPECT_LT(r.rc.frame_rate_smoothed, 60.0);
    r.run(20, 2048);
    EXPECT_NEAR(r.rc.frame_rate_smoothed, 60.0, 1e-4);
}

// Card measurements: each segment plays at one speed for one measurement.
struct MeasureCase {
    std::vector<double> speeds;
    double card_factor;  // card_rate / nominal after the last segment
};

class CardMeasurement : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(CardMeasurement, CardRateMovesOnlyOnAgreeingMeasurements) {
    const MeasureCase c = GetParam();
    RateRig r;
    size_t segment = 0;
    int starts = 0;
    double start = r.rc.meas_start_time;
    r.speed = c.speeds[0];
    while (segment < c.speeds.size()) {
        r.call(2048);
        if (r.rc.meas_start_time != start) {
            start = r.rc.meas_start_time;
            if (starts++ > 0) segment++;  // the first start only begins the measurement
            if (segment < c.speeds.size()) r.speed = c.speeds[segment];
        }
    }
    EXPECT_NEAR(r.rc.measured_rate, 48000 * c.speeds.back(), 30);
    EXPECT_NEAR(r.rc.card_rate / 48000, c.card_factor, 2e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Deviations, CardMeasurement,
    ::testing::Values(MeasureCase{{1.035, 1.035}, 1.0},                  // two alone never move it
                      MeasureCase{{1.035, 1.035, 1.035}, 1.035},         // three agreeing
                      MeasureCase{{0.96, 0.96, 0.96}, 0.96},             // slow card
                      MeasureCase{{1.035, 1.035, 1.05}, 1.0},            // spread of 1.5 %
                      MeasureCase{{1.02, 1.02, 1.02}, 1.0},              // too small to trust
                      MeasureCase{{1.4, 1.4, 1.4}, 1.0},                 // implausible
                      MeasureCase{{1.035, 1.035, 1.035, 1.005}, 1.035},  // one near nominal
                      MeasureCase{{1.035, 1.035, 1.035, 1.005, 1.005}, 1.0},
                      MeasureCase{{1.035, 1.035, 1.035, 1.02, 1.005}, 1.035}));  // both newest near

TEST(RateControlDecisions, CardRateChangeDropsAnOverlongQueue) {
    RateRig r;
    r.speed = 1.035;
    std::vector<int> codes;
    while (r.rc.card_rate == 48000) codes.push_back(r.call(4500).code);
    // 3.5 % is more than 2 %: a queue over twice the target goes, in that call only.
    EXPECT_EQ(codes.back(), kAudioDrop);
    EXPECT_EQ(count_code(codes, kAudioDrop), 1);
    EXPECT_FALSE(r.rc.card_changed);
    EXPECT_EQ(r.call(4500).code, kAudioNothing);
}

TEST(RateControlDecisions, UnderrunAddsSilenceLessTheComingFrames) {
    RateRig r;
    r.run(3, 2048);
    // Regular call with the queue empty and one frame to come.
    RateDecision d = r.call(0, 1);
    EXPECT_EQ(d.code, kAudioAddSilence);
    EXPECT_NEAR(d.amount, r.rc.target - 48000 / 60.0, 1e-9);
    EXPECT_EQ(r.rc.window_count, 1);
    EXPECT_EQ(r.rc.min_queued, r.rc.target);
    d = r.call(0, 3);
    EXPECT_NEAR(d.amount, r.rc.target - 3 * 48000 / 60.0, 1e-9);

    // The first call after a restart is not regular: the whole target is padded.
    RateRig fresh;
    d = fresh.call(0);
    EXPECT_EQ(d.code, kAudioAddSilence);
    EXPECT_EQ(d.amount, 2048.0);
    // Frames to come covering the target: nothing to add.
    RateRig many;
    many.run(3, 2048);
    d = many.call(0, 3000);
    EXPECT_EQ(d.code, kAudioNothing);
    EXPECT_EQ(d.amount, 0.0);
}

TEST(RateControlDecisions, NearlyDryRaisesTheTargetAndAsksOnceForAFrame) {
    RateRig r;
    r.run(3, 2048);
    // Not on the last frame of the refresh: the raise happens, the frame waits.
    EXPECT_EQ(r.call(300, 2).code, kAudioNothing);
    EXPECT_TRUE(r.rc.raising);
    EXPECT_EQ(r.rc.target, 3072.0);
    EXPECT_EQ(r.call(300, 1).code, kAudioAddFrame);
    EXPECT_EQ(r.rc.frames_added, 1u);
    const std::vector<int> codes = r.run(5, 300);
    EXPECT_EQ(count_code(codes, kAudioAddFrame), 0) << "one frame per raise";
    EXPECT_EQ(r.rc.target, 3072.0) << "no second raise while one is under way";
}

TEST(RateControlDecisions, RaisesStopAtTheCap) {
    RateRig r;
    r.run(60, 300);
    // 2048 x 1.5 x 1.5 = 4608, then the cap: 0.6 x 10240.
    EXPECT_EQ(r.rc.target, 6144.0);
    EXPECT_EQ(r.rc.frames_added, 3u);
}

TEST(RateControlDecisions, CalmLowersTheTargetBackToItsMinimum) {
    RateRig r;
    r.run(3, 2048);
    r.call(300);
    ASSERT_EQ(r.rc.target, 3072.0);
    r.run(119, 3072);
    EXPECT_EQ(r.rc.target, 3072.0);
    r.run(2, 3072);
    EXPECT_NEAR(r.rc.target, 3072 / 1.25, 1e-9);
    r.run(61, 3072);
    EXPECT_EQ(r.rc.target, 2048.0) << "never below the minimum";
}

TEST(RateControlDecisions, OnlyRegularCallsCountAsCalm) {
    RateRig r;
    r.run(3, 2048);
    r.call(300);
    ASSERT_EQ(r.rc.target, 3072.0);
    // Calls 0.3 s apart (a slow display, a busy system) are not regular.
    while (r.t < kOpen + 140) r.call(3072, 1, 0.3);
    EXPECT_EQ(r.rc.target, 3072.0);
    EXPECT_EQ(r.rc.steady_time, 0.0);
}

TEST(RateControlDecisions, DropsWhenTheQueueRunsFarAhead) {
    RateRig r;
    r.run(3, 2048);
    // high = max(margin + target, 0.75 x 10240).
    EXPECT_EQ(r.call(7600).code, kAudioNothing);
    EXPECT_EQ(r.call(7700).code, kAudioDrop);
    EXPECT_EQ(r.rc.last_drop, r.t);
    EXPECT_EQ(r.rc.window_count, 1);
}

TEST(RateControlDecisions, StalledDeviceDecidesNothingAndAbandonsTheMeasurement) {
    RateRig r;
    r.run(3, 1024);  // a correction under way
    r.speed = 0;
    std::vector<int> codes = r.run(0.5, 0);
    EXPECT_GT(count_code(codes, kAudioAddSilence), 0) << "not stalled yet within 0.5 s";
    const double correction = r.rc.correction;
    ASSERT_NE(correction, 0.0);
    codes = r.run(1, 0);
    EXPECT_EQ(count_code(codes, kAudioNothing), static_cast<int>(codes.size()));
    EXPECT_EQ(r.rc.meas_start_played, -1.0);
    EXPECT_NEAR(r.rc.meas_start_time, r.t + 0.5, 1e-9);
    EXPECT_EQ(r.rc.correction, correction) << "a stalled call does not move the correction";
    // When it plays again after the stall, a long queue is dropped as stale.
    r.speed = 1;
    EXPECT_EQ(r.rc.target, 3072.0) << "the empty queue raised the target before the stall";
    EXPECT_EQ(r.call(5000).code, kAudioDrop);
}

TEST(RateControlDecisions, RestartAfterPauseSkipsTheGap) {
    RateRig r;
    r.run(10, 2048);
    const double card = r.rc.card_rate;
    const double target = r.rc.target;
    // Paused for a minute: the device did not play.
    r.t += 60;
    {
        AudioOut a{};
        a.open = true;
        a.rc = r.rc;
        audio_restart_timing(&a, r.t);
        r.rc = a.rc;
    }
    EXPECT_EQ(r.rc.last_call, 0.0);
    EXPECT_EQ(r.rc.meas_start_played, -1.0);
    EXPECT_EQ(r.rc.meas_start_time, r.t + 0.5);
    EXPECT_EQ(r.rc.card_rate, card);
    EXPECT_EQ(r.rc.target, target);
    const double correction_before = r.rc.correction;
    EXPECT_EQ(correction_before, 0.0);
    const double smoothed = r.rc.frame_rate_smoothed;
    r.frame_rate = 50;  // a change the first call must not take in
    const RateDecision d = r.call(2048, 1, 0.01);
    EXPECT_EQ(d.code, kAudioNothing);
    EXPECT_EQ(r.rc.frame_rate_smoothed, smoothed) << "dt counts as 1: no smoothing step";
    EXPECT_EQ(r.rc.meas_start_played, -1.0) << "the measurement restarts 0.5 s later";
}

TEST(RateControlDecisions, TrimsALongCalmQueueOnce) {
    RateRig r;
    const std::vector<int> codes = r.run(26, 6000);
    ASSERT_EQ(count_code(codes, kAudioTrim), 1) << "the next needs a full window again";
    int at = 0;
    while (codes[at] != kAudioTrim) at++;
    // Regular after 2 s, a full window of 8 slots and more than 20 s since the start.
    EXPECT_GT(at * kCall, 20.0 - 2 * kCall);
    EXPECT_LT(at * kCall, 21.0);
}

TEST(RateControlDecisions, TrimAmountAndConditions) {
    RateRig r;
    RateDecision d{};
    while (d.code != kAudioTrim && r.t < kOpen + 30) d = r.call(6000);
    EXPECT_NEAR(d.amount, 6000 - 2048, 1e-9);
    // Not on a refresh with frames still to come.
    RateRig other;
    std::vector<int> codes;
    while (other.t < kOpen + 30) codes.push_back(other.call(6000, 2).code);
    EXPECT_EQ(count_code(codes, kAudioTrim), 0);
}

}  // namespace
