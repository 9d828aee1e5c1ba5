// Where the time of a frame step goes, for the bench's --profile. Nothing is timed while the
// machine's stage_clock option is null: each stage change then costs one test of a pointer.
#pragma once

#include <cstdint>

#include "machine/machine.h"

enum TimedStage : int {
    kTimedAdaptation,  // everything not named below
    kTimedInterpreter,
    kTimedDrawing,
    kTimedSound,
    kTimedPublishing,
    kTimedStageCount,
};

struct StageClock {
    int64_t ns[kTimedStageCount];
    int current;
    int64_t since;  // stage_clock_ns() at the last change
};

int64_t stage_clock_ns();
int stage_clock_switch(StageClock* c, int to);

// Charges the time since the last change to the running stage and runs `to` from now on; the stage
// it replaces, to switch back to.
inline int stage_switch(const Machine* m, int to) {
    StageClock* const c = m->options.stage_clock;
    return c ? stage_clock_switch(c, to) : to;
}
