// Random bytes as code, from random states, with hooks, a watch and observers
// that call back into the run control. Built with the sanitizers, this shows
// that no instruction reads or writes outside the Machine record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/run.h"

namespace {

struct Chaos {
    std::mt19937* rng;
    int depth = 0;  // frozen calls in progress: a wild routine may run into a hook again
    int hook_calls = 0;
    int watch_calls = 0;
    int interrupts = 0;
};

// Calls a random routine with time frozen, then sometimes returns for the hooked one.
int chaotic_hook(Machine* m, void* user) {
    Chaos* c = static_cast<Chaos*>(user);
    c->hook_calls++;
    const uint32_t r = static_cast<uint32_t>((*c->rng)());
    if ((r & 1) && c->depth < 4) {
        c->depth++;
        call_routine_frozen(m, static_cast<uint16_t>(r >> 8), (r & 2) != 0, 200);
        c->depth--;
    }
    if (r & 4) {
        pop_return(m);
        return 1;
    }
    return 0;
}

void chaotic_watch(Machine* m, uint16_t, uint8_t value, void* user) {
    static_cast<Chaos*>(user)->watch_calls++;
    m->s.a = static_cast<uint8_t>(m->s.a ^ value);
}

void chaotic_interrupt(Machine* m, int interrupt, void* user) {
    static_cast<Chaos*>(user)->interrupts++;
    if (interrupt == 2) m->s.f = 0xF0;
}

TEST(CpuRobustnessTest, RandomCodeStaysInsideTheMachine) {
    std::mt19937 rng(0xC0C0A);
    auto m = std::make_unique<Machine>();
    Chaos chaos{&rng};
    int64_t instructions = 0;
    for (int round = 0; round < 16; round++) {
        SCOPED_TRACE(round);
        // Powers of two and not: the ROM bank is masked in one case and taken modulo in the other.
        const uint32_t banks = (round % 3 == 0) ? 6 : (round % 3 == 1) ? 8 : 3;
        std::vector<uint8_t> rom(size_t{banks} * 16384);
        for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
        rom[0x147] = static_cast<uint8_t>(round % 2 ? 0x1B : 0x01);  // MBC5 with RAM, or MBC1
        rom[0x149] = static_cast<uint8_t>(round % 4);
        ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);

        MachineSnapshot& s = m->s;
        for (uint8_t* r : {&s.a, &s.b, &s.c, &s.d, &s.e, &s.h, &s.l}) *r = static_cast<uint8_t>(rng());
        s.f = static_cast<uint8_t>(rng() & 0xF0);
        // Half the rounds keep the stack in work RAM, where the watch sees the first push.
        s.sp = static_cast<uint16_t>(round % 2 ? rng() : 0xC002 + rng() % 0x1FF0);
        s.pc = static_cast<uint16_t>(rng() % 0x8000);
        s.ie = static_cast<uint8_t>(rng());
        s.ime = static_cast<uint8_t>(rng() & 1);
        for (uint8_t& b : s.wram[0]) b = static_cast<uint8_t>(rng());
        for (uint8_t& b : s.hram) b = static_cast<uint8_t>(rng());

        // Hooks where random code often arrives: the start, the RST vectors (0xFF is RST 38) and anywhere.
        for (uint16_t a : {s.pc, uint16_t{0x0038}, uint16_t{0x0000}, static_cast<uint16_t>(rng() % 0x8000)}) {
            add_hook(m.get(), static_cast<int>(rng() % banks), a, chaotic_hook, &chaos);
        }
        add_write_watch(m.get(), static_cast<uint16_t>(s.sp - 1), chaotic_watch, &chaos);
        m->interrupt_observer = chaotic_interrupt;
        m->observer_user = &chaos;

        for (int part = 0; part < 8; part++) {
            if (part % 2 == 0) {
                // Budgeted runs; a halted CPU would spend the budget a cycle at a time, so wake it.
                for (int chunk = 0; chunk < 40; chunk++) {
                    int64_t budget = 2000;
                    EXPECT_EQ(run_until(m.get(), kNoStop, kNoStop, &budget), kRunBudgetOut);
                    if (s.halted) {
                        s.halted = 0;
                        s.pc = static_cast<uint16_t>(rng());
                    }
                }
            } else {
                // Single steps, counting those that executed an instruction.
                for (int i = 0; i < 40000; i++) {
                    if (!s.halted) instructions++;
                    int64_t budget = 1;
                    step_precise(m.get(), kRunUntil | kSingleStep, kNoStop, kNoStop, &budget, 0);
                    if (s.halted && (i & 255) == 0) s.halted = 0;
                }
            }
            run_frame(m.get());
            ASSERT_EQ(m->synthetic_status_depth, 0);
            ASSERT_EQ(m->host_call_depth, 0);
            // A wild routine may overwrite the work-RAM bank register, never beyond 1 to 7.
            ASSERT_GE(s.wram_bank, 1);
            ASSERT_LE(s.wram_bank, 7);
            ASSERT_EQ(s.f & 0x0F, 0);
            ASSERT_LE(s.speed_shift, 1);
            ASSERT_LE(s.ime, 1);
        }
    }
    EXPECT_GE(instructions, 16 * 4 * 40000 / 2);
    // The call-outs were exercised too, not only the instructions.
    EXPECT_GT(chaos.hook_calls, 0);
    EXPECT_GT(chaos.watch_calls, 0);
    EXPECT_GT(chaos.interrupts, 0);
}

}  // namespace
