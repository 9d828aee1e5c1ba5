// Run control: frames, runs to a stop point with a budget, and calls of game
// routines that come back to the host when the routine returns.
#include "machine/run.h"

#include <limits>

#include "machine/apu.h"
#include "machine/cpu.h"
#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/stage_clock.h"

namespace {

constexpr int64_t kCallBudget = 4000000;
// No step takes longer: 24 clocks of instruction plus 20 of interrupt entry.
constexpr int64_t kLongestStep = 44;

void push_sentinel(Machine* m) {
    const uint16_t sp = m->s.sp;
    bus_write(m, static_cast<uint16_t>(sp - 1), kReturnSentinel >> 8);
    bus_write(m, static_cast<uint16_t>(sp - 2), kReturnSentinel & 0xFF);
    m->s.sp = static_cast<uint16_t>(sp - 2);
}

int run_to_sentinel(Machine* m, uint16_t sp0, int64_t* budget) {
    return run(m, kRunUntil, kReturnSentinel, sp0, budget, 0);
}

// The rest of a split call: with time running in the vertical blank or with the
// display off, frozen when the vertical blank is too close to risk another chunk.
int finish_split_call(Machine* m, uint16_t sp0, int64_t* budget, int64_t steps_left) {
    if (*budget <= 0) return 0;
    if (steps_left < 0) return run_to_sentinel(m, sp0, budget);
    m->synthetic_status_depth++;
    m->mirror_depth_limit++;
    const int r = run_to_sentinel(m, sp0, budget);
    m->synthetic_status_depth--;
    m->mirror_depth_limit--;
    rebuild_pages(m);
    return r;
}

// Runs the routine in chunks that cannot reach line 144.
int split_call(Machine* m, uint16_t sp0, int64_t* budget) {
    int64_t s = steps_before_vblank(m);
    while (s >= 8) {
        const int64_t chunk = s < *budget ? s : *budget;
        int64_t left = chunk;
        const int r = run_to_sentinel(m, sp0, &left);
        *budget -= chunk - (left > 0 ? left : 0);
        if (r == kRunStopped) return r;
        s = steps_before_vblank(m);
        if (s == -1) break;
        if (*budget <= 0) return 0;
    }
    return finish_split_call(m, sp0, budget, s);
}

// The next step is a halted one, which run_fast would only hand straight back.
// Halted steps leave the pages as current as they found them, so they follow at
// once, without a rebuild, until the CPU wakes.
bool sleeping(const Machine* m) { return m->s.halted && (m->s.ie & m->s.if_ & 0x1F) == 0; }

}  // namespace

int run(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget, uint64_t start_time) {
    Bus& bus = m->bus;
    if (!bus.flag_tables_built) build_flag_tables(m);

    const int32_t saved_stop_pc = bus.stop_pc;
    const int32_t saved_stop_sp = bus.stop_sp;
    const int32_t saved_mode = bus.run_mode;
    const uint64_t saved_start = bus.run_start;
    bus.run_mode = mode;
    bus.run_start = start_time;

    int64_t unlimited = std::numeric_limits<int64_t>::max();
    int flagged = -1;
    uint8_t old_flags = 0;
    if (mode == kRunUntil) {
        if (stop_pc >= 0 && stop_pc < 0x10000) {
            flagged = stop_pc;
            old_flags = m->address_flags[stop_pc];
            m->address_flags[stop_pc] |= kAddrStop;
            refresh_code_page(m, static_cast<uint16_t>(stop_pc));
        }
        if (!budget) budget = &unlimited;
    } else {
        stop_pc = kNoStop;
        stop_sp = kNoStop;
        budget = &unlimited;
    }
    bus.stop_pc = stop_pc;
    bus.stop_sp = stop_sp;

    const int was_timed = stage_switch(m, kTimedInterpreter);
    // The fast interpreter takes everything it can and falls back to single precise steps.
    const RunFastFn fast = m->options.run_fast;
    int r;
    if (fast) {
        // run_fast keeps the pages current up to its exit, so the precise step
        // after it needs no rebuild of its own: one rebuild per hand-over.
        do {
            rebuild_pages(m);
            r = fast(m, budget);
            if (r == kRunStepDone) {
                r = step_precise(m, mode | kSingleStep | kHandOver, stop_pc, stop_sp, budget, start_time);
                if (r == kRunStepDone && sleeping(m))
                    r = step_precise_asleep(m, mode, stop_pc, stop_sp, budget, start_time);
            }
        } while (r == kRunStepDone);
    } else {
        r = step_precise(m, mode, stop_pc, stop_sp, budget, start_time);
    }

    if (flagged >= 0) {
        m->address_flags[flagged] = old_flags;
        refresh_code_page(m, static_cast<uint16_t>(flagged));
    }
    bus.stop_pc = saved_stop_pc;
    bus.stop_sp = saved_stop_sp;
    bus.run_mode = saved_mode;
    bus.run_start = saved_start;
    stage_switch(m, was_timed);
    return r;
}

int run_until(Machine* m, int32_t stop_pc, int32_t stop_sp, int64_t* budget) {
    return run(m, kRunUntil, stop_pc, stop_sp, budget, 0);
}

void run_frame(Machine* m) {
    m->frame_complete = 0;
    run(m, kRunFrame, kNoStop, kNoStop, nullptr, m->s.now);
    apu_catch_up(m);
}

int call_routine(Machine* m, uint16_t address) {
    const uint16_t sp0 = m->s.sp;
    const uint16_t pc0 = m->s.pc;
    push_sentinel(m);
    m->s.pc = address;
    m->host_call_depth++;
    int64_t budget = kCallBudget;

    int r;
    if (!m->split_calls || m->synthetic_status_depth > 0 || steps_before_vblank(m) == -1) {
        r = run_to_sentinel(m, sp0, &budget);
    } else {
        r = split_call(m, sp0, &budget);
    }

    m->host_call_depth--;
    if (r != kRunStopped) return 0;
    m->s.pc = pc0;
    return 1;
}

int call_routine_hooked(Machine* m, uint16_t address) {
    m->hook_skip_once = address;
    return call_routine(m, address);
}

int call_banked(Machine* m, uint16_t address, uint8_t a, uint16_t hl) {
    m->s.hram[0xFF8A - 0xFF80] = m->s.a;
    m->s.a = a;
    m->s.h = static_cast<uint8_t>(hl >> 8);
    m->s.l = static_cast<uint8_t>(hl);
    return call_routine(m, address);
}

int call_routine_frozen(Machine* m, uint16_t address, bool skip_hook, int64_t budget) {
    const uint16_t sp0 = m->s.sp;
    const uint16_t pc0 = m->s.pc;
    m->synthetic_status_depth++;
    const int64_t saved_budget = m->frozen_call_budget;
    m->frozen_call_budget = budget;
    if (skip_hook) m->hook_skip_once = address;
    push_sentinel(m);
    m->s.pc = address;
    const int r = run_to_sentinel(m, sp0, &m->frozen_call_budget);
    m->frozen_call_budget = saved_budget;
    m->synthetic_status_depth--;
    rebuild_pages(m);
    if (r != kRunStopped) return 0;
    m->s.pc = pc0;
    return 1;
}

void pop_return(Machine* m) {
    const uint16_t sp = m->s.sp;
    const uint8_t lo = bus_read(m, sp);
    const uint8_t hi = bus_read(m, static_cast<uint16_t>(sp + 1));
    m->s.pc = static_cast<uint16_t>(lo | (hi << 8));
    m->s.sp = static_cast<uint16_t>(sp + 2);
}

int64_t steps_before_vblank(const Machine* m) {
    const MachineSnapshot& s = m->s;
    if (!(s.io[kLCDC] & 0x80) || s.ly >= 144 || s.ppu_mode < 0) return -1;
    const uint64_t vblank = s.line_start + ((uint64_t{144} - s.ly) * 456 << s.speed_shift);
    if (s.now >= vblank) return 0;
    return static_cast<int64_t>((vblank - s.now - 1) / kLongestStep);
}
