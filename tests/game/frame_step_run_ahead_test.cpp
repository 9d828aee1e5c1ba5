// The run-ahead of the frame step: where it stops, that no time passes, its slices and idle points.
#include <gtest/gtest.h>

#include <vector>

#include "game/context.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/game_rig.h"

namespace {

// Waits once, then loops: work (longer than three frames), an optional tail chosen by 0xC030, wait.
// Tail 1 jumps into the slice-stop routine of bank 20, tail 2 calls skip_from, 3 spins counting in BC.
const char* const kBusyMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ld a, 4
        ld (0xD8F4), a
        ei
        call wait_entry
main_loop:
        ld a, (0xC030)
        cp 3
        jr z, forever
        call work
        ld a, (0xC030)
        cp 1
        jr z, to_slice
        cp 2
        jr nz, main_wait
        call skip_from
main_wait:
        call wait_entry
        jr main_loop
to_slice:
        ld a, 20
        ld (0x2100), a
        jp slice_stop
forever:
        ld bc, 0
forever_loop:
        inc bc
        jr forever_loop

work:
        ld bc, 0x2000
work_loop:
        dec bc
        ld a, c
        or b
        jr nz, work_loop
        ld hl, 0xC010
        inc (hl)
        ret

delay_bc:
        dec bc
        ld a, b
        or c
        jr nz, delay_bc
delay_de:
        dec de
        ld a, d
        or e
        jr nz, delay_de
delay_nop:
        nop
        nop
        nop
        dec de
        ld a, d
        or e
        jr nz, delay_nop
)";

// Runs kBusyMain with shortcuts to the context, its Machine and the profile. Tests park the game
// in its first wait with start, move it into the long work with a plain run_frame, which does no
// run-ahead, and then call run_ahead directly to see where it stops.
class RunAheadRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_open(&rig, kBusyMain)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        p = ctx->profile;
    }
    void TearDown() override { rig_close(&rig); }

    // The first step leaves the game in its first wait; the second starts the long work.
    void start(uint8_t tail) {
        // The program reads the tail at main_loop, after its first wait, so it must be in place
        // before the game gets there.
        game_byte(ctx, 0xC030) = tail;
        set_run_ahead(ctx, true);
        game_frame_step(ctx, 0);
        // main sets SP to 0xDFF0 and the call of wait_entry pushes a two-byte return address,
        // which gives 0xDFEE.
        ASSERT_EQ(ctx->wait_sp, 0xDFEE);
        ASSERT_TRUE(idle_point(ctx));
    }
    // The stack pointer is compared as well, because PC alone would also accept a wait entered
    // from another call depth.
    bool at_frame_wait() const { return m->s.pc == p->wait_loop && m->s.sp == ctx->wait_sp; }

    GameRig rig;
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
    const GameProfile* p = nullptr;
};

TEST_F(RunAheadRig, StopsAtTheFrameWaitWithoutTimePassing) {
    start(0);
    // An iteration of work_loop takes 7 machine cycles, so 0x2000 of them take 57344, about 3.3
    // frames of 17556. After one frame the game is still in the middle of the work.
    run_frame(m);
    ASSERT_EQ(game_byte(ctx, 0xC010), 0) << "the work does not fit into a frame";
    ASSERT_FALSE(idle_point(ctx));
    const uint64_t now = m->s.now;
    const uint8_t ly = m->s.ly;
    const uint64_t frames = m->s.frame_counter;

    run_ahead(ctx);

    EXPECT_EQ(game_byte(ctx, 0xC010), 1);
    EXPECT_TRUE(at_frame_wait());
    EXPECT_EQ(m->s.now, now);
    EXPECT_EQ(m->s.ly, ly);
    EXPECT_EQ(m->s.frame_counter, frames);
    // These must be clear on return, or the next real-time frame would start with settings meant
    // for the run-ahead.
    EXPECT_EQ(m->synthetic_status_depth, 0);
    EXPECT_EQ(m->mirror_depth_limit, 0);
    EXPECT_EQ(ctx->slice_budget, nullptr);
    EXPECT_EQ(ctx->wait_sp, 0xDFEE) << "the wait reached inside the run-ahead records nothing";
}

// Each case after the first breaks one condition: the switch, mode 4 or the lit display.
struct ConditionCase {
    const char* name;
    bool enabled;
    uint8_t mode;
    bool display_off;
    bool runs_ahead;
};

TEST(RunAheadConditions, FrameStepRunsAheadOnlyWhenAllHold) {
    const ConditionCase cases[] = {
        {"all hold", true, 4, false, true},
        {"switched off", false, 4, false, false},
        {"not in play", true, 3, false, false},
        {"display off", true, 4, true, false},
    };
    for (const ConditionCase& c : cases) {
        GameRig rig;
        ASSERT_TRUE(rig_open(&rig, kBusyMain)) << rig.error;
        GameContext* ctx = rig.ctx;
        Machine* m = &ctx->machine;
        set_run_ahead(ctx, c.enabled);
        // The mode and the display are changed after this step, when the program's own start-up is
        // done and it sits in its first wait.
        game_frame_step(ctx, 0);
        game_byte(ctx, ctx->profile->mode_addr) = c.mode;
        if (c.display_off) {
            // Bit 7 of LCDC is clear, which turns the display off. No VBlank comes from then on,
            // so the interrupt is requested by hand or the wait would not end.
            bus_write(m, 0xFF40, 0x11);
            m->s.if_ |= 1;  // the VBlank that ends the first wait
        }
        game_frame_step(ctx, 0);
        // The work needs more than three frames, so a single step can finish it only by running
        // ahead.
        EXPECT_EQ(game_byte(ctx, 0xC010), c.runs_ahead ? 1 : 0) << c.name;
        EXPECT_EQ(m->s.pc == ctx->profile->wait_loop, c.runs_ahead) << c.name;
        rig_close(&rig);
    }
}

TEST_F(RunAheadRig, EndsAfterSeventyNineSlices) {
    start(3);
    // Gets the game past the LD BC, 0 in front of the loop, so both readings of BC belong to the
    // same count.
    run_frame(m);
    const uint16_t before = static_cast<uint16_t>(m->s.b << 8 | m->s.c);
    run_ahead(ctx);
    const uint16_t after = static_cast<uint16_t>(m->s.b << 8 | m->s.c);
    // Two instructions an iteration, 79 slices of 512.
    EXPECT_NEAR(static_cast<uint16_t>(after - before), 79 * 512 / 2, 1);
    EXPECT_EQ(m->synthetic_status_depth, 0);
}

TEST_F(RunAheadRig, SliceStopEndsTheRunAhead) {
    start(1);
    run_frame(m);
    run_ahead(ctx);
    EXPECT_EQ(game_byte(ctx, 0xC010), 1) << "the work was finished first";
    EXPECT_EQ(m->s.rom_bank, 20);
    // The stop may fall on any address of the idle range, so PC is checked against its two ends.
    EXPECT_GE(m->s.pc, p->slice_stop.address);
    EXPECT_LE(m->s.pc, p->idle_c_last);
    EXPECT_TRUE(idle_point(ctx));
}

TEST_F(RunAheadRig, SkipFromJumpsOnlyDuringTheRunAhead) {
    start(2);
    run_frame(m);
    run_ahead(ctx);
    EXPECT_TRUE(at_frame_wait());
    // 0xC410 tells the two routes apart: 2 after the jump to skip_to, 1 after skip_from has run.
    EXPECT_EQ(game_byte(ctx, 0xC410), 2) << "the run-ahead jumped to skip_to";

    set_run_ahead(ctx, false);
    // Without run-ahead the second round of work takes several steps; the limit of 6 ends the loop
    // if it never completes.
    for (int i = 0; i < 6 && game_byte(ctx, 0xC010) < 2; i++) game_frame_step(ctx, 0);
    ASSERT_EQ(game_byte(ctx, 0xC010), 2);
    // The counter rises at the end of work, before skip_from is called, so one more step lets that
    // call run.
    game_frame_step(ctx, 0);
    EXPECT_EQ(game_byte(ctx, 0xC410), 1) << "in real time the game runs skip_from itself";
}

struct IdleCase {
    const char* name;
    const char* label;
    int offset;
    uint16_t bank;
    bool idle;
};

// No code runs here: PC and bank are planted and idle_point judges them. Offsets count bytes from
// a label, so in delay_bc offset 3 is the JR opcode, still idle, and 4 is its operand, which is
// not. work_loop has the shape of delay_bc but loads C and ORs B, and it must not pass for a
// delay, or the run-ahead would stop in the middle of the work.
TEST_F(RunAheadRig, IdlePoints) {
    const IdleCase cases[] = {
        {"wait entry", "wait_entry", 0, 1, true},
        {"before the wait", "wait_entry", -1, 1, false},
        {"end of the wait range", "wait_loop", 4, 1, true},
        {"after the wait range", "wait_loop", 5, 1, false},
        {"second range", "idle_a", 5, 1, true},
        {"second range runs into the third", "idle_a", 6, 1, true},
        {"end of the third range", "idle_b", 7, 1, true},
        {"after the third range", "idle_b", 8, 1, false},
        {"DEC BC loop start", "delay_bc", 0, 1, true},
        {"DEC BC loop, jump", "delay_bc", 3, 1, true},
        {"DEC BC loop, last byte", "delay_bc", 4, 1, false},
        {"DEC DE loop", "delay_de", 2, 1, true},
        {"NOP loop start", "delay_nop", 0, 1, true},
        {"NOP loop, jump", "delay_nop", 6, 1, true},
        {"NOP loop, last byte", "delay_nop", 7, 1, false},
        {"work loop", "work_loop", 0, 1, false},
        {"slice stop", "slice_stop", 0, 20, true},
        {"slice stop, other bank", "slice_stop", 0, 19, false},
        {"end of the fourth range", "slice_stop", 1, 20, true},
        {"after the fourth range", "slice_stop", 2, 20, false},
    };
    for (const IdleCase& c : cases) {
        // The bank matters for addresses in the switched area: slice_stop is idle in bank 20 and
        // not in 19.
        m->s.rom_bank = c.bank;
        m->s.pc = static_cast<uint16_t>(rig_label(&rig, c.label) + c.offset);
        EXPECT_EQ(idle_point(ctx), c.idle) << c.name;
    }
    m->s.rom_bank = 20;
    // Both ends of this range belong to it; the address after the last does not.
    for (uint16_t pc : {p->idle_d_first, p->idle_d_last}) {
        m->s.pc = pc;
        EXPECT_TRUE(idle_point(ctx)) << pc;
    }
    m->s.pc = static_cast<uint16_t>(p->idle_d_last + 1);
    EXPECT_FALSE(idle_point(ctx));
}

}  // namespace
