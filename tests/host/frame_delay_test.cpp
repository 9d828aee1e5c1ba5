// The frame delay on its own: what it chooses from the work of the last second, when it stays off,
// how it sleeps, and how a refresh it made late moves it back.
#include <gtest/gtest.h>

#include <vector>

#include "host/frame_delay.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// A clock that moves only by sleeps, as the services give it.
struct Clock {
    double now = 0;
    std::vector<uint32_t> sleeps;
};

double clock_now(void* user) { return static_cast<Clock*>(user)->now; }

void clock_sleep(void* user, uint32_t ms) {
    Clock* c = static_cast<Clock*>(user);
    c->sleeps.push_back(ms);
    c->now += ms / 1000.0;
}

// Refreshes from t on, each with the given work after its delay point; returns the next refresh.
double run_refreshes(FrameDelay* d, double t, int n, double work, double period = kPeriod) {
    for (int i = 0; i < n; i++, t += period) {
        frame_delay_choose(d, t, period);
        frame_delay_done(d, d->point + work);
    }
    return t;
}

TEST(FrameDelay, StaysOffUntilASecondOfWorkIsKnownOrWithoutAPeriod) {
    FrameDelay d;
    frame_delay_init(&d);
    double t = run_refreshes(&d, 10.0, 59, 0.001);
    // 59 refreshes span less than a second.
    EXPECT_EQ(frame_delay_choose(&d, t, kPeriod), 0.0);
    frame_delay_done(&d, t + 0.001);
    t += kPeriod;
    EXPECT_NEAR(frame_delay_choose(&d, t, kPeriod), kPeriod - 0.001 - kDelayMargin, 1e-12);
    EXPECT_DOUBLE_EQ(d.point, t + d.delay);
    // Off: the input is taken at the refresh itself.
    EXPECT_EQ(frame_delay_choose(&d, t, 0), 0.0);
    EXPECT_DOUBLE_EQ(d.point, t);
}

TEST(FrameDelay, FollowsTheLongestWorkOfTheLastSecond) {
    struct Case {
        double work;   // of every refresh
        double spike;  // one refresh's work, at the start
        int after;     // refreshes since the spike
        double delay;  // expected
    };
    const double m = kDelayMargin;
    const Case cases[] = {
        {0.0005, 0.0005, 70, kPeriod - 0.0005 - m},
        {0.0005, 0.002, 30, kPeriod - 0.002 - m},   // the spike is still within the second
        {0.0005, 0.002, 61, kPeriod - 0.0005 - m},  // and out of it
        {0.002, 0.002, 70, kPeriod - 0.002 - m},
        {0.014, 0.014, 70, 0.0},  // less than the minimum left: not worth a sleep
        {0.020, 0.020, 70, 0.0},  // more work than a period
    };
    for (const Case& c : cases) {
        FrameDelay d;
        frame_delay_init(&d);
        double t = run_refreshes(&d, 10.0, 70, c.work);
        t = run_refreshes(&d, t, 1, c.spike);
        t = run_refreshes(&d, t, c.after - 1, c.work);
        EXPECT_NEAR(frame_delay_choose(&d, t, kPeriod), c.delay, 1e-12)
            << c.work << " " << c.spike << " " << c.after;
        EXPECT_EQ(d.late, 0u);
    }
}

TEST(FrameDelay, SlowDisplaysGetLongerDelaysAndFastOnesShorter) {
    for (double period : {1.0 / 30, 1.0 / 60, 1.0 / 144, 1.0 / 240}) {
        FrameDelay d;
        frame_delay_init(&d);
        const double t = run_refreshes(&d, 10.0, 300, 0.001, period);
        const double expected = period - 0.001 - kDelayMargin;
        EXPECT_NEAR(frame_delay_choose(&d, t, period), expected >= kDelayMinimum ? expected : 0.0, 1e-12)
            << period;
    }
}

TEST(FrameDelay, AGapStartsTheSecondOfWorkAfresh) {
    FrameDelay d;
    frame_delay_init(&d);
    double t = run_refreshes(&d, 10.0, 120, 0.001);
    EXPECT_GT(frame_delay_choose(&d, t, kPeriod), 0.0);
    frame_delay_done(&d, d.point + 0.001);
    // Idle turns for half a second: what came before says nothing of the work now.
    t += 0.5;
    EXPECT_EQ(frame_delay_choose(&d, t, kPeriod), 0.0);
    frame_delay_done(&d, d.point + 0.003);
    t = run_refreshes(&d, t + kPeriod, 58, 0.003);
    EXPECT_EQ(frame_delay_choose(&d, t, kPeriod), 0.0);
    frame_delay_done(&d, d.point + 0.003);
    t += kPeriod;
    EXPECT_NEAR(frame_delay_choose(&d, t, kPeriod), kPeriod - 0.003 - kDelayMargin, 1e-12);
    // A clock that went back counts as a gap too.
    EXPECT_EQ(frame_delay_choose(&d, t - 1.0, kPeriod), 0.0);
}

TEST(FrameDelay, APictureThatMissedItsRefreshWidensTheMargin) {
    FrameDelay d;
    frame_delay_init(&d);
    double t = run_refreshes(&d, 10.0, 120, 0.001);
    ASSERT_GT(frame_delay_choose(&d, t, kPeriod), 0.0);
    // Done after the next refresh: late, so one step more stays free from now on.
    const double long_work = t + kPeriod + 0.0001 - d.point;
    frame_delay_done(&d, t + kPeriod + 0.0001);
    EXPECT_EQ(d.late, 1u);
    EXPECT_DOUBLE_EQ(d.margin, kDelayMargin + kDelayMarginStep);
    // The long work itself keeps the delay short for a second.
    t = run_refreshes(&d, t + 2 * kPeriod, 30, 0.001);
    EXPECT_NEAR(frame_delay_choose(&d, t, kPeriod), kPeriod - long_work - d.margin, 1e-12);
    frame_delay_done(&d, d.point + 0.001);
    t = run_refreshes(&d, t + kPeriod, 60, 0.001);
    EXPECT_NEAR(frame_delay_choose(&d, t, kPeriod), kPeriod - 0.001 - d.margin, 1e-12);

    // Many misses: the margin stops at a third of the period.
    for (int i = 0; i < 20; i++) {
        t = run_refreshes(&d, t, 61, 0.0);
        frame_delay_choose(&d, t, kPeriod);
        if (d.delay > 0) frame_delay_done(&d, t + kPeriod + 0.0001);
        t += kPeriod;
    }
    EXPECT_DOUBLE_EQ(d.margin, kPeriod / 3);
    // A long turn without a delay is not the delay's fault.
    const uint32_t late = d.late;
    frame_delay_choose(&d, t, 0);
    frame_delay_done(&d, t + 2 * kPeriod);
    EXPECT_EQ(d.late, late);
}

TEST(FrameDelay, WaitSleepsWholeMillisecondsUpToThePoint) {
    Clock clock;
    RefreshServices s{};
    s.user = &clock;
    s.now = clock_now;
    s.sleep_ms = clock_sleep;
    FrameDelay d;
    frame_delay_init(&d);
    double t = 10.0;
    // Off for the first second: no sleep at all.
    for (int i = 0; i < 60; i++, t += kPeriod) {
        clock.now = t;
        EXPECT_DOUBLE_EQ(frame_delay_wait(&d, &s, t, kPeriod), t);
        frame_delay_done(&d, t + 0.0005);
    }
    EXPECT_TRUE(clock.sleeps.empty());

    // The refresh came 3 ms ago (a slow wake-up): the sleep is shorter by as much, rounded down.
    clock.now = t + 0.003;
    const double point = frame_delay_wait(&d, &s, t, kPeriod);
    EXPECT_NEAR(point, t + kPeriod - 0.0005 - kDelayMargin, 1e-12);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 11u);  // 14.17 ms delay less the 3 ms already gone
    EXPECT_LE(clock.now, point);
    EXPECT_GT(clock.now, point - 0.001);

    // Past the point already: no sleep.
    frame_delay_done(&d, point + 0.0005);
    t += kPeriod;
    clock.now = t + 0.015;
    frame_delay_wait(&d, &s, t, kPeriod);
    EXPECT_EQ(clock.sleeps.size(), 1u);
}

}  // namespace
