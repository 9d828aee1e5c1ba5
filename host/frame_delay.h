// The frame delay: how long after a refresh the main loop waits before it takes the input and runs
// that refresh's frames, so that the picture shown at the next refresh is as fresh as the work of
// one refresh allows.
#pragma once

#include <cstdint>

#include "platform/services.h"

// Work of the refreshes of the last second, one up to 256 Hz.
constexpr int kDelayHistory = 256;
constexpr double kDelayWindow = 1.0;
// Kept free before the next refresh on top of the longest work; grows by a step with each refresh
// the delay made late, up to a third of the period.
constexpr double kDelayMargin = 0.002;
constexpr double kDelayMarginStep = 0.001;
// Shorter delays are not worth a sleep.
constexpr double kDelayMinimum = 0.001;

struct FrameDelay {
    double work[kDelayHistory];     // from the delay point to the end of the paint
    double work_at[kDelayHistory];  // the refresh each belongs to
    uint32_t next;
    uint32_t count;
    double since;    // first refresh of the current unbroken run of samples; 0 = none
    double refresh;  // refresh of the turn under way
    double point;    // refresh + delay: when the input was taken
    double delay;
    double period;  // the display period the delay was chosen for; 0 = off
    double margin;
    uint32_t late;  // refreshes missed because of the delay
};

void frame_delay_init(FrameDelay* d);
// The delay for the refresh at t: the period less the longest work of the last second and the
// margin; 0 when period is 0 (off) or less than a second of work is known.
double frame_delay_choose(FrameDelay* d, double t, double period);
// Chooses the delay for the refresh at t and sleeps on the services' clock until its point; returns
// the point.
double frame_delay_wait(FrameDelay* d, const RefreshServices* s, double t, double period);
// The turn's work ended at end (after painting).
void frame_delay_done(FrameDelay* d, double end);
