// The precise SM83 interpreter.
#pragma once

#include <cstdint>

struct Machine;

constexpr int kRunFrame = 0;
constexpr int kRunUntil = 1;
constexpr int kSingleStep = 0x100;  // OR-ed into the mode: at most one step
// With kSingleStep, for run()'s hand-over from the fast interpreter: the pages
// are already current, and a step that leaves the CPU halted with nothing
// pending is followed by the next halted step in the same call.
constexpr int kHandOver = 0x200;

constexpr int kRunBudgetOut = 0;
constexpr int kRunStopped = 1;
constexpr int kRunStepDone = 3;

// Returns kRunBudgetOut, kRunStopped or (single step) kRunStepDone.
int step_precise(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget,
                 uint64_t start_time);
