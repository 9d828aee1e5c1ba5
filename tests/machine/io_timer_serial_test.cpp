// Divider and timer (edge rules, counting, reload) and the serial port without a partner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/io.h"
#include "machine/machine.h"
#include "tests/support/rom_builder.h"

namespace {

// Tests set timer fields directly in the machine state, which avoids the tick that a register
// write could cause, and then use the bus or the clock for the one action they check.
struct TimerFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override {
        ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        // Loading leaves a VBlank request pending. Clearing it lets tests compare the whole
        // request byte, not just one bit.
        m->s.if_ = 0;
    }
    // Moves time on in machine cycles, as the interpreters do.
    void run_clocks(uint32_t clocks) {
        // The count is rounded up to whole steps of 4, so 10 would move 12 clocks. Callers pass
        // multiples of 4.
        for (uint32_t t = 0; t < clocks; t += 4) advance(m.get(), 4);
    }
    bool timer_irq() const { return (m->s.if_ & 0x04) != 0; }
};

struct DivWriteCase {
    uint8_t tac;
    uint16_t div_counter;
    int ticks;
};

class DivWrite : public TimerFixture, public ::testing::WithParamInterface<DivWriteCase> {};

// Writing DIV clears the whole 16-bit counter, so a tapped bit that was 1 falls and TIMA ticks.
// With TAC 0x05 the tap is bit 3: 0x0008 ticks, 0x0007 does not.
TEST_P(DivWrite, TicksTimaWhenTheTappedBitFalls) {
    const DivWriteCase c = GetParam();
    m->s.tac = c.tac;
    m->s.tima = 0x10;
    m->s.div_counter = c.div_counter;
    bus_write(m.get(), 0xFF04, 0xAB);  // the value written does not matter
    EXPECT_EQ(m->s.div_counter, 0);
    EXPECT_EQ(bus_read(m.get(), 0xFF04), 0);
    EXPECT_EQ(m->s.tima, 0x10 + c.ticks);
}

// The values 0xFFDF and 0xFF7F have every bit set except the tapped one (5 and 7), so they show
// that no other falling bit causes a tick.
INSTANTIATE_TEST_SUITE_P(Taps, DivWrite,
                         ::testing::Values(DivWriteCase{0x05, 0x0008, 1}, DivWriteCase{0x05, 0x0007, 0},
                                           DivWriteCase{0x01, 0x0008, 0},  // timer stopped: no signal
                                           DivWriteCase{0x04, 0x0200, 1}, DivWriteCase{0x04, 0x01FF, 0},
                                           DivWriteCase{0x06, 0x0020, 1}, DivWriteCase{0x06, 0xFFDF, 0},
                                           DivWriteCase{0x07, 0x0080, 1}, DivWriteCase{0x07, 0xFF7F, 0}));

struct TacWriteCase {
    uint16_t div_counter;
    uint8_t old_tac;
    uint8_t new_tac;
    int ticks;
};

class TacWrite : public TimerFixture, public ::testing::WithParamInterface<TacWriteCase> {};

// The signal is the tapped bit while the timer is enabled, and 0 otherwise. A TAC write compares
// it before and after, so both a change of tap and a stop can tick.
TEST_P(TacWrite, TicksTimaWhenTheSignalFallsFromOneToZero) {
    const TacWriteCase c = GetParam();
    m->s.tac = c.old_tac;
    m->s.tima = 0x10;
    m->s.div_counter = c.div_counter;
    bus_write(m.get(), 0xFF07, c.new_tac);
    EXPECT_EQ(m->s.tima, 0x10 + c.ticks);
    EXPECT_EQ(m->s.tac, c.new_tac & 7);
    // Unlike a DIV write, a TAC write leaves the counter alone. Its tick comes purely from looking
    // at another bit or switching the signal off.
    EXPECT_EQ(m->s.div_counter, c.div_counter);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TacWrite,
    ::testing::Values(TacWriteCase{0x0008, 0x05, 0x04, 1},    // new tap, bit 9, is 0
                      TacWriteCase{0x0008, 0x05, 0x05, 0},    // same tap
                      TacWriteCase{0x0008, 0x05, 0x01, 1},    // stopping while the bit is 1
                      TacWriteCase{0x0208, 0x05, 0x04, 0},    // bit 9 is 1 as well
                      TacWriteCase{0x0000, 0x05, 0x04, 0},    // signal already 0
                      TacWriteCase{0x0200, 0x00, 0x04, 0},    // starting never ticks
                      TacWriteCase{0x0200, 0x04, 0xF9, 1}));  // only the low 3 bits are kept

// The reload has no delay: right after the step TIMA already holds TMA, never 0, and the request
// is set.
TEST_F(TimerFixture, OverflowReloadsFromTmaAndRequestsAtOnce) {
    m->s.tac = 0x05;  // period 16
    m->s.tima = 0xFF;
    m->s.tma = 0x80;
    m->s.div_counter = 0x000C;
    advance(m.get(), 4);  // bit 3 falls when the counter reaches 0x10
    EXPECT_EQ(m->s.tima, 0x80);
    EXPECT_TRUE(timer_irq());
}

// The tick caused by a DIV write takes the same overflow route as a counted one: bit 3 falls from
// 0x0008, and 0xFF becomes TMA.
TEST_F(TimerFixture, EdgeRuleTickCanOverflowToo) {
    m->s.tac = 0x05;
    m->s.tima = 0xFF;
    m->s.tma = 0x33;
    m->s.div_counter = 0x0008;
    bus_write(m.get(), 0xFF04, 0);
    EXPECT_EQ(m->s.tima, 0x33);
    EXPECT_TRUE(timer_irq());
}

struct CountCase {
    uint8_t tac;
    uint32_t clocks;
    int ticks;
};

class TimerCount : public TimerFixture, public ::testing::WithParamInterface<CountCase> {};

// The tapped bit falls once every 2 << tap clocks: 1024 for bit 9, 16 for bit 3, 64 for bit 5, 256
// for bit 7. So 256 * 4 + 252 clocks give 4 ticks, and TAC 0x03, with bit 2 clear, gives none.
TEST_P(TimerCount, CountsFallingEdgesOfTheTap) {
    const CountCase c = GetParam();
    // Loading leaves the divider in mid-count. Starting from 0 fixes the phase, without which the
    // first tick would come early.
    m->s.div_counter = 0;
    m->s.tac = c.tac;
    m->s.tima = 0;
    run_clocks(c.clocks);
    EXPECT_EQ(m->s.tima, c.ticks);
    EXPECT_EQ(m->s.div_counter, static_cast<uint16_t>(c.clocks));
}

INSTANTIATE_TEST_SUITE_P(Rates, TimerCount,
                         ::testing::Values(CountCase{0x04, 1020, 0}, CountCase{0x04, 1024, 1},
                                           CountCase{0x04, 1024 * 10, 10}, CountCase{0x05, 12, 0},
                                           CountCase{0x05, 16, 1}, CountCase{0x05, 160, 10},
                                           CountCase{0x06, 64 * 3, 3}, CountCase{0x07, 256 * 4 + 252, 4},
                                           CountCase{0x03, 4096, 0}));

TEST_F(TimerFixture, CountsAcrossTheDividerWrapAndInEightClockSteps) {
    m->s.tac = 0x05;
    m->s.tima = 0;
    m->s.div_counter = 0xFFF8;
    advance(m.get(), 8);  // 0xFFF8 -> 0x10000: bit 3 falls once
    EXPECT_EQ(m->s.div_counter, 0);
    EXPECT_EQ(m->s.tima, 1);
    // From 0 to 8 bit 3 rises, from 8 to 16 it falls, so these two steps together add one tick.
    advance(m.get(), 8);
    advance(m.get(), 8);
    EXPECT_EQ(m->s.tima, 2);
}

TEST_F(TimerFixture, NothingCountsWhileTimeIsFrozen) {
    m->s.tac = 0x05;
    m->s.tima = 0;
    const uint64_t now = m->s.now;
    const uint16_t div = m->s.div_counter;
    // A nonzero depth makes advance leave the clock, the divider and TIMA as they are.
    m->synthetic_status_depth = 1;
    run_clocks(1024);
    EXPECT_EQ(m->s.now, now);
    EXPECT_EQ(m->s.div_counter, div);
    EXPECT_EQ(m->s.tima, 0);
}

// Bit 3 next falls at counter 16, which is 12 clocks after 4. From 0xFF that tick overflows, at
// 100 + 12 = 112. From 0xFD it takes two more periods of 16, at 144.
TEST_F(TimerFixture, DeadlineFallsOnTheTickThatOverflows) {
    m->s.tac = 0x05;
    m->s.div_counter = 0x0004;
    m->s.now = 100;
    // Set far away so that the timer decides the deadline. Once the timer is stopped, this value
    // is what remains.
    m->s.next_event = 100000;
    m->s.tima = 0xFF;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, 112u);
    m->s.tima = 0xFD;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, 144u);
    m->s.tac = 0x01;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, 100000u);
}

// Counts TIMA one clock at a time, as the hardware does: a tick on each falling edge of the
// tapped divider bit, the reload and the request on the tick that overflows.
struct ClockByClock {
    uint16_t counter;
    uint8_t tima;
    uint8_t tma;
    uint8_t if_;
};

// The enable bit is not looked at, so tac must have bit 2 set, as it has in every case below.
void step_clocks(ClockByClock* t, uint8_t tac, uint64_t clocks) {
    // The tap comes from the code under test, so this model checks the counting and not the choice
    // of bit. The DIV and TAC write cases pin that choice.
    const int tap = timer_tap(tac);
    for (uint64_t i = 0; i < clocks; i++) {
        const bool before = (t->counter >> tap) & 1;
        t->counter = static_cast<uint16_t>(t->counter + 1);
        const bool after = (t->counter >> tap) & 1;
        if (before && !after) {
            if (t->tima == 0xFF) {
                t->tima = t->tma;
                t->if_ |= 0x04;
            } else {
                t->tima++;
            }
        }
    }
}

// Moving the clock a long way at once gives what stepping it clock by clock gives, across
// several overflows, a reload value of 0xFF (an overflow every tick) and the divider's wrap.
TEST_F(TimerFixture, MovingTimeAtOnceCountsLikeEveryClock) {
    struct Case {
        uint8_t tac;
        uint16_t counter;
        uint8_t tima;
        uint8_t tma;
        uint64_t clocks;
    };
    // In the third case 0x0007 + 9 reaches 16, so bit 3 falls once and 0xFF reloads to 0x40.
    // Others stop one clock short of a tick, overflow after a single clock, or move no time at
    // all.
    const Case cases[] = {
        {0x05, 0x0000, 0x00, 0x00, 15},     {0x05, 0x0000, 0x00, 0x00, 16},    {0x05, 0x0007, 0xFF, 0x40, 9},
        {0x05, 0xFFF0, 0xF0, 0xFF, 5000},   {0x04, 0x1234, 0x80, 0x10, 300000}, {0x06, 0x0020, 0xFE, 0xFE, 777},
        {0x07, 0xFF00, 0x00, 0x00, 65536},  {0x07, 0x0001, 0x01, 0x80, 200000}, {0x05, 0x000F, 0xFF, 0xFF, 1},
        {0x04, 0x0000, 0x00, 0x00, 0},
    };
    for (const Case& c : cases) {
        m->s.tac = c.tac;
        m->s.div_counter = c.counter;
        m->s.tima = c.tima;
        m->s.tma = c.tma;
        m->s.if_ = 0;
        m->s.now = 5000;
        // Goes to move_time directly because run_clocks can't produce lengths such as 15, 9 or
        // 777.
        move_time(m.get(), m->s.now + c.clocks);
        ClockByClock want{c.counter, c.tima, c.tma, 0};
        step_clocks(&want, c.tac, c.clocks);
        const std::string label = std::to_string(c.tac) + " " + std::to_string(c.clocks);
        EXPECT_EQ(m->s.now, 5000 + c.clocks) << label;
        EXPECT_EQ(m->s.div_counter, want.counter) << label;
        EXPECT_EQ(m->s.tima, want.tima) << label;
        // The whole byte is compared, so moving time must not raise any other request either.
        EXPECT_EQ(m->s.if_, want.if_) << label;
    }
}

// A transfer takes eight bits: 512 clocks each with SC 0x81 gives 4096, and 16 each with the fast
// clock of 0x83 gives 128.
struct SerialCase {
    uint8_t sc;
    uint32_t duration;
};

class SerialTransfer : public TimerFixture, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialTransfer, EndsWithFFFromTheMissingPartner) {
    const SerialCase c = GetParam();
    struct Sent {
        std::vector<uint8_t> bytes;
    } sent;
    m->serial_observer = [](Machine*, uint8_t byte, void* user) {
        static_cast<Sent*>(user)->bytes.push_back(byte);
    };
    m->serial_observer_user = &sent;
    bus_write(m.get(), 0xFF01, 0x5A);
    bus_write(m.get(), 0xFF02, c.sc);
    // The observer gets the byte when the transfer starts, before any time has passed.
    ASSERT_EQ(sent.bytes, std::vector<uint8_t>{0x5A});
    EXPECT_EQ(m->s.serial_done, m->s.now + c.duration);
    update_deadline(m.get());
    // Not an equality, because some other event may be due before the transfer ends.
    EXPECT_LE(m->bus.event_deadline, m->s.serial_done);

    // Stops one step before the end. SB must still hold the sent byte, as it is replaced in one go
    // and not shifted bit by bit.
    run_clocks(c.duration - 4);
    EXPECT_EQ(bus_read(m.get(), 0xFF01), 0x5A);
    EXPECT_EQ(bus_read(m.get(), 0xFF02), c.sc | 0x7C);
    EXPECT_EQ(m->s.if_ & 0x08, 0);

    run_clocks(4);
    EXPECT_EQ(bus_read(m.get(), 0xFF01), 0xFF);
    // The end clears bit 7 and keeps the clock bits: 0x81 now reads 0x7D, and 0x83 reads 0x7F.
    EXPECT_EQ(bus_read(m.get(), 0xFF02), (c.sc & 0x7F) | 0x7C);
    EXPECT_EQ(m->s.if_ & 0x08, 0x08);
    EXPECT_EQ(m->s.serial_pending, 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SerialTransfer,
                         ::testing::Values(SerialCase{0x81, 4096}, SerialCase{0x83, 128}));

TEST_F(TimerFixture, SerialRestartsOnANewStartAndIgnoresOtherWrites) {
    bus_write(m.get(), 0xFF02, 0x83);
    run_clocks(64);
    bus_write(m.get(), 0xFF02, 0x83);  // starts over
    // The first transfer would have ended 64 clocks after the second write. Still pending after
    // 100, it must have been restarted, and it ends at 100 + 28 = 128.
    run_clocks(100);
    EXPECT_EQ(m->s.serial_pending, 1);
    bus_write(m.get(), 0xFF02, 0x02);  // bit 7 and bit 0 clear: does not cancel
    EXPECT_EQ(m->s.serial_pending, 1);
    run_clocks(28);
    EXPECT_EQ(m->s.serial_pending, 0);
    EXPECT_EQ(m->s.if_ & 0x08, 0x08);

    m->s.if_ = 0;
    bus_write(m.get(), 0xFF02, 0x80);  // external clock: no transfer
    run_clocks(8192);
    EXPECT_EQ(m->s.serial_pending, 0);
    EXPECT_EQ(m->s.if_ & 0x08, 0);
    // Bit 7 stays set, as no transfer ran to clear it: 0x80 | 0x7C is 0xFC.
    EXPECT_EQ(bus_read(m.get(), 0xFF02), 0xFC);
}

}  // namespace
