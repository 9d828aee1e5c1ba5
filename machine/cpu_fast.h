// The fast interpreter: runs the game's code while nothing special is pending
// and hands every other step back to run(), which gives it to the precise one.
#pragma once

#include <cstdint>

struct Machine;

// Returns kRunBudgetOut, kRunStopped, or kRunStepDone when the next step needs
// the precise interpreter. Called by run() right after rebuild_pages().
// run_fast uses computed jumps where the compiler has them; run_fast_switch
// always dispatches through a switch. Both give the same results.
int run_fast(Machine* m, int64_t* budget);
int run_fast_switch(Machine* m, int64_t* budget);

// True when run_fast dispatches through computed jumps.
bool fast_uses_computed_goto();

// Counters for tests and benchmarks. Nothing is counted while the machine's fast_stats option is
// null.
struct FastStats {
    uint64_t instructions;  // run by run_fast, loop-accelerated ones included
    uint64_t careful;       // of those, run from the careful tables
    uint64_t accelerated;   // of those, skipped by a loop acceleration
    uint64_t exits[4];      // by result: budget out, stopped, -, step for the precise interpreter
    // What the precise step after an exit 3 is going to do.
    uint64_t handed_instructions;
    uint64_t handed_interrupts;
    uint64_t handed_halted;
    uint64_t handed_hooks;
};

// Instructions counted so far: the fast ones and the ones handed to the precise interpreter.
inline uint64_t fast_stats_instructions(const FastStats& s) { return s.instructions + s.handed_instructions; }
