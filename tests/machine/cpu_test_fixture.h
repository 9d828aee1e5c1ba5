// A Machine running a program from the test assembler.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/asm.h"

struct CpuFixture : ::testing::Test {
    Assembler as;
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    int64_t budget = 1000000;

    // Assembles and loads the program; execution starts at 0x0150 with no request pending.
    void load(const char* source, uint32_t banks = 4) {
        ASSERT_TRUE(assemble(&as, source, banks)) << as.error;
        ASSERT_EQ(machine_load(m.get(), as.rom.data(), as.rom.size(), 48000), 0);
        m->s.pc = 0x150;
        m->s.if_ = 0;
    }

    uint16_t at(const char* label) const {
        const int32_t a = asm_label_address(&as, label);
        EXPECT_GE(a, 0) << "no label " << label;
        return static_cast<uint16_t>(a);
    }

    int step() { return step_precise(m.get(), kRunUntil | kSingleStep, kNoStop, kNoStop, &budget, 0); }

    void steps(int n) {
        for (int i = 0; i < n; i++) ASSERT_EQ(step(), kRunStepDone);
    }

    // Runs until PC reaches the label with SP as it is now.
    int run_to(const char* label) { return run_until(m.get(), at(label), m->s.sp, &budget); }

    // With the display off and the timer stopped nothing falls due: no deadline limits a step.
    void quiet() { bus_write(m.get(), 0xFF40, 0x00); }
};
