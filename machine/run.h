// Run control: frames, runs to a stop point, and calls of game routines.
#pragma once

#include <cstdint>

#include "machine/machine.h"

constexpr uint16_t kReturnSentinel = 0xFEB0;
constexpr int32_t kNoStop = 0x10000;

// Returns 0 (budget exhausted) or 1 (stop reached / frame complete).
int run(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget, uint64_t start_time);
int run_until(Machine* m, int32_t stop_pc, int32_t stop_sp, int64_t* budget);
void run_frame(Machine* m);
int call_routine(Machine* m, uint16_t address);
int call_routine_hooked(Machine* m, uint16_t address);
int call_banked(Machine* m, uint16_t address, uint8_t a, uint16_t hl);
int call_routine_frozen(Machine* m, uint16_t address, bool skip_hook, int64_t budget);
void pop_return(Machine* m);
int64_t steps_before_vblank(const Machine* m);
