// The refresh wait's three ways and their fallbacks, with a scripted clock and system.
#include <gtest/gtest.h>

#include <vector>

#include "host/pacer.h"

namespace {

// A system whose clock moves only when something waits on it or reads it.
struct FakeSystem {
    double clock = 500.0;
    double read_step = 1e-6;  // each clock read costs a microsecond
    // The has_ flags leave a function out of the table; the _ok flags keep it and make it fail.
    // The wait has to cope with both.
    bool has_dwm = true;
    bool has_composition_query = true;
    bool composition_query_ok = true;
    bool composition_on = true;
    bool flush_ok = true;
    double flush_takes = 1.0 / 60;
    bool has_adapter = true;
    bool open_ok = true;
    bool vblank_ok = true;
    double vblank_takes = 1.0 / 60;
    uintptr_t monitor = 1;
    int flushes = 0;
    int vblank_waits = 0;
    std::vector<uintptr_t> opened;  // monitors whose adapter was opened
    std::vector<uint32_t> closed;   // adapter handles closed
    std::vector<uint32_t> sleeps;

    // The lambdas capture nothing, since they become plain function pointers, and reach the fake
    // through user; the object must therefore stay in place while the table is used. Functions
    // whose has_ flag is off stay null from the zeroed table.
    RefreshServices services() {
        RefreshServices s{};
        s.user = this;
        // Moves the clock on before returning it, so a loop that spins until a deadline ends.
        s.now = [](void* u) {
            auto* f = static_cast<FakeSystem*>(u);
            f->clock += f->read_step;
            return f->clock;
        };
        s.sleep_ms = [](void* u, uint32_t ms) {
            auto* f = static_cast<FakeSystem*>(u);
            f->sleeps.push_back(ms);
            f->clock += ms / 1000.0;
        };
        if (has_composition_query) {
            s.composition_enabled = [](void* u, bool* on) {
                auto* f = static_cast<FakeSystem*>(u);
                *on = f->composition_on;
                return f->composition_query_ok;
            };
        }
        if (has_dwm) {
            s.dwm_flush = [](void* u) {
                auto* f = static_cast<FakeSystem*>(u);
                f->flushes++;
                if (!f->flush_ok) return false;
                f->clock += f->flush_takes;
                return true;
            };
        }
        if (has_adapter) {
            s.window_monitor = [](void* u) { return static_cast<FakeSystem*>(u)->monitor; };
            s.open_adapter = [](void* u, uintptr_t which, uint32_t* adapter, uint32_t* source) {
                auto* f = static_cast<FakeSystem*>(u);
                if (!f->open_ok) return false;
                // Recorded after the open_ok check, so the list holds successful opens. The handle
                // made from the monitor, 101 for monitor 1, lets wait_vblank notice a wait on the
                // wrong adapter.
                f->opened.push_back(which);
                *adapter = static_cast<uint32_t>(100 + which);
                *source = 7;
                return true;
            };
            s.wait_vblank = [](void* u, uint32_t adapter, uint32_t device, uint32_t source) {
                auto* f = static_cast<FakeSystem*>(u);
                // An adapter left over from the previous monitor would fail here: with monitor 2
                // the handle must be 102.
                EXPECT_EQ(adapter, 100 + f->monitor);
                EXPECT_EQ(device, 0u);
                EXPECT_EQ(source, 7u);
                f->vblank_waits++;
                if (!f->vblank_ok) return false;
                f->clock += f->vblank_takes;
                return true;
            };
            s.close_adapter = [](void* u, uint32_t adapter) {
                static_cast<FakeSystem*>(u)->closed.push_back(adapter);
            };
        }
        return s;
    }
};

// Keeps the wait state from call to call, as the short-flush count, the open adapter and the
// timer's deadline depend on it. The table is rebuilt for each wait, so changed has_ flags count
// from the next one.
struct Waiter {
    FakeSystem sys;
    RefreshWaitState state{};
    double wait() {
        const RefreshServices s = sys.services();
        return wait_for_refresh(&state, &s);
    }
};

TEST(RefreshWait, DwmFlushGivesTheTimeAfterIt) {
    Waiter w;
    const double before = w.sys.clock;
    const double t = w.wait();
    EXPECT_NEAR(t, before + 1.0 / 60, 1e-5);
    EXPECT_EQ(w.sys.flushes, 1);
    EXPECT_EQ(w.sys.vblank_waits, 0);
}

TEST(RefreshWait, DwmUnusableFallsToTheVerticalBlank) {
    struct Case {
        const char* what;
        void (*set)(FakeSystem*);
        int flushes;
    };
    // The flush count tells where the way was given up: the first three cases stop before
    // DwmFlush, the last tries it once. In each the wait still ends one vertical blank later, as
    // the failed attempt costs no time.
    const Case cases[] = {
        {"no DwmFlush", [](FakeSystem* f) { f->has_dwm = false; }, 0},
        {"composition off", [](FakeSystem* f) { f->composition_on = false; }, 0},
        {"composition query fails", [](FakeSystem* f) { f->composition_query_ok = false; }, 0},
        {"flush fails", [](FakeSystem* f) { f->flush_ok = false; }, 1},
    };
    for (const Case& c : cases) {
        Waiter w;
        c.set(&w.sys);
        const double before = w.sys.clock;
        EXPECT_NEAR(w.wait(), before + 1.0 / 60, 1e-5) << c.what;
        EXPECT_EQ(w.sys.flushes, c.flushes) << c.what;
        EXPECT_EQ(w.sys.vblank_waits, 1) << c.what;
    }
    // Without the composition query, the flush alone decides.
    Waiter w;
    w.sys.has_composition_query = false;
    w.wait();
    EXPECT_EQ(w.sys.flushes, 1);
    EXPECT_EQ(w.sys.vblank_waits, 0);
}

TEST(RefreshWait, EightImmediateFlushesSwitchDwmOffForFiveSeconds) {
    Waiter w;
    w.wait();                    // a real wait first
    w.sys.flush_takes = 0.0015;  // under 2 ms: nothing was waited for
    for (int i = 1; i <= 7; i++) {
        w.wait();
        EXPECT_EQ(w.sys.vblank_waits, 0) << "short flush " << i << " is still believed";
        EXPECT_EQ(w.state.short_flushes, static_cast<uint32_t>(i));
    }
    // The eighth call flushes, finds it short again and waits for the vertical blank in the same
    // call, so its caller still gets a real refresh. With the first real wait that makes 9
    // flushes.
    const double eighth = w.wait();
    EXPECT_EQ(w.sys.flushes, 9);
    EXPECT_EQ(w.sys.vblank_waits, 1) << "the eighth short flush is not";
    // The returned time is more than a whole vertical blank after last_flush, so it was taken
    // after the blank and not at the flush.
    EXPECT_GT(eighth - w.sys.vblank_takes, w.state.last_flush);
    const double off_until = w.state.dwm_off_until;
    while (w.sys.clock + 0.02 < off_until) w.wait();
    EXPECT_EQ(w.sys.flushes, 9) << "no flush for 5 s";
    // Jumps just past the end of the pause; one flush that really waits brings DWM back and clears
    // the short count.
    w.sys.clock = off_until + 0.001;
    w.sys.flush_takes = 1.0 / 60;
    const int vblanks = w.sys.vblank_waits;
    w.wait();
    EXPECT_EQ(w.sys.flushes, 10);
    EXPECT_EQ(w.sys.vblank_waits, vblanks);
    EXPECT_EQ(w.state.short_flushes, 0u);
}

TEST(RefreshWait, AdapterStaysOpenAndFollowsTheWindowsMonitor) {
    Waiter w;
    w.sys.has_dwm = false;
    w.wait();
    w.wait();
    EXPECT_EQ(w.sys.opened, (std::vector<uintptr_t>{1}));
    EXPECT_TRUE(w.sys.closed.empty());
    w.sys.monitor = 2;
    w.wait();
    EXPECT_EQ(w.sys.opened, (std::vector<uintptr_t>{1, 2}));
    // The old adapter is closed when the monitor changes, and refresh_wait_close releases the
    // last, so opens and closes pair up: 101, then 102.
    EXPECT_EQ(w.sys.closed, (std::vector<uint32_t>{101}));
    const RefreshServices s = w.sys.services();
    refresh_wait_close(&w.state, &s);
    EXPECT_EQ(w.sys.closed, (std::vector<uint32_t>{101, 102}));
    EXPECT_FALSE(w.state.adapter_open);
}

TEST(RefreshWait, AdapterUnusableFallsToTheTimer) {
    struct Case {
        const char* what;
        void (*set)(FakeSystem*);
    };
    const Case cases[] = {
        {"no adapter functions", [](FakeSystem* f) { f->has_adapter = false; }},
        {"open fails", [](FakeSystem* f) { f->open_ok = false; }},
        {"wait fails", [](FakeSystem* f) { f->vblank_ok = false; }},
        {"wait returns in 0.1 ms", [](FakeSystem* f) { f->vblank_takes = 0.0001; }},
    };
    for (const Case& c : cases) {
        Waiter w;
        w.sys.has_dwm = false;
        c.set(&w.sys);
        const double before = w.sys.clock;
        const double t = w.wait();
        // The timer returns its deadline: one emulated frame after it started.
        EXPECT_NEAR(t, before + kFramePeriod, 1e-3) << c.what;
        EXPECT_EQ(w.sys.sleeps.size(), 1u) << c.what;
    }
    Waiter w;
    w.sys.has_dwm = false;
    w.sys.vblank_ok = false;
    w.wait();
    EXPECT_TRUE(w.state.adapter_open) << "a failed wait leaves the adapter open";
}

TEST(RefreshWait, TimerTicksAtTheEmulatedRate) {
    Waiter w;
    w.sys.has_dwm = false;
    w.sys.has_adapter = false;
    const double start = w.sys.clock;
    const double first = w.wait();
    // The deadline is counted from the first clock read, which itself costs read_step.
    EXPECT_DOUBLE_EQ(first, start + w.sys.read_step + kFramePeriod);
    EXPECT_GE(w.sys.clock, first) << "it spins up to the deadline";
    // About 16.74 ms less 1.5 ms is 15.24 ms, cut to 15 whole milliseconds; the spin covers the
    // rest, as whole milliseconds alone could not hit the deadline.
    EXPECT_EQ(w.sys.sleeps, (std::vector<uint32_t>{15})) << "sleeps to 1.5 ms before the deadline";
    double previous = first;
    for (int i = 0; i < 5; i++) {
        const double t = w.wait();
        // The next deadline is one period after the last deadline, not after the present, so the
        // spin's overshoot does not add up.
        EXPECT_DOUBLE_EQ(t, previous + kFramePeriod);
        previous = t;
    }
    // Work that ran long: less than 2 ms left, no sleep, only the spin.
    w.sys.clock = previous + kFramePeriod - 0.001;
    w.sys.sleeps.clear();
    EXPECT_DOUBLE_EQ(w.wait(), previous + kFramePeriod);
    EXPECT_TRUE(w.sys.sleeps.empty());
    // A deadline more than 0.1 s behind is brought to the present instead of being caught up.
    w.sys.clock += 0.5;
    // After 0.5 s the next deadline of the old schedule lies about 0.48 s behind; keeping to it
    // would return a run of late deadlines without a pause.
    const double now = w.sys.clock;
    EXPECT_NEAR(w.wait(), now + kFramePeriod, 1e-5);
}

}  // namespace
