// The precise interpreter's special states: the EI delay, HALT, interrupt entry,
// RETI, STOP, unused opcodes, hooks, observers and frozen time.
#include <gtest/gtest.h>

#include <vector>

#include "tests/machine/cpu_test_fixture.h"

namespace {

using CpuInterruptTest = CpuFixture;

// Puts a few instructions in a ROM, sets the interrupt, timer or hook state by hand, and steps the
// interpreter to see exactly which step changes what. A step is either one instruction or one
// interrupt entry, so many tests depend on the exact number of steps. The three handlers each
// increment a different register, B, C or D, which tells afterwards which of them ran. Later tests
// attach hooks and observers that share a log through their user pointer, and the last one runs
// with time frozen.
constexpr const char* kHandlers = R"(
        org 0x40
        inc b           ; VBlank
        reti
        org 0x48
        inc c           ; STAT
        reti
        org 0x50
        inc d           ; timer
        reti
        org 0x150
)";

// The handler text ends with org 0x150, so the body is assembled there, clear of the vectors.
std::string with_handlers(const char* body) { return std::string(kHandlers) + body; }

TEST_F(CpuInterruptTest, InstructionAfterEiRunsBeforeThePendingInterrupt) {
    load(with_handlers("start: ei\n inc a\n inc a\n").c_str());
    m->s.ie = 0x01;
    m->s.if_ = 0x01;
    const uint8_t a0 = m->s.a;
    // EI by itself only marks the enable as pending, although an interrupt is already requested.
    steps(1);
    EXPECT_EQ(m->s.ime, 0);
    EXPECT_EQ(m->s.ei_pending, 1);
    steps(1);
    EXPECT_EQ(m->s.a, a0 + 1);
    EXPECT_EQ(m->s.ime, 1);
    // This step is the entry alone: PC is at the vector and the second INC A has not run.
    steps(1);
    EXPECT_EQ(m->s.pc, 0x40);
    EXPECT_EQ(m->s.a, a0 + 1);
}

TEST_F(CpuInterruptTest, DiRightAfterEiLeavesInterruptsOff) {
    load(with_handlers("ei\n di\n inc a\n inc a\n after:\n").c_str());
    m->s.ie = 0x01;
    m->s.if_ = 0x01;
    ASSERT_EQ(run_to("after"), kRunStopped);
    EXPECT_EQ(m->s.ime, 0);
    EXPECT_EQ(m->s.b, 0);  // the VBlank handler never ran
    // The request is still there, because only an entry would have cleared it.
    EXPECT_EQ(m->s.if_, 0x01);
}

TEST_F(CpuInterruptTest, EiWithImeOnSurvivesTheEntryAndTakesEffectInTheHandler) {
    load(with_handlers("ei\n nop\n").c_str());
    m->s.ime = 1;
    m->s.ie = 0x01;
    steps(1);  // EI, nothing pending yet
    m->s.if_ = 0x01;
    // This step enters the interrupt instead of running the NOP. The entry clears IME but leaves
    // the pending EI, which then turns IME back on after the handler's INC B.
    steps(1);
    EXPECT_EQ(m->s.pc, 0x40);
    EXPECT_EQ(m->s.ime, 0);
    EXPECT_EQ(m->s.ei_pending, 1);
    steps(1);  // the handler's first instruction
    EXPECT_EQ(m->s.b, 1);
    EXPECT_EQ(m->s.ime, 1);
    EXPECT_EQ(m->s.ei_pending, 0);
}

TEST_F(CpuInterruptTest, EntryTakesTwentyClocksAndTheLowestBitWins) {
    load(with_handlers("start: nop\n").c_str());
    m->s.ime = 1;
    m->s.ie = 0x05;
    m->s.if_ = 0x05;  // VBlank and timer
    const uint64_t t0 = m->s.now;
    const uint16_t sp0 = m->s.sp;
    steps(1);
    EXPECT_EQ(m->s.now - t0, 20u);
    EXPECT_EQ(m->s.pc, 0x40);
    // Only the bit that was serviced is cleared: 0x05 becomes 0x04, and the timer request stays
    // for later.
    EXPECT_EQ(m->s.if_, 0x04);
    EXPECT_EQ(m->s.ime, 0);
    EXPECT_EQ(m->s.sp, sp0 - 2);
    // The return address is 0x0150, the NOP that has not run yet, with its low byte at SP.
    EXPECT_EQ(bus_read(m.get(), m->s.sp), 0x50);
    EXPECT_EQ(bus_read(m.get(), static_cast<uint16_t>(m->s.sp + 1)), 0x01);
}

TEST_F(CpuInterruptTest, EntryChoosesTheInterruptBeforeAPushLandsOnIe) {
    load(with_handlers("start: nop\n").c_str());
    m->s.ime = 1;
    m->s.sp = 0x0000;  // the high byte of PC (0x01) goes to IE at 0xFFFF
    m->s.ie = 0x04;
    // VBlank is requested as well but not enabled. A choice made after the push would see IE as
    // 0x01 and go to 0x40 instead.
    m->s.if_ = 0x05;
    steps(1);
    EXPECT_EQ(m->s.pc, 0x50);  // timer, chosen before the push changed IE to 0x01
    EXPECT_EQ(m->s.ie, 0x01);
    EXPECT_EQ(m->s.if_, 0x01);
}

TEST_F(CpuInterruptTest, RetiEnablesAtOnceSoAPendingInterruptFollows) {
    load(with_handlers("start: nop\n back: nop\n").c_str());
    // The handler's INC B at 0x40 is one byte long.
    m->s.pc = 0x41;  // the RETI of the VBlank handler
    m->s.sp = 0xDFF0;
    bus_write(m.get(), 0xDFF0, static_cast<uint8_t>(at("back")));
    bus_write(m.get(), 0xDFF1, static_cast<uint8_t>(at("back") >> 8));
    m->s.ie = 0x02;
    m->s.if_ = 0x02;
    const uint64_t t0 = m->s.now;
    steps(1);
    EXPECT_EQ(m->s.now - t0, 16u);
    EXPECT_EQ(m->s.pc, at("back"));
    EXPECT_EQ(m->s.ime, 1);
    // Unlike EI there is no delay of one instruction: the NOP at the return address waits until
    // the STAT handler is done.
    steps(1);
    EXPECT_EQ(m->s.pc, 0x48);
}

using CpuHaltTest = CpuFixture;

TEST_F(CpuHaltTest, HaltWithImeOffAndAPendingRequestRunsTheNextByteTwice) {
    load(with_handlers("halt\n inc a\n after:\n").c_str());
    m->s.ie = 0x01;
    m->s.if_ = 0x01;
    const uint8_t a0 = m->s.a;
    ASSERT_EQ(run_to("after"), kRunStopped);
    // The CPU does not stay halted, and PC fails to move past the byte after HALT, so the single
    // INC A counts twice.
    EXPECT_EQ(m->s.a, a0 + 2);
    EXPECT_EQ(m->s.halted, 0);
    EXPECT_EQ(m->s.b, 0);  // no interrupt was entered
}

TEST_F(CpuHaltTest, RequestWakesTheCpuWithoutEnteringTheInterruptWhenImeIsOff) {
    load(with_handlers("halt\n inc a\n after:\n").c_str());
    quiet();
    m->s.ie = 0x04;
    m->s.tma = 0;
    m->s.tima = 0xFF;
    bus_write(m.get(), 0xFF07, 0x05);  // 16-clock ticks: the first one overflows
    steps(1);
    EXPECT_EQ(m->s.halted, 1);
    const uint8_t a0 = m->s.a;
    ASSERT_EQ(run_to("after"), kRunStopped);
    // The request came after HALT, so INC A runs once, not twice as in the test above.
    EXPECT_EQ(m->s.a, a0 + 1);
    EXPECT_EQ(m->s.halted, 0);
    EXPECT_EQ(m->s.if_ & 0x04, 0x04);  // still requested: nobody serviced it
    // 0xFF is the value D has after a reset; the handler would have wrapped it to 0.
    EXPECT_EQ(m->s.d, 0xFF);           // the timer handler never ran
}

TEST_F(CpuHaltTest, HaltedCpuJumpsToTheNextEventAndEntersTheInterrupt) {
    load(with_handlers("halt\n after: nop\n").c_str());
    quiet();
    m->s.ime = 1;
    m->s.ie = 0x04;
    m->s.tma = 0;
    m->s.tima = 0xFF;
    // A zero divider puts the first tick a full 1024 clocks away.
    m->s.div_counter = 0;
    bus_write(m.get(), 0xFF07, 0x04);  // ticks every 1024 clocks
    steps(1);                          // HALT
    const uint64_t halted_at = m->s.now;
    int passes = 0;
    // The limit on passes ends the loop even if the interrupt does not arrive.
    while (m->s.pc != 0x50 && passes < 10) {
        step();
        passes++;
    }
    EXPECT_EQ(m->s.pc, 0x50);
    // 1024 clocks are 256 machine cycles, so reaching the handler in four passes means the halted
    // time was skipped in large jumps.
    EXPECT_LE(passes, 4);  // not one pass per machine cycle
    // The tick at 1024 requests the timer; the entry follows in the cycle that sees it.
    EXPECT_GE(m->s.now, uint64_t{1024} + 20);
    EXPECT_LE(m->s.now, uint64_t{1024} + 24);
    EXPECT_GT(m->s.now, halted_at);
}

TEST_F(CpuHaltTest, HaltedStepInRunUntilCostsOneBudgetUnitPerCycle) {
    load("halt\n");
    quiet();
    m->s.ie = 0x04;
    m->s.div_counter = 0;
    bus_write(m.get(), 0xFF07, 0x04);  // the next event is a tick 1024 clocks away
    steps(1);
    ASSERT_EQ(m->s.halted, 1);
    const uint64_t t0 = m->s.now;
    int64_t b = 10;
    EXPECT_EQ(run_until(m.get(), kNoStop, kNoStop, &b), kRunBudgetOut);
    // Ten budget units of 4 clocks each. The event is 1024 clocks away, so the budget has to cut
    // the jump short.
    EXPECT_EQ(m->s.now - t0, 40u);
    EXPECT_EQ(m->s.halted, 1);
}

TEST_F(CpuHaltTest, HaltedWhileFrozenEndsTheRunThroughTheBudget) {
    load("halt\n");
    // A depth above 0 freezes emulated time, so no event can come to wake the CPU and only the
    // budget can end the run.
    m->synthetic_status_depth = 1;
    steps(1);
    ASSERT_EQ(m->s.halted, 1);
    int64_t b = 1000;
    EXPECT_EQ(run_until(m.get(), kNoStop, kNoStop, &b), kRunBudgetOut);
    EXPECT_LT(b, 0);
}

struct StopCase {
    uint8_t key1;
    uint8_t speed_after;
};

class CpuStopTest : public CpuFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CpuStopTest, StopSwitchesSpeedOnlyWhenArmedAndSkipsItsOperand) {
    load("stop\n after: nop\n");
    bus_write(m.get(), 0xFF4D, GetParam().key1);
    const uint64_t t0 = m->s.now;
    steps(1);
    EXPECT_EQ(m->s.pc, at("after"));
    EXPECT_EQ(m->s.now - t0, 8u);
    EXPECT_EQ(m->s.speed_shift, GetParam().speed_after);
    // Bit 7 is the current speed and bit 0 the armed switch. After a switch the masked value must
    // be 0x80, so the switch has to be disarmed as well.
    EXPECT_EQ(bus_read(m.get(), 0xFF4D) & 0x81, GetParam().speed_after << 7);
}

INSTANTIATE_TEST_SUITE_P(Key1, CpuStopTest, ::testing::Values(StopCase{0, 0}, StopCase{1, 1}));

using CpuOpcodeTest = CpuFixture;

TEST_F(CpuOpcodeTest, UnusedOpcodesTakeOneByteAndOneCycle) {
    for (int op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        SCOPED_TRACE(op);
        load(("db " + std::to_string(op) + "\n inc a\n").c_str());
        const uint8_t a0 = m->s.a;
        const uint64_t t0 = m->s.now;
        steps(1);
        EXPECT_EQ(m->s.pc, 0x151);
        EXPECT_EQ(m->s.now - t0, 4u);
        EXPECT_EQ(m->s.a, a0);
        // The INC A that follows shows that the CPU carries on after an unused opcode.
        steps(1);
        EXPECT_EQ(m->s.a, a0 + 1);
    }
}

struct DaaCase {
    const char* op;  // "add" or "sub"
    uint8_t a, b;
    uint8_t result;
    bool carry;
};

class CpuDaaTest : public CpuFixture, public ::testing::WithParamInterface<DaaCase> {};

TEST_P(CpuDaaTest, AdjustsBcdResults) {
    const DaaCase& c = GetParam();
    load((std::string(c.op) + " a, b\n daa\n").c_str());
    m->s.a = c.a;
    m->s.b = c.b;
    // DAA relies on the flags left by the ADD or SUB before it, so both run as a pair.
    steps(2);
    EXPECT_EQ(m->s.a, c.result);
    EXPECT_EQ((m->s.f & 0x10) != 0, c.carry);
    EXPECT_EQ((m->s.f & 0x80) != 0, c.result == 0);
}

// 0x15 + 0x27 is 0x3C, and adding 6 gives 0x42. 0x58 + 0x46 is 0x9E, and adding 0x66 gives 0x04
// with carry, for decimal 104. 0x10 - 0x20 is 0xF0 with a borrow, and taking off 0x60 gives 0x90.
INSTANTIATE_TEST_SUITE_P(
    Bcd, CpuDaaTest,
    ::testing::Values(DaaCase{"add", 0x15, 0x27, 0x42, false}, DaaCase{"add", 0x99, 0x01, 0x00, true},
                      DaaCase{"add", 0x58, 0x46, 0x04, true}, DaaCase{"add", 0x09, 0x08, 0x17, false},
                      DaaCase{"sub", 0x42, 0x15, 0x27, false}, DaaCase{"sub", 0x10, 0x20, 0x90, true},
                      DaaCase{"sub", 0x20, 0x01, 0x19, false}));

// --- hooks ---

struct HookLog {
    int calls = 0;
    int result = 0;
    // 0 means that the hook leaves PC alone.
    uint16_t new_pc = 0;
    std::vector<uint16_t> seen_pc;
};

int logging_hook(Machine* m, void* user) {
    HookLog* log = static_cast<HookLog*>(user);
    log->calls++;
    // PC is recorded before any redirect, so the log holds the address where the hook was called.
    log->seen_pc.push_back(m->s.pc);
    if (log->new_pc) m->s.pc = log->new_pc;
    return log->result;
}

struct HookCase {
    const char* name;
    // -1 matches whichever bank is mapped.
    int hook_bank;      // bank passed to add_hook
    uint16_t rom_bank;  // bank mapped at 0x4000
    // Only the low byte counts: 0x100 declines and 0x101 handles.
    int result;         // what the hook returns
    bool redirect;      // the hook moves PC elsewhere
    bool called;
    bool executed;  // the instruction at the hooked address ran
};

class CpuHookDispatchTest : public CpuFixture, public ::testing::WithParamInterface<HookCase> {};

TEST_P(CpuHookDispatchTest, HandledHooksReplaceTheInstruction) {
    const HookCase& c = GetParam();
    load(R"(
            jp 0x4000
            elsewhere: inc c
            bank 2
            hooked: inc a
    )");
    // Sets the bank directly in the record, so no bus write is needed before the step.
    m->s.rom_bank = c.rom_bank;
    HookLog log;
    log.result = c.result;
    log.new_pc = c.redirect ? at("elsewhere") : 0;
    ASSERT_EQ(add_hook(m.get(), c.hook_bank, 0x4000, logging_hook, &log), 0);
    m->s.pc = 0x4000;
    const uint8_t a0 = m->s.a;
    const uint8_t c0 = m->s.c;
    const uint64_t t0 = m->s.now;
    steps(1);
    EXPECT_EQ(log.calls, c.called ? 1 : 0);
    // Only the INC A at the hooked address changes A; the instruction at "elsewhere" changes C.
    // That tells the two apart when a hook moves PC and then declines.
    EXPECT_EQ(m->s.a != a0, c.executed);
    const bool handled = (c.result & 0xFF) != 0;
    if (c.called && handled) {
        EXPECT_EQ(m->s.now, t0);  // a handled hook takes no emulated time
        EXPECT_EQ(m->s.pc, log.new_pc ? log.new_pc : 0x4000);
        EXPECT_EQ(m->s.c, c0);
    }
    if (c.called && !handled && c.redirect) {
        // The hook moved PC and declined: the instruction at the new PC runs in this step.
        EXPECT_EQ(m->s.c, c0 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CpuHookDispatchTest,
                         ::testing::Values(HookCase{"handled_and_redirected", 2, 2, 1, true, true, false},
                                           HookCase{"handled_in_place", 2, 2, 0x101, false, true, false},
                                           HookCase{"declined", 2, 2, 0x100, false, true, true},
                                           HookCase{"declined_after_moving_pc", 2, 2, 0, true, true, false},
                                           HookCase{"other_bank_mapped", 3, 2, 1, true, false, true},
                                           HookCase{"any_bank", -1, 2, 1, true, true, false}),
                         [](const ::testing::TestParamInfo<HookCase>& p) {
                             return std::string(p.param.name);
                         });

using CpuHookTest = CpuFixture;

TEST_F(CpuHookTest, HooksRunInRegistrationOrderUntilOneHandles) {
    load("hooked: inc a\n");
    HookLog first, second, third;
    // The first hook returns 0 and passes the address on; this one handles it, so the third is not
    // reached.
    second.result = 1;
    ASSERT_EQ(add_hook(m.get(), 0, 0x150, logging_hook, &first), 0);
    ASSERT_EQ(add_hook(m.get(), 0, 0x150, logging_hook, &second), 0);
    ASSERT_EQ(add_hook(m.get(), 0, 0x150, logging_hook, &third), 0);
    steps(1);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(third.calls, 0);
}

TEST_F(CpuHookTest, SkipOnceSuppressesTheHookForOneArrival) {
    load("hooked: inc a\n jr hooked\n");
    HookLog log;
    ASSERT_EQ(add_hook(m.get(), 0, 0x150, logging_hook, &log), 0);
    m->hook_skip_once = 0x150;
    // INC A runs without the hook, and this one arrival uses up the skip.
    steps(1);
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(m->hook_skip_once, -1);
    // The first of these steps is the JR, the second the new arrival, where the hook is called
    // again.
    steps(2);  // JR back to the hooked address
    EXPECT_EQ(log.calls, 1);
}

int register_changing_hook(Machine* m, void*) {
    // The interpreter must not go on with a copy of A taken before the call: INC A has to give
    // 0x41 + 1 = 0x42.
    m->s.a = 0x41;
    return 0;
}

TEST_F(CpuHookTest, RegistersAreReloadedAfterADecliningHook) {
    load("inc a\n");
    ASSERT_EQ(add_hook(m.get(), 0, 0x150, register_changing_hook, nullptr), 0);
    steps(1);
    EXPECT_EQ(m->s.a, 0x42);
}

struct ObserverLog {
    // Holds bit numbers, 0 for VBlank and 2 for the timer, not masks.
    std::vector<int> interrupts;
    int retis = 0;
};

void on_interrupt(Machine* m, int interrupt, void* user) {
    static_cast<ObserverLog*>(user)->interrupts.push_back(interrupt);
    m->s.e = 0x99;  // observers may change registers; the interpreter must pick this up
}

void on_reti(Machine* m, void* user) {
    static_cast<ObserverLog*>(user)->retis++;
    m->s.h = 0x77;
}

TEST_F(CpuInterruptTest, ObserversSeeEachEntryAndReturn) {
    load(with_handlers("loop: jr loop\n").c_str());
    ObserverLog log;
    m->interrupt_observer = on_interrupt;
    m->reti_observer = on_reti;
    // Both observers get this one pointer, so entries and returns end up in the same log.
    m->observer_user = &log;
    m->s.ime = 1;
    m->s.ie = 0x05;
    m->s.if_ = 0x05;
    steps(2);  // the VBlank entry (the lowest bit), then its INC B
    EXPECT_EQ(m->s.e, 0x99);
    steps(1);  // RETI, IME on at once
    EXPECT_EQ(log.retis, 1);
    EXPECT_EQ(m->s.h, 0x77);
    // RETI set IME at once, so the timer request that was left over is entered before the JR of
    // the loop runs.
    steps(1);  // timer entry
    ASSERT_EQ(log.interrupts, (std::vector<int>{0, 2}));
    EXPECT_EQ(m->s.pc, 0x50);
}

using CpuFrozenTest = CpuFixture;

TEST_F(CpuFrozenTest, FrozenTimeChargesNothingAndEntersNoInterrupt) {
    load(with_handlers(R"(
        loop:   inc a
                push af
                pop af
                ldh a, (0x44)
                call sub
                jr loop
        sub:    ret
    )")
             .c_str());
    // IME is on and all five interrupts are enabled and requested below, so only the frozen time
    // can hold them back.
    m->synthetic_status_depth = 1;
    m->s.ime = 1;
    m->s.ie = 0x1F;
    m->s.if_ = 0x1F;
    const uint64_t t0 = m->s.now;
    const uint8_t ly0 = m->s.ly;
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(step(), kRunStepDone);
        // The handlers lie below 0x150 and the loop at or above it, so a lower PC can only come
        // from an entry.
        ASSERT_GE(m->s.pc, 0x150) << "an interrupt was entered";
    }
    // The loop mixes plain instructions, stack accesses, an I/O read, calls and jumps; none of
    // them may add a clock.
    EXPECT_EQ(m->s.now, t0);
    EXPECT_EQ(m->s.ly, ly0);
    EXPECT_EQ(m->s.if_, 0x1F);
    EXPECT_EQ(m->s.b, 0);
}

}  // namespace
