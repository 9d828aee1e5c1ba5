// The two loop accelerations: whole iterations at once, with exactly the result
// of plain execution. A hook inside the loop turns the acceleration off, which
// gives the plain run to compare with.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/machine/cpu_test_fixture.h"
#include "tests/support/fast_fixture.h"

namespace {

constexpr const char* kWaitProgram = R"(
        org 0x50
        ld a, 1             ; timer handler: release the wait
        ld (0xC000), a
        reti
        org 0x150
        ld hl, 0xC000
wait:   ld a, (hl)
check:  and a
        jr z, wait
done:   nop
)";

constexpr const char* kCopyProgram = R"(
        ld hl, 0xC100
        ld de, 0xD000
        ld bc, 0x0180
copy:   ld a, (hl+)
store:  ld (de), a
        inc de
        dec bc
        ld a, c
        or b
        jr nz, copy
done:   nop
)";

struct LoopRun {
    Assembler as;
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    int steps = 0;
    int64_t budget = 0;
    int last = kRunStepDone;
};

int declining_hook(Machine*, void*) { return 0; }

// Runs single steps from 0x0150 until "done" or the budget is out.
void run_loop(LoopRun* r, const char* source, const char* hook_label, int64_t budget,
              void (*setup)(Machine*)) {
    ASSERT_TRUE(assemble(&r->as, source, 2)) << r->as.error;
    Machine* m = r->m.get();
    ASSERT_TRUE(load_display_off(m, r->as));
    for (int i = 0; i < 0x200; i++) m->s.wram[0][0x100 + i] = static_cast<uint8_t>(i * 7 + 1);
    if (setup) setup(m);
    if (hook_label) {
        const uint16_t a = static_cast<uint16_t>(asm_label_address(&r->as, hook_label));
        ASSERT_EQ(add_hook(m, 0, a, declining_hook, nullptr), 0);
    }
    const int32_t done = asm_label_address(&r->as, "done");
    r->budget = budget;
    while (m->s.pc != done && r->steps < 1000000) {
        r->last = step_precise(m, kRunUntil | kSingleStep, kNoStop, kNoStop, &r->budget, 0);
        r->steps++;
        if (r->last == kRunBudgetOut) break;
    }
}

void expect_same_machine(const LoopRun& fast, const LoopRun& plain) {
    const MachineSnapshot& a = fast.m->s;
    const MachineSnapshot& b = plain.m->s;
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(a.a, b.a);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ((a.b << 8) | a.c, (b.b << 8) | b.c);
    EXPECT_EQ((a.d << 8) | a.e, (b.d << 8) | b.e);
    EXPECT_EQ((a.h << 8) | a.l, (b.h << 8) | b.l);
    EXPECT_EQ(a.tima, b.tima);
    EXPECT_EQ(a.if_, b.if_);
    EXPECT_EQ(std::memcmp(a.wram, b.wram, sizeof a.wram), 0);
    EXPECT_EQ(fast.budget, plain.budget);
    EXPECT_EQ(fast.last, plain.last);
}

void timer_releases_wait(Machine* m) {
    m->s.ime = 1;
    m->s.ie = 0x04;
    m->s.tima = 0xFF;
    m->s.div_counter = 0;
    bus_write(m, 0xFF07, 0x04);  // overflow at the first tick, 1024 clocks on
}

TEST(CpuLoopAccelerationTest, WaitLoopSkipsToTheEventWithThePlainResult) {
    LoopRun fast, plain;
    run_loop(&fast, kWaitProgram, nullptr, 1000000, timer_releases_wait);
    run_loop(&plain, kWaitProgram, "check", 1000000, timer_releases_wait);
    ASSERT_EQ(plain.m->s.pc, asm_label_address(&plain.as, "done"));
    expect_same_machine(fast, plain);
    EXPECT_GT(plain.steps, 100);
    EXPECT_LT(fast.steps, 30);
}

struct CopyBudgetCase {
    int64_t budget;
};

class CpuCopyLoopBudgetTest : public ::testing::TestWithParam<CopyBudgetCase> {};

TEST_P(CpuCopyLoopBudgetTest, CopyLoopGivesThePlainResultForAnyBudget) {
    LoopRun fast, plain;
    run_loop(&fast, kCopyProgram, nullptr, GetParam().budget, nullptr);
    run_loop(&plain, kCopyProgram, "store", GetParam().budget, nullptr);
    expect_same_machine(fast, plain);
    EXPECT_LT(fast.steps, plain.steps);
}

// Enough to finish, and two budgets that end inside an iteration.
INSTANTIATE_TEST_SUITE_P(Budgets, CpuCopyLoopBudgetTest,
                         ::testing::Values(CopyBudgetCase{100000}, CopyBudgetCase{100}, CopyBudgetCase{23}));

// The timer at a tick every 16 clocks, reloaded from TMA.
void timer_reloaded_from(Machine* m, uint8_t tma) {
    bus_write(m, 0xFF06, tma);
    bus_write(m, 0xFF05, tma);
    bus_write(m, 0xFF07, 0x05);
}
void timer_overflowing_every_tick(Machine* m) { timer_reloaded_from(m, 0xFF); }
void timer_overflowing_every_256_ticks(Machine* m) { timer_reloaded_from(m, 0x00); }

// Only the tick that overflows TIMA sets a deadline. Overflowing every 16 clocks, no
// iteration fits between two; with 256 ticks between overflows the bulk copy runs across
// the ticks and leaves TIMA as plain execution does.
TEST(CpuLoopAccelerationTest, CopyLoopBulkCopiesOnlyBetweenTimerOverflows) {
    struct Case {
        const char* name;
        void (*setup)(Machine*);
        bool accelerated;
    };
    const Case cases[] = {
        {"overflow every tick", timer_overflowing_every_tick, false},
        {"overflow every 256 ticks", timer_overflowing_every_256_ticks, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun fast, plain;
        run_loop(&fast, kCopyProgram, nullptr, 100000, c.setup);
        run_loop(&plain, kCopyProgram, "store", 100000, c.setup);
        expect_same_machine(fast, plain);
        EXPECT_NE(plain.m->s.if_ & 0x04, 0);
        if (c.accelerated) {
            EXPECT_LT(fast.steps * 4, plain.steps);
        } else {
            EXPECT_EQ(fast.steps, plain.steps);
        }
    }
}

using CpuCopyLoopTest = CpuFixture;

struct CopyCountCase {
    uint16_t bc_at_jump;  // BC when the first JR NZ is taken
    uint16_t bulk;        // iterations done by that JR
};

class CpuCopyLoopCountTest : public CpuFixture, public ::testing::WithParamInterface<CopyCountCase> {};

TEST_P(CpuCopyLoopCountTest, BulkCopyLeavesTheLastIterationToPlainExecution) {
    const CopyCountCase& c = GetParam();
    load(R"(
            ld hl, 0xC100
            ld de, 0xD000
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )");
    quiet();
    for (int i = 0; i < 0x200; i++) m->s.wram[0][0x100 + i] = static_cast<uint8_t>(i ^ 0x5A);
    const uint16_t bc0 = static_cast<uint16_t>(c.bc_at_jump + 1);
    m->s.b = static_cast<uint8_t>(bc0 >> 8);
    m->s.c = static_cast<uint8_t>(bc0);
    steps(2);  // the two loads
    const uint64_t t0 = m->s.now;
    steps(7);  // one plain iteration, ending with the taken JR
    ASSERT_EQ(m->s.pc, at("copy"));
    const uint16_t copied = static_cast<uint16_t>(1 + c.bulk);
    EXPECT_EQ((m->s.b << 8) | m->s.c, bc0 - copied);
    EXPECT_EQ((m->s.d << 8) | m->s.e, 0xD000 + copied);
    EXPECT_EQ((m->s.h << 8) | m->s.l, 0xC100 + copied);
    EXPECT_EQ(m->s.now - t0, 52u * copied);
    EXPECT_EQ(m->s.a, m->s.b | m->s.c);
    EXPECT_EQ(m->s.f, 0);
    EXPECT_EQ(std::memcmp(m->s.wram[1], m->s.wram[0] + 0x100, copied), 0);
    EXPECT_EQ(m->s.wram[1][copied], 0);

    ASSERT_EQ(run_to("done"), kRunStopped);
    EXPECT_EQ(std::memcmp(m->s.wram[1], m->s.wram[0] + 0x100, bc0), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, CpuCopyLoopCountTest,
                         ::testing::Values(CopyCountCase{1, 0}, CopyCountCase{2, 1},
                                           CopyCountCase{0x100, 255}));

TEST_F(CpuCopyLoopTest, BulkCopyStopsAtTheFirstCartridgeRamByte) {
    load(R"(
            ld hl, 0xC100
            ld de, 0x9FF0
            ld bc, 0x0040
    copy:   ld a, (hl+)
            ld (de), a
            inc de
            dec bc
            ld a, c
            or b
            jr nz, copy
    done:   nop
    )");
    quiet();
    bus_write(m.get(), 0x0000, 0x0A);  // cartridge RAM on
    for (int i = 0; i < 0x40; i++) m->s.wram[0][0x100 + i] = static_cast<uint8_t>(0x80 + i);
    steps(3 + 7);
    // The bulk copy went up to the end of VRAM and left the rest to plain execution.
    EXPECT_EQ((m->s.d << 8) | m->s.e, 0xA000);
    EXPECT_EQ((m->s.b << 8) | m->s.c, 0x40 - 16);
    EXPECT_EQ(m->s.sets[0].vram[0][0x1FFF], 0x80 + 15);
    ASSERT_EQ(run_to("done"), kRunStopped);
    EXPECT_EQ(bus_read(m.get(), 0xA000), 0x80 + 16);
    EXPECT_EQ(bus_read(m.get(), 0xA02F), 0x80 + 0x3F);
}

}  // namespace
