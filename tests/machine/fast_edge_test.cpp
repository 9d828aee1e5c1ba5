// Where the fast interpreter has to stop, slow down or hand over: the table
// chosen near a deadline, the hand-over after EI and HALT, writes that create
// events, watched pages, the special instructions and the loop accelerations.
// Every case also runs under the precise interpreter alone and must end in the
// same state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/asm.h"
#include "tests/support/fast_fixture.h"

namespace {

// What run_fast returned each time, and where it left the machine.
struct FastExit {
    int result;
    uint16_t pc;
    uint8_t ei_pending;
    uint8_t halted;
};
std::vector<FastExit>* g_exit_log = nullptr;

int logged_fast(Machine* m, int64_t* budget) {
    const int r = run_fast(m, budget);
    if (g_exit_log) g_exit_log->push_back({r, m->s.pc, m->s.ei_pending, m->s.halted});
    return r;
}

struct WatchLog {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// Records the write and changes a register, which the interpreter has to pick up.
void watch_and_poke(Machine* m, uint16_t address, uint8_t value, void* user) {
    static_cast<WatchLog*>(user)->writes.emplace_back(address, value);
    m->s.b = 0x77;
}

void count_reti(Machine*, void* user) { ++*static_cast<int*>(user); }

// One program on two machines: `precise` runs the precise interpreter alone,
// `fast` runs with the fast interpreter (counted in `stats`, exits logged).
struct FastTwin : ::testing::Test {
    Assembler as;
    std::unique_ptr<Machine> precise = std::make_unique<Machine>();
    std::unique_ptr<Machine> fast = std::make_unique<Machine>();
    FastStats stats{};
    std::vector<FastExit> exits;

    void TearDown() override { g_exit_log = nullptr; }

    // Assembles and loads; execution starts at 0x0150 with the display off and no request.
    void load(const char* source) {
        ASSERT_TRUE(assemble(&as, source, 4)) << as.error;
        for (Machine* m : {precise.get(), fast.get()}) ASSERT_TRUE(load_display_off(m, as));
    }

    uint16_t at(const char* label) const {
        const int32_t a = asm_label_address(&as, label);
        EXPECT_GE(a, 0) << label;
        return static_cast<uint16_t>(a);
    }

    // Runs fn on the precise machine, then on the fast one with the fast interpreter.
    template <typename Fn>
    void both(Fn fn) {
        precise->options.run_fast = nullptr;
        fn(precise.get());
        fast->options.run_fast = logged_fast;
        fast->options.fast_stats = &stats;
        g_exit_log = &exits;
        fn(fast.get());
        g_exit_log = nullptr;
    }

    // Runs both to the label (SP as it is now) with the budget; results and budgets must agree.
    void run_both_to(const char* label, int64_t budget) {
        const uint16_t stop = at(label);
        int results[2];
        int64_t left[2];
        int i = 0;
        both([&](Machine* m) {
            left[i] = budget;
            results[i] = run_until(m, stop, m->s.sp, &left[i]);
            i++;
        });
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(left[0], left[1]);
    }

    void run_both_steps(int64_t steps) {
        int64_t left[2];
        int i = 0;
        both([&](Machine* m) {
            left[i] = steps;
            run_until(m, kNoStop, kNoStop, &left[i]);
            i++;
        });
        EXPECT_EQ(left[0], left[1]);
    }

    std::string difference() const { return machine_difference(*precise, *fast); }
};

// --- The table at the deadline ---

struct DeadlineCase {
    uint32_t clocks_before;  // from the start of the CALL to the timer's tick
    uint8_t tima_before;
    bool careful;
    uint8_t tima_after;
};

class FastDeadline : public FastTwin, public ::testing::WithParamInterface<DeadlineCase> {};

// CALL takes 24 clocks: started 24 clocks before the tick that overflows TIMA, its
// last cycle reaches it and must see the reload; started 25 before, it ends just
// short of it. A tick that does not overflow sets no deadline and needs no care.
TEST_P(FastDeadline, TableFollowsTheDistanceToTheEvent) {
    const DeadlineCase c = GetParam();
    load(R"(
            call sub
    sub:    ret
    )");
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.tac = 0x04;  // a tick every 1024 clocks
        m->s.tima = c.tima_before;
        m->s.tma = 0x33;
        m->s.div_counter = static_cast<uint16_t>(1024 - c.clocks_before);
    }
    run_both_steps(1);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("sub"));
    EXPECT_EQ(fast->s.now, 24u);
    EXPECT_EQ(fast->s.tima, c.tima_after);
    EXPECT_EQ(stats.careful, c.careful ? 1u : 0u);
    EXPECT_EQ(stats.instructions, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Distance, FastDeadline,
    ::testing::Values(DeadlineCase{25, 0xFF, false, 0xFF}, DeadlineCase{24, 0xFF, true, 0x33},
                      DeadlineCase{100, 0xFF, false, 0xFF}, DeadlineCase{4, 0xFF, true, 0x33},
                      DeadlineCase{24, 0x10, false, 0x11}, DeadlineCase{4, 0xFE, false, 0xFF}));

// --- Writes that bring an event near ---

struct TimerCase {
    uint8_t tac;
    bool careful_after;
};

class FastTimerWrite : public FastTwin, public ::testing::WithParamInterface<TimerCase> {};

// The TAC write lands 12 clocks in, with the divider at 12: at 16 clocks a
// period, the first tick is 4 clocks away and overflows TIMA, so the next NOP
// must be careful.
TEST_P(FastTimerWrite, EnablingTheTimerLowersTheFastLimit) {
    load(R"(
            ldh (0x07), a
            nop
            nop
            nop
            nop
            nop
            nop
    done:   nop
    )");
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.a = GetParam().tac;
        m->s.div_counter = 0;
        m->s.tima = 0xFF;
    }
    run_both_to("done", 100);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(stats.careful > 0, GetParam().careful_after);
}

INSTANTIATE_TEST_SUITE_P(Tac, FastTimerWrite,
                         ::testing::Values(TimerCase{0x05, true}, TimerCase{0x04, false}));

// A PUSH whose first store enables the timer 4 clocks before its tick: the tick
// falls into the second store's cycle, so TIMA is reloaded from the old TMA
// before the new TMA value lands.
TEST_F(FastTwin, PushThatEnablesTheTimerSeesTheTickInTheSameInstruction) {
    load(R"(
            ld sp, 0xFF08
            push bc
    done:   nop
    )");
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.b = 0x05;  // to TAC at 0xFF07
        m->s.c = 0x42;  // to TMA at 0xFF06
        m->s.tma = 0x00;
        m->s.tima = 0xFF;
        m->s.div_counter = 4;
    }
    run_both_steps(2);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("done"));
    EXPECT_EQ(fast->s.tac, 0x05);
    EXPECT_EQ(fast->s.tma, 0x42);
    EXPECT_EQ(fast->s.tima, 0x00);
    EXPECT_EQ(fast->s.if_ & 0x04, 0x04);
}

// --- Hand-overs ---

TEST_F(FastTwin, EiHandsTheNextStepToThePreciseInterpreter) {
    load(R"(
            org 0x40
            ld b, 0x42
            reti
            org 0x150
            ei
    after:  inc a
            inc a
    done:   nop
    )");
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.ie = 0x01;
        m->s.if_ = 0x01;
        m->s.a = 0;
    }
    run_both_to("done", 100);
    EXPECT_EQ(difference(), "");
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits[0].result, kRunStepDone);
    EXPECT_EQ(exits[0].pc, at("after"));
    EXPECT_EQ(exits[0].ei_pending, 1);
    // The instruction after EI ran before the interrupt, the second one after it.
    EXPECT_EQ(fast->s.b, 0x42);
    EXPECT_EQ(fast->s.a, 2);
}

// The halted steps of one sleep are all the precise interpreter's, in one
// hand-over: the fast interpreter would give each of them straight back.
TEST_F(FastTwin, HaltedSleepIsOneHandOver) {
    load(R"(
            org 0x50
            inc d
            reti
            org 0x150
            ei
    idle:   halt
            jr idle
    )");
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.ie = 0x04;
        m->s.d = 0;
        bus_write(m, 0xFF07, 0x05);  // a tick every 16 clocks: 256 events to each overflow
    }
    both([](Machine* m) { run_frame(m); });
    EXPECT_EQ(difference(), "");
    ASSERT_GE(fast->s.d, 15);
    // Per sleep: HALT hands over, and the interrupt entry after waking.
    EXPECT_LE(exits.size(), 2u * fast->s.d + 4);
    EXPECT_GT(stats.handed_halted, 0u);
}

struct SpecialCase {
    const char* name;
    const char* source;
    uint8_t key1;
    uint8_t ie;
    uint8_t if_;
    uint8_t ime;
};

class FastSpecial : public FastTwin, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(FastSpecial, SameStateAsThePreciseInterpreter) {
    const SpecialCase& c = GetParam();
    load(c.source);
    int retis[2] = {0, 0};
    int i = 0;
    for (Machine* m : {precise.get(), fast.get()}) {
        m->s.io[kKEY1] = c.key1;
        m->s.ie = c.ie;
        m->s.if_ = c.if_;
        m->s.ime = c.ime;
        m->s.tac = 0x05;
        m->reti_observer = count_reti;
        m->observer_user = &retis[i++];
    }
    run_both_to("done", 5000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(retis[0], retis[1]);
}

const SpecialCase kSpecialCases[] = {
    {"HaltRepeat", R"(
            halt
            inc a
    done:   nop
    )",
     0, 0x04, 0x04, 0},
    {"HaltUntilTimer", R"(
            halt
            inc a
    done:   nop
    )",
     0, 0x04, 0x00, 0},
    {"HaltThenInterrupt", R"(
            org 0x50
            inc d
            reti
            org 0x150
            halt
            inc a
    done:   nop
    )",
     0, 0x04, 0x00, 1},
    {"StopSwitchesSpeed", R"(
            stop
            inc a
            stop
    done:   nop
    )",
     1, 0, 0, 0},
    {"StopWithoutSwitch", R"(
            stop
    done:   inc a
    )",
     0, 0, 0, 0},
    {"EiDi", R"(
            org 0x50
            ld b, 1
            reti
            org 0x150
            ei
            di
            nop
            nop
    done:   nop
    )",
     0, 0x04, 0x04, 0},
    {"RetiEntersPendingInterrupt", R"(
            org 0x50
            inc d
            reti
            org 0x150
            ld hl, back
            push hl
            reti
    back:   nop
            nop
    done:   nop
    )",
     0, 0x04, 0x04, 0},
    {"IllegalOpcode", R"(
            db 0xD3
            db 0xFC
            inc a
    done:   nop
    )",
     0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Instructions, FastSpecial, ::testing::ValuesIn(kSpecialCases),
                         [](const ::testing::TestParamInfo<SpecialCase>& p) {
                             return std::string(p.param.name);
                         });

// --- Watched pages ---

TEST_F(FastTwin, WatchedPageTakesTheSlowPath) {
    load(R"(
            ld hl, 0xC123
            ld (hl), 0x11
            ld a, b
            inc l
            ld (hl), 0x22
            ld hl, 0xC223
            ld (hl), 0x33
    done:   nop
    )");
    WatchLog logs[2];
    int i = 0;
    for (Machine* m : {precise.get(), fast.get()}) {
        ASSERT_EQ(add_write_watch(m, 0xC123, watch_and_poke, &logs[i++]), 0);
    }
    run_both_to("done", 100);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->bus.fine_write_pages[0xC1], nullptr);
    EXPECT_NE(fast->bus.fine_write_pages[0xC2], nullptr);
    ASSERT_EQ(logs[1].writes.size(), 1u);
    EXPECT_EQ(logs[1].writes[0], std::make_pair(uint16_t{0xC123}, uint8_t{0x11}));
    EXPECT_EQ(logs[0].writes, logs[1].writes);
    // The register the watch changed was picked up right after the write.
    EXPECT_EQ(fast->s.a, 0x77);
    EXPECT_EQ(fast->s.wram[0][0x124], 0x22);
    EXPECT_EQ(fast->s.wram[0][0x223], 0x33);
}

// --- Loop accelerations ---

struct LoopCase {
    const char* name;
    const char* source;
    bool accelerated;
};

class FastLoop : public FastTwin, public ::testing::WithParamInterface<LoopCase> {
protected:
    void prepare() {
        load(GetParam().source);
        for (Machine* m : {precise.get(), fast.get()}) {
            for (int i = 0; i < 0x400; i++) m->s.wram[0][i] = static_cast<uint8_t>(i * 7 + 1);
            m->s.tac = 0x04;
            m->s.ie = 0x04;
        }
    }
};

TEST_P(FastLoop, MatchesThePreciseInterpreterToTheEnd) {
    prepare();
    run_both_to("done", 100000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(stats.accelerated > 0, GetParam().accelerated);
}

// In slices of a small budget the limit by the budget takes part, and the
// budget left after each slice has to agree.
TEST_P(FastLoop, MatchesThePreciseInterpreterInSmallBudgets) {
    prepare();
    for (int slice = 0; slice < 400; slice++) {
        run_both_steps(37);
        ASSERT_EQ(difference(), "") << "slice " << slice;
    }
}

const LoopCase kLoopCases[] = {
    {"CopyToWorkRam", R"(
            ld hl, 0xC000
            ld de, 0xD000
            ld bc, 0x0100
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )",
     true},
    {"CopyOfOne", R"(
            ld hl, 0xC000
            ld de, 0xD000
            ld bc, 0x0001
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )",
     false},
    {"CopyIntoHighRam", R"(
            ld hl, 0xC000
            ld de, 0xFF80
            ld bc, 0x0040
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )",
     false},
    {"CopyIntoCartridgeRam", R"(
            ld a, 0x0A
            ld (0x0000), a
            ld hl, 0xC000
            ld de, 0x9F80
            ld bc, 0x0100
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )",
     true},
    {"WaitForTimerInterrupt", R"(
            org 0x50
            ld a, 1
            ld (0xC300), a
            reti
            org 0x150
            xor a
            ld (0xC300), a
            ld a, 0x04
            ldh (0x07), a
            ei
            ld hl, 0xC300
    wait:   ld a, (hl)
            and a
            jr z, wait
    done:   nop
    )",
     true},
    {"WaitOnHighRam", R"(
            org 0x50
            ld a, 1
            ldh (0x90), a
            reti
            org 0x150
            xor a
            ldh (0x90), a
            ld a, 0x04
            ldh (0x07), a
            ei
            ld hl, 0xFF90
    wait:   ld a, (hl)
            and a
            jr z, wait
    done:   nop
    )",
     true},
};

INSTANTIATE_TEST_SUITE_P(Loops, FastLoop, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& p) {
                             return std::string(p.param.name);
                         });

// A hook inside the loop keeps the acceleration off; the hook itself is the precise interpreter's.
TEST_F(FastTwin, HookInsideACopyLoopStopsTheAccelerationAndStillRuns) {
    load(R"(
            ld hl, 0xC000
            ld de, 0xD000
            ld bc, 0x0080
    copy:   ld a, (hl+)
    store:  ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )");
    int calls[2] = {0, 0};
    auto hook = [](Machine*, void* user) {
        ++*static_cast<int*>(user);
        return 0;
    };
    int i = 0;
    for (Machine* m : {precise.get(), fast.get()})
        ASSERT_EQ(add_hook(m, 0, at("store"), hook, &calls[i++]), 0);
    run_both_to("done", 100000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(calls[0], 0x80);
    EXPECT_EQ(calls[1], 0x80);
    EXPECT_EQ(stats.accelerated, 0u);
    EXPECT_GE(stats.handed_hooks, 0x80u);
}

// --- Time frozen ---

TEST_F(FastTwin, FrozenCallLeavesTimeAlone) {
    load(R"(
            nop
    done:   nop
            org 0x300
    routine:
            ld hl, 0xC000
            ld de, 0xD000
            ld bc, 0x0200
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    poll:   ldh a, (0x44)
            cp 0x90
            jr nz, poll
            ret
    )");
    int results[2];
    int i = 0;
    both([&](Machine* m) {
        bus_write(m, 0xFF40, 0x91);
        const uint64_t before = m->s.now;
        results[i++] = call_routine_frozen(m, at("routine"), false, 100000);
        EXPECT_EQ(m->s.now, before);
    });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(difference(), "");
}

// --- Frames ---

TEST_F(FastTwin, FramesWithTheDisplayOffEndAtTheSameClock) {
    load(R"(
    loop:   inc a
            ld (0xC000), a
            jr loop
    )");
    for (int frame = 0; frame < 5; frame++) {
        both([](Machine* m) { run_frame(m); });
        ASSERT_EQ(difference(), "") << "frame " << frame;
    }
    EXPECT_GE(fast->s.now, 5u * 70224);
    EXPECT_GT(stats.exits[kRunStopped], 0u);
}

// --- Hooks and stop points on code that already ran ---

int count_hook(Machine*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

// The fast interpreter fetches through pages that remember where the hooks and stop points are:
// one added after the code has run fast, in the middle of a page it has been running, must be seen.
TEST_F(FastTwin, HookAddedAfterTheCodeRanIsCalled) {
    load(R"(
    loop:   inc b
            inc c
    target: inc d
            jr loop
    )");
    run_both_steps(400);
    ASSERT_EQ(difference(), "");
    int calls[2] = {0, 0};
    int i = 0;
    for (Machine* m : {precise.get(), fast.get()})
        ASSERT_EQ(add_hook(m, 0, at("target"), count_hook, &calls[i++]), 0);
    run_both_steps(400);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(calls[0], 100);
    EXPECT_EQ(calls[1], 100);
    EXPECT_GE(stats.handed_hooks, 100u);
}

// A stop point ends the run in a page that ran fast before; once the run is over it is gone again.
TEST_F(FastTwin, StopPointsComeAndGoInAPageThatRanFast) {
    load(R"(
    loop:   inc b
    first:  inc c
    second: inc d
            jr loop
    )");
    run_both_steps(401);
    run_both_to("second", 1000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("second"));
    run_both_to("first", 1000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("first"));
    // Neither stop point is left behind: a run without one passes both.
    run_both_steps(401);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("second"));
}

// Switching the ROM bank by a store in the fast path keeps a hook on the switched page, whichever
// bank is then mapped there.
TEST_F(FastTwin, HookOnASwitchedBankPageSurvivesTheSwitch) {
    load(R"(
            ld a, 1
            ld (0x2000), a
            call 0x4000
            ld a, 2
            ld (0x2000), a
            call 0x4000
            ld a, 1
            ld (0x2000), a
            call 0x4000
    done:   nop
            bank 1
            inc b
            ret
            bank 2
            inc c
            inc c
            ret
    )");
    int calls[2] = {0, 0};
    int i = 0;
    for (Machine* m : {precise.get(), fast.get()})
        ASSERT_EQ(add_hook(m, -1, 0x4000, count_hook, &calls[i++]), 0);
    run_both_to("done", 1000);
    EXPECT_EQ(difference(), "");
    EXPECT_EQ(fast->s.pc, at("done"));
    EXPECT_EQ(calls[0], 3);
    EXPECT_EQ(calls[1], 3);
}

}  // namespace
