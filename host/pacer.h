// Frame pacing: when the display refreshes and how many emulated frames belong to each refresh.
#pragma once

#include <cstdint>

#include "platform/services.h"

// One emulated frame: 70224 clocks at 4194304 Hz, exact in a double.
constexpr double kFramePeriod = 0.016742706298828125;
constexpr double kFrameRate = 59.72750056960583;

struct FramePacer {
    double last_time;      // previous refresh; 0 = none (start, resume)
    double period;         // measured refresh period; 0 = not measured yet
    double measure_start;  // start of the first measurement
    uint32_t measure_count;
    double anchor_time;  // start of the long-term measurement
    uint32_t anchor_count;
    uint32_t anchor_min;  // anchor_count needed before the long-term average may replace period
    uint32_t pattern_frames;
    uint32_t pattern_refreshes;
    double pattern_acc;  // carried remainder of the pattern, in frames times pattern_refreshes
    double time_acc;     // carried seconds while running by time
    double frame_rate;   // frames a second now produced
    double odd_interval;
    uint32_t odd_count;
    uint32_t multiple_last;
    uint32_t multiple_repeats;
    double jitter;  // running share of irregular intervals, 0 to 1
    bool locked;
    uint32_t frames_dropped;
};

// Zeroes the record and sets the frame rate to the emulated one.
void pacer_init(FramePacer* p);
// Number of frames to run for the refresh at time t, at most cap.
int frames_for_refresh(FramePacer* p, double t, int cap);
// Keeps the refresh period measured; returns how many periods dt spans (0, 0.5, 1 to 32, or a
// fraction up to 4 for irregular intervals).
double track_refresh(FramePacer* p, double t, double dt);
// After idle turns: forget the last refresh but keep what was learnt about the display.
void pacer_resume(FramePacer* p);

struct VblankWait {
    uint32_t adapter;
    uint32_t device;  // always 0
    uint32_t source_id;
};

// State of the three ways to wait, kept between calls.
struct RefreshWaitState {
    bool adapter_open;
    uintptr_t adapter_monitor;
    VblankWait wait;
    uint32_t short_flushes;  // DWM flushes in a row that returned too soon
    double last_flush;
    double dwm_off_until;
    double deadline;  // of the timer way
    bool by_timer;    // the last wait fell back to the timer
};

// Waits for the next display refresh and returns its time.
double wait_for_refresh(RefreshWaitState* w, const RefreshServices* s);
// Closes an open adapter (shut-down).
void refresh_wait_close(RefreshWaitState* w, const RefreshServices* s);
