// The precise SM83 interpreter.
#pragma once

#include <cstdint>

struct Machine;

constexpr int kRunFrame = 0;
constexpr int kRunUntil = 1;
constexpr int kSingleStep = 0x100;  // OR-ed into the mode: at most one step
// With kSingleStep, for run()'s hand-overs: the pages are already current.
constexpr int kHandOver = 0x200;

constexpr int kRunBudgetOut = 0;
constexpr int kRunStopped = 1;
constexpr int kRunStepDone = 3;

// Returns kRunBudgetOut, kRunStopped or (single step) kRunStepDone.
int step_precise(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget,
                 uint64_t start_time);

// The halted steps of a CPU that is halted with nothing pending, as step_precise
// takes them, until the next step is no longer a halted one (kRunStepDone), or the
// run ends. For run()'s hand-overs: the pages must be current.
int step_precise_asleep(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget,
                        uint64_t start_time);
