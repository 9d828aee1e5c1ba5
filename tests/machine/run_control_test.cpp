// Run control: runs to a stop point, frames, routine calls with and without
// time, the VBlank split and nesting through hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/cpu_fast.h"
#include "machine/stage_clock.h"
#include "tests/machine/cpu_test_fixture.h"

namespace {

using RunControlTest = CpuFixture;

// The stop point is tested before the first step, so a run that already stands on it spends
// neither clocks nor budget and A keeps its value.
TEST_F(RunControlTest, StopPointAtTheCurrentPcAndSpReturnsAtOnce) {
    load("start: inc a\n jr start\n");
    const uint64_t t0 = m->s.now;
    const uint8_t a0 = m->s.a;
    int64_t b = 5;
    EXPECT_EQ(run_until(m.get(), m->s.pc, m->s.sp, &b), kRunStopped);
    EXPECT_EQ(m->s.now, t0);
    EXPECT_EQ(m->s.a, a0);
    EXPECT_EQ(b, 5);
}

// A call pushes a two-byte return address, so inside "sub" SP is sp0 - 2. Matching SP as well as
// PC keeps a run from ending in a deeper call that passes the same address. The first run
// therefore uses up its 100 steps.
TEST_F(RunControlTest, StopNeedsBothPcAndSp) {
    load(R"(
                call sub
                call sub
        after:  jr after
        sub:    ret
    )");
    const uint16_t sp0 = m->s.sp;
    // "sub" is reached twice with SP two below: a stop there with the outer SP never matches.
    int64_t b = 100;
    EXPECT_EQ(run_until(m.get(), at("sub"), sp0, &b), kRunBudgetOut);
    load("call sub\n after: nop\n sub: ret\n");
    b = 100;
    // With SP lowered by the pushed return address, the stop matches right after the call
    // instruction, so one step of the budget is gone.
    EXPECT_EQ(run_until(m.get(), at("sub"), m->s.sp - 2, &b), kRunStopped);
    EXPECT_EQ(b, 100 - 1);
}

// A step is one instruction, however many clocks it takes: a budget of 7 runs four nops and three
// jumps, 16 + 36 = 52 clocks.
TEST_F(RunControlTest, BudgetCountsSteps) {
    load("loop: nop\n jr loop\n");
    int64_t b = 7;
    const uint64_t t0 = m->s.now;
    EXPECT_EQ(run_until(m.get(), kNoStop, kNoStop, &b), kRunBudgetOut);
    EXPECT_EQ(m->s.now - t0, 4u * 4 + 3u * 12);  // nop, jr, nop, jr, nop, jr, nop
    // A budget that ran out reads -1, not 0. The clock check above shows that no eighth
    // instruction ran.
    EXPECT_EQ(b, -1);
}

// Two machines in one process, run in turns: each keeps its own interpreter, counters and stage
// clock, and the choices leave the snapshot bytes alone.
TEST_F(RunControlTest, OptionsBelongToTheirMachineAndStayOutOfTheSnapshot) {
    load("loop: inc a\n ld (0xC000), a\n dec b\n jr loop\n");
    ASSERT_FALSE(HasFatalFailure());
    auto other = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(other.get(), as.rom.data(), as.rom.size(), 48000), 0);
    // The snapshots are compared byte for byte at the end, so both machines must begin with the
    // same PC and the same pending interrupts.
    other->s.pc = 0x150;
    other->s.if_ = 0;
    EXPECT_EQ(other->options.run_fast, &run_fast) << "the fast interpreter by default";
    EXPECT_EQ(other->options.apu_step_shortcut, 1);

    FastStats stats{};
    StageClock clock{};
    // The clock starts in a stage other than the interpreter's, so time found under
    // kTimedInterpreter has to come from a run that switched the stage.
    clock.current = kTimedAdaptation;
    clock.since = stage_clock_ns();
    m->options.fast_stats = &stats;
    // Without a fast interpreter the machine runs on the precise one, so the two machines reach
    // the same state by different code.
    other->options.run_fast = nullptr;
    other->options.stage_clock = &clock;
    other->options.apu_step_shortcut = 0;
    uint64_t counted = 0;
    for (int frame = 0; frame < 3; frame++) {
        run_frame(m.get());
        EXPECT_GT(stats.instructions, counted) << "counted on its own machine, frame " << frame;
        counted = stats.instructions;
        const int64_t timed = clock.ns[kTimedInterpreter];
        run_frame(other.get());
        EXPECT_EQ(stats.instructions, counted) << "the precise machine counts nothing into it";
        EXPECT_GT(clock.ns[kTimedInterpreter], timed) << "timed on its own machine, frame " << frame;
    }
    const int64_t timed = clock.ns[kTimedInterpreter];
    run_frame(m.get());
    EXPECT_EQ(clock.ns[kTimedInterpreter], timed) << "the other machine is not timed";
    // This is the fourth frame for both machines. The snapshots can only match when each has run
    // the same number.
    run_frame(other.get());

    std::vector<uint8_t> a(kSnapshotSize), b(kSnapshotSize);
    snapshot_save(m.get(), a.data());
    snapshot_save(other.get(), b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), kSnapshotSize), 0) << "same state whatever ran it";
    ASSERT_EQ(snapshot_load(other.get(), a.data(), a.size()), 0);
    EXPECT_EQ(other->options.run_fast, nullptr) << "a state loaded keeps the machine's choices";
    EXPECT_EQ(other->options.stage_clock, &clock);
}

struct FrameCase {
    const char* name;
    const char* program;
    bool double_speed;
};

class RunDisplayOffFrameTest : public CpuFixture, public ::testing::WithParamInterface<FrameCase> {};

// With the display off there is no vertical blank to end on, so run_frame ends by the clock and
// frame_complete stays 0. The busy loop can land exactly on the end because 12-clock jumps divide
// the frame: 70224 / 12 = 5852. Measuring the second frame from t0 as well shows that no drift
// builds up.
TEST_P(RunDisplayOffFrameTest, FrameWithTheDisplayOffLastsAFramesTime) {
    load(GetParam().program);
    quiet();
    if (GetParam().double_speed) speed_switch(m.get());
    const uint64_t t0 = m->s.now;
    run_frame(m.get());
    // At double speed the clock counts twice as fast for the same real time, so a frame is 140448
    // clocks.
    EXPECT_EQ(m->s.now - t0, uint64_t{70224} << (GetParam().double_speed ? 1 : 0));
    EXPECT_EQ(m->frame_complete, 0);
    run_frame(m.get());
    EXPECT_EQ(m->s.now - t0, uint64_t{2 * 70224} << (GetParam().double_speed ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Programs, RunDisplayOffFrameTest,
                         ::testing::Values(FrameCase{"busy", "loop: jr loop\n", false},
                                           FrameCase{"busy_double", "loop: jr loop\n", true},
                                           FrameCase{"halted", "halt\n", false},
                                           FrameCase{"halted_double", "halt\n", true}),
                         [](const ::testing::TestParamInfo<FrameCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(RunControlTest, FrameWithTheDisplayOnEndsAtTheVerticalBlank) {
    load("loop: jr loop\n");
    run_frame(m.get());
    EXPECT_EQ(m->frame_complete, 1);
    EXPECT_EQ(m->s.ly, 144);
    run_frame(m.get());
    EXPECT_EQ(m->s.ly, 144);
    EXPECT_EQ(m->s.frame_counter, 2u);
}

// The 16 clocks are those of the ret alone: putting the return address on the stack for the
// routine costs no time. The call is over once PC and SP are back where they were.
TEST_F(RunControlTest, CallOfAnImmediateReturnUsesOneStep) {
    load("loop: jr loop\n routine: ret\n");
    const uint16_t pc0 = m->s.pc;
    const uint16_t sp0 = m->s.sp;
    const uint64_t t0 = m->s.now;
    EXPECT_EQ(call_routine(m.get(), at("routine")), 1);
    EXPECT_EQ(m->s.pc, pc0);
    EXPECT_EQ(m->s.sp, sp0);
    EXPECT_EQ(m->s.now - t0, 16u);
    EXPECT_EQ(m->host_call_depth, 0);
    // With time frozen the same call succeeds on a budget of one step and fails on none.
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 1), 1);
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 0), 0);
    EXPECT_EQ(m->synthetic_status_depth, 0);
}

// With time frozen the real LY would never change and this loop would never end. The synthetic LY
// moves one line on at each read, so at most 154 laps of three steps reach 144, far within the
// budget.
TEST_F(RunControlTest, FrozenCallOfAnLyWaitReturnsWithoutTime) {
    load(R"(
        loop:    jr loop
        routine: ldh a, (0x44)
                 cp 144
                 jr nz, routine
                 ret
    )");
    const uint64_t t0 = m->s.now;
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 100000), 1);
    EXPECT_EQ(m->s.now, t0);
    EXPECT_EQ(m->s.a, 144);
    EXPECT_EQ(m->synthetic_status_depth, 0);
    EXPECT_EQ(m->bus.event_deadline, m->s.next_event);  // time runs again
}

// With no interrupt enabled and time standing still, nothing can end the halt, so the call fails.
// The frozen state is still undone, while the CPU is left halted.
TEST_F(RunControlTest, FrozenCallThatHaltsFails) {
    load("loop: jr loop\n routine: halt\n ret\n");
    m->s.ie = 0;
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 1000), 0);
    EXPECT_EQ(m->synthetic_status_depth, 0);
    EXPECT_EQ(m->s.halted, 1);
}

TEST_F(RunControlTest, FrozenCallsNestAndRestoreTheOuterBudget) {
    load("loop: jr loop\n routine: ret\n");
    // This stands for the budget of an outer frozen call. The inner call works on its own 50 steps
    // and must put the outer value back.
    m->frozen_call_budget = 1234;
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 50), 1);
    EXPECT_EQ(m->frozen_call_budget, 1234);
}

// The routine stores A before reusing it to store H and L, so the three bytes at 0xC000 show the
// registers as they were on entry. The caller's A is found at hram[0x0A], which is address 0xFF8A.
TEST_F(RunControlTest, CallBankedPassesAAndHlAndKeepsTheOldA) {
    load(R"(
        loop:    jr loop
        routine: ld (0xC000), a
                 ld a, h
                 ld (0xC001), a
                 ld a, l
                 ld (0xC002), a
                 ret
    )");
    m->s.a = 0x5E;
    EXPECT_EQ(call_banked(m.get(), at("routine"), 0x07, 0x4321), 1);
    EXPECT_EQ(m->s.wram[0][0], 0x07);
    EXPECT_EQ(m->s.wram[0][1], 0x43);
    EXPECT_EQ(m->s.wram[0][2], 0x21);
    EXPECT_EQ(m->s.hram[0x0A], 0x5E);
}

// A failed call is not unwound. PC stays in the routine, and SP stays two below with the sentinel
// return address on the stack, low byte first. A caller that wants to go on has to restore the
// registers itself.
TEST_F(RunControlTest, FailedCallLeavesTheMachineInsideTheRoutine) {
    load("loop: jr loop\n routine: jr routine\n");
    const uint16_t sp0 = m->s.sp;
    EXPECT_EQ(call_routine_frozen(m.get(), at("routine"), false, 100), 0);
    EXPECT_EQ(m->s.pc, at("routine"));
    EXPECT_EQ(m->s.sp, sp0 - 2);
    EXPECT_EQ(bus_read(m.get(), m->s.sp), kReturnSentinel & 0xFF);
    EXPECT_EQ(bus_read(m.get(), static_cast<uint16_t>(m->s.sp + 1)), kReturnSentinel >> 8);
}

struct SelfCallingHook {
    uint16_t address;
    int calls;
    int results[4];
};

// A hook that replaces its routine by calling it, then returns for it.
int calls_own_routine(Machine* m, void* user) {
    SelfCallingHook* h = static_cast<SelfCallingHook*>(user);
    const int n = h->calls++;
    if (n >= 4) return 0;  // runaway re-entry: let the routine run
    // This runs the routine's real code, passing over the hook for this one entry. A plain call
    // would land in the hook again.
    h->results[n] = call_routine_hooked(m, h->address);
    // The routine has already run in the nested call, so its caller's return address is taken off
    // here, and returning 1 keeps the code from running a second time.
    pop_return(m);
    return 1;
}

// B counts the passes through the real code. The first pass makes B 1 and calls the routine again,
// which enters the hook a second time; that pass makes B 2 and leaves. Two hook calls and B = 2
// show that the skip covers one entry only, and hook_skip_once = -1 that none is left pending.
TEST_F(RunControlTest, HookedCallDoesNotReenterItsHookButANestedCallDoes) {
    load(R"(
                 call routine
        done:    nop
        routine: inc b
                 ld a, b
                 cp 2
                 jr nc, out
                 call routine
        out:     ret
    )");
    m->s.b = 0;
    // The results start at -1 so that a call never made differs from a failed one, which gives 0.
    SelfCallingHook hook{at("routine"), 0, {-1, -1, -1, -1}};
    ASSERT_EQ(add_hook(m.get(), 0, hook.address, calls_own_routine, &hook), 0);
    ASSERT_EQ(run_to("done"), kRunStopped);
    EXPECT_EQ(hook.calls, 2);
    EXPECT_EQ(hook.results[0], 1);
    EXPECT_EQ(hook.results[1], 1);
    EXPECT_EQ(m->s.b, 2);
    EXPECT_EQ(m->hook_skip_once, -1);
}

struct NestedRunProbe {
    uint16_t routine;
    uint16_t outer_stop;
    int call_result;
    int32_t stop_pc_after;
    uint8_t stop_flag_after;
};

// The hook starts a run inside the outer run, then records the stop point as it stands afterwards.
// Returning 0 lets the hooked code go on, so A still rises by 2.
int calls_routine_inside_run(Machine* m, void* user) {
    NestedRunProbe* p = static_cast<NestedRunProbe*>(user);
    p->call_result = call_routine(m, p->routine);
    p->stop_pc_after = m->bus.stop_pc;
    p->stop_flag_after = m->address_flags[p->outer_stop] & kAddrStop;
    return 0;
}

// A stop point lives in two places, bus.stop_pc and a flag in address_flags. The nested call sets
// its own, so both have to be restored or the outer run would pass "done" without stopping.
TEST_F(RunControlTest, NestedRunInAHookKeepsTheOuterStopPoint) {
    load(R"(
        hooked:  inc a
                 inc a
        done:    jr done
        routine: inc c
                 ret
    )");
    NestedRunProbe probe{at("routine"), at("done"), -1, 0, 0};
    ASSERT_EQ(add_hook(m.get(), 0, at("hooked"), calls_routine_inside_run, &probe), 0);
    const uint8_t a0 = m->s.a;
    const uint8_t c0 = m->s.c;
    ASSERT_EQ(run_to("done"), kRunStopped);
    EXPECT_EQ(probe.call_result, 1);
    EXPECT_EQ(probe.stop_pc_after, at("done"));
    EXPECT_EQ(probe.stop_flag_after, kAddrStop);
    EXPECT_EQ(m->s.pc, at("done"));
    EXPECT_EQ(m->s.a, a0 + 2);
    EXPECT_EQ(m->s.c, c0 + 1);
    // The run is over: its stop point is gone.
    EXPECT_EQ(m->address_flags[at("done")] & kAddrStop, 0);
    EXPECT_EQ(m->bus.stop_pc, kNoStop);
}

TEST_F(RunControlTest, StepsBeforeVblank) {
    load("loop: jr loop\n");
    // Reset leaves the display at the start of line 0, 144 lines before the vertical blank.
    ASSERT_EQ(m->s.ly, 0);
    // The count rounds down and stays short of the vertical blank: 65663 / 44 gives 1492, and 1492
    // * 44 = 65648 is below 65664.
    EXPECT_EQ(steps_before_vblank(m.get()), (144 * 456 - 1) / 44);
    int64_t b = 30;
    run_until(m.get(), kNoStop, kNoStop, &b);  // 30 steps of 12 clocks, still on line 0
    ASSERT_EQ(m->s.now, 360u);
    EXPECT_EQ(steps_before_vblank(m.get()), (144 * 456 - 1 - 360) / 44);
    run_frame(m.get());  // now in the vertical blank
    // -1 means there is no coming vertical blank to count to, which differs from 0 steps left.
    EXPECT_EQ(steps_before_vblank(m.get()), -1);
    quiet();
    EXPECT_EQ(steps_before_vblank(m.get()), -1);
}

// Runs the machine to the start of line 143.
void run_to_line_143(Machine* m) {
    // A budget of one step lets the loop look at the line and mode after each instruction. The run
    // uses the budget up, so it is set again every time. The display must be on, since LY stays 0
    // otherwise and the loop would not end.
    int64_t b = 1;
    while (!(m->s.ly == 143 && m->s.ppu_mode == 2)) {
        b = 1;
        run_until(m, kNoStop, kNoStop, &b);
    }
}

TEST_F(RunControlTest, SplitCallNearTheVerticalBlankFinishesFrozen) {
    load(R"(
        loop:    jr loop
        routine: ld bc, 400     ; about 10000 clocks
        again:   dec bc
                 ld a, b
                 or c
                 jr nz, again
                 ret
    )");
    run_to_line_143(m.get());
    m->frame_complete = 0;
    m->split_calls = 1;
    const uint64_t t0 = m->s.now;
    EXPECT_EQ(call_routine(m.get(), at("routine")), 1);
    EXPECT_EQ(m->s.b | m->s.c, 0);
    EXPECT_EQ(m->s.ly, 143);
    EXPECT_EQ(m->frame_complete, 0);
    EXPECT_GT(m->s.now, t0);         // part of it ran in time
    EXPECT_LT(m->s.now - t0, 456u);  // but not into the next line
    EXPECT_EQ(m->synthetic_status_depth, 0);
    EXPECT_EQ(m->mirror_depth_limit, 0);
    EXPECT_EQ(m->host_call_depth, 0);
}

TEST_F(RunControlTest, CallWithoutSplitRunsIntoTheVerticalBlank) {
    load(R"(
        loop:    jr loop
        routine: ld bc, 400
        again:   dec bc
                 ld a, b
                 or c
                 jr nz, again
                 ret
    )");
    run_to_line_143(m.get());
    m->frame_complete = 0;
    const uint64_t frames = m->s.frame_counter;
    EXPECT_EQ(call_routine(m.get(), at("routine")), 1);
    EXPECT_NE(m->s.ly, 143);
    EXPECT_EQ(m->frame_complete, 1);
    EXPECT_EQ(m->s.frame_counter, frames + 1);
}

}  // namespace
