/*
 * Keeps time totals per stage: a change charges the monotonic time since the last one to the stage
 * being left, with one clock reading for both, so no gap opens between stages.
 */
#include "machine/stage_clock.h"

#include <chrono>

int64_t stage_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int stage_clock_switch(StageClock* c, int to) {
    const int was = c->current;
    if (was == to) return was;
    const int64_t now = stage_clock_ns();
    c->ns[was] += now - c->since;
    c->since = now;
    c->current = to;
    return was;
}
