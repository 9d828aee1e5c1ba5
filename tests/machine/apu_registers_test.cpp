// Sound unit registers: power, read masks, wave RAM access, length counters and the trigger,
// sweep, envelope and the noise channel's clock. The unit is driven directly: register
// accesses through apu_write/apu_read and time by moving the machine clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/apu.h"
#include "machine/machine.h"
#include "tests/support/rom_builder.h"

namespace {

// Reads as 0x70 with the unit off and no channel running: bits 4-6 read as 1, bit 7 is the power
// switch, and bits 0-3 are the on flags of channels 1-4.
constexpr uint16_t kNR52 = 0xFF26;

// Per-channel addresses and values, so one parameterized test body can drive any channel by
// number.
struct ChannelRegs {
    uint16_t length;     // NRx1
    uint16_t dac;        // NRx2, or NR30
    uint8_t dac_on;      // a value that powers the DAC
    uint16_t control;    // NRx4
    // The counter is loaded with 64 minus the written value, or 256 minus it for the wave channel,
    // so 63 and 255 both leave exactly one clock.
    uint8_t length_one;  // NRx1 value giving a length of 1
};

// Entry 0 is an empty filler, which lets tests index the table with the hardware channel numbers 1
// to 4.
constexpr ChannelRegs kChannels[5] = {
    {},
    {0xFF11, 0xFF12, 0xF0, 0xFF14, 63},
    {0xFF16, 0xFF17, 0xF0, 0xFF19, 63},
    {0xFF1B, 0xFF1A, 0x80, 0xFF1E, 255},
    {0xFF20, 0xFF21, 0xF0, 0xFF23, 63},
};

// Bits of FF10-FF2F that always read as 1 (FF26 is built from the unit's state).
constexpr uint8_t kExpectedMasks[32] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00, 0xFF, 0xBF, 0x7F, 0xFF, 0x9F, 0xFF, 0xBF, 0xFF,
    0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// Each test gets a freshly loaded machine. Registers go through the unit's own entry points, while
// counters, volumes and frequencies that a register read can't show are checked directly in the
// state.
struct ApuFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override { ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0); }

    ApuState& apu() { return m->s.apu; }
    void write(uint16_t address, uint8_t value) { apu_write(m.get(), address, value); }
    uint8_t read(uint16_t address) { return apu_read(m.get(), address); }
    // Moving the clock alone changes nothing in the unit; apu_catch_up then processes the elapsed
    // span in one go. No CPU instruction runs, so the register writes a test makes are the only
    // ones.
    void run(uint64_t clocks) {
        m->s.now += clocks;
        apu_catch_up(m.get());
    }
    // Runs the next n frame sequencer steps and stops right after the last.
    void run_steps(int n) { run(static_cast<uint64_t>(apu().seq_countdown) + uint64_t{8192} * (n - 1)); }
    // seq_step holds the step that will run next, so running one step flips its parity. That extra
    // step has its normal effects: an even one clocks any enabled length counter, so call this
    // before enabling length.
    void make_next_step_odd(bool odd) {
        if (((apu().seq_step & 1) != 0) != odd) run_steps(1);
    }
    bool channel_on(int ch) { return (read(kNR52) >> (ch - 1)) & 1; }
    int32_t length(int ch) {
        switch (ch) {
        case 1: return apu().ch1_length;
        case 2: return apu().ch2_length;
        case 3: return apu().ch3_length;
        default: return apu().ch4_length;
        }
    }
};

using ApuPowerTest = ApuFixture;

TEST_F(ApuPowerTest, PowerCycleKeepsWaveRamAndClearsEveryOtherRegister) {
    // Multiples of 0x11 give sixteen different bytes, 0x00 to 0xFF, so a lost or misplaced byte
    // shows up in the final loop.
    for (int i = 0; i < 16; i++) write(static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(i * 0x11));
    // The range stops at 0xFF25, just short of NR52, so the power bit isn't touched here.
    for (uint16_t address = 0xFF10; address <= 0xFF25; address++) write(address, 0xFF);
    ASSERT_NE(read(kNR52) & 0x0F, 0) << "the 0xFF writes should have started channels";

    // With channels known to be running, reading 0x70 proves that power-off cleared their flags
    // too. Reading 0xF0 after power returns shows that none of them restarts by itself.
    write(kNR52, 0x00);
    EXPECT_EQ(read(kNR52), 0x70);
    write(kNR52, 0x80);
    EXPECT_EQ(read(kNR52), 0xF0);
    for (int r = 0; r < 32; r++) {
        if (r == 0x16) continue;
        // A cleared register stores 0, so what it reads back is exactly its mask of fixed 1 bits.
        // NR52 is skipped because it was checked above.
        EXPECT_EQ(read(static_cast<uint16_t>(0xFF10 + r)), kExpectedMasks[r]) << std::hex << 0xFF10 + r;
    }
    // These reads reach the addressed bytes because channel 3 is off; while it plays, the address
    // would be ignored.
    for (int i = 0; i < 16; i++) EXPECT_EQ(read(static_cast<uint16_t>(0xFF30 + i)), i * 0x11) << i;
}

TEST_F(ApuPowerTest, ReadsApplyMasksToTheStoredByte) {
    for (int r = 0; r < 0x16; r++) {
        const uint16_t address = static_cast<uint16_t>(0xFF10 + r);
        write(address, 0x00);
        EXPECT_EQ(read(address), kExpectedMasks[r]) << std::hex << address;
    }
}

// Each value sets bits outside the register's read mask, otherwise a stored write would go
// unnoticed. For NR11, a stored 0xC0 would read 0xC0 | 0x3F = 0xFF, while the ignored write reads
// 0x3F.
struct IgnoredWrite {
    const char* name;
    uint16_t address;
    uint8_t value;
    uint8_t read_after_power_on;
};

class ApuWriteWhileOffTest : public ApuFixture, public ::testing::WithParamInterface<IgnoredWrite> {};

TEST_P(ApuWriteWhileOffTest, IsIgnored) {
    const IgnoredWrite& c = GetParam();
    write(kNR52, 0x00);
    write(c.address, c.value);
    write(kNR52, 0x80);
    EXPECT_EQ(read(c.address), c.read_after_power_on);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ApuWriteWhileOffTest,
    ::testing::Values(IgnoredWrite{"NR11", 0xFF11, 0xC0, 0x3F}, IgnoredWrite{"NR12", 0xFF12, 0xF0, 0x00},
                      IgnoredWrite{"NR32", 0xFF1C, 0x60, 0x9F}, IgnoredWrite{"NR43", 0xFF22, 0x5A, 0x00},
                      IgnoredWrite{"NR50", 0xFF24, 0x12, 0x00}, IgnoredWrite{"NR51", 0xFF25, 0xFF, 0x00}),
    [](const ::testing::TestParamInfo<IgnoredWrite>& p) { return std::string(p.param.name); });

TEST_F(ApuPowerTest, WhileOffTheDacCannotBePoweredButWaveRamIsWritten) {
    write(kNR52, 0x00);
    write(0xFF12, 0xF0);
    write(0xFF35, 0x5A);
    write(kNR52, 0x80);
    // The trigger makes the dropped NR12 write visible: had 0xF0 been stored, the DAC would be
    // powered and channel 1 would start.
    write(0xFF14, 0x80);
    EXPECT_FALSE(channel_on(1));
    EXPECT_EQ(read(0xFF35), 0x5A);
}

TEST_F(ApuPowerTest, PowerOffStillProducesFrames) {
    write(kNR52, 0x00);
    std::vector<uint32_t> frames(4096);
    uint32_t total = 0;
    // 64 rounds of 65536 clocks make 4194304, one second at normal speed, hence 48000 frames at
    // the loaded rate. Each round yields about 750 frames, well within the 4096-entry buffer, and
    // the tolerance of 1 covers a fraction left at the end.
    for (int i = 0; i < 64; i++) {
        run(65536);
        total += apu_pop_frames(m.get(), frames.data(), 4096);
    }
    EXPECT_NEAR(total, 48000, 1);
}

using ApuWaveRamTest = ApuFixture;

// While channel 3 plays, the address within wave RAM is ignored and the access goes to byte
// position / 2. The test therefore uses addresses unrelated to the expected byte.
TEST_F(ApuWaveRamTest, WhilePlayingAccessReachesTheByteBeingPlayed) {
    // The low digit of each byte is its own index, so a read tells which byte was reached.
    for (int i = 0; i < 16; i++) write(static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(0xA0 + i));
    write(0xFF1A, 0x80);
    write(0xFF1D, 0x00);  // frequency 0x700: one wave step every 512 clocks
    write(0xFF1E, 0x87);
    ASSERT_TRUE(channel_on(3));

    // Position 0 until the first step (512 + 6 clocks after the trigger), then 1, 2, ...
    EXPECT_EQ(read(0xFF3F), 0xA0);
    // The first step comes at 518 clocks and the second at 518 + 512 = 1030, so 1029 is the last
    // clock of position 1.
    run(518 + 511);  // still position 1: byte 0
    EXPECT_EQ(read(0xFF3E), 0xA0);
    run(1);  // position 2: byte 1
    EXPECT_EQ(read(0xFF30), 0xA1);
    // Position 2 is playing, so 0x77 goes to byte 1 and not to byte 12. This is checked once the
    // channel has stopped.
    write(0xFF3C, 0x77);
    run(512 * 4);  // position 6: byte 3
    EXPECT_EQ(read(0xFF31), 0xA3);

    // Turning the DAC off stops the channel and restores normal addressing: 0xFF31 then shows the
    // 0x77, and 0xFF3C still holds its original 0xAC.
    write(0xFF1A, 0x00);
    ASSERT_FALSE(channel_on(3));
    EXPECT_EQ(read(0xFF31), 0x77) << "the write while playing lands on the byte being played";
    EXPECT_EQ(read(0xFF3C), 0xAC);
}

struct TriggerLengthCase {
    const char* name;
    int channel;
    bool next_step_odd;
    bool length_enable;
    int32_t expected_length;
};

class ApuTriggerLengthTest : public ApuFixture, public ::testing::WithParamInterface<TriggerLengthCase> {};

// A trigger that finds the counter at 0 loads the maximum, 64 or 256. If length is enabled and the
// next sequencer step is odd, one clock is taken at once, giving 63 or 255. With an even next step
// or length disabled, the full value stays.
TEST_P(ApuTriggerLengthTest, ZeroLengthIsReloaded) {
    const TriggerLengthCase& c = GetParam();
    const ChannelRegs& regs = kChannels[c.channel];
    ASSERT_EQ(length(c.channel), 0);
    // The parity is set before the trigger, so the step that may run here can't clock the freshly
    // loaded counter.
    make_next_step_odd(c.next_step_odd);
    write(regs.dac, regs.dac_on);
    write(regs.control, static_cast<uint8_t>(0x80 | (c.length_enable ? 0x40 : 0)));
    EXPECT_TRUE(channel_on(c.channel));
    EXPECT_EQ(length(c.channel), c.expected_length);
}

INSTANTIATE_TEST_SUITE_P(Channels, ApuTriggerLengthTest,
                         ::testing::Values(TriggerLengthCase{"Square1OddEnabled", 1, true, true, 63},
                                           TriggerLengthCase{"Square1EvenEnabled", 1, false, true, 64},
                                           TriggerLengthCase{"Square1OddDisabled", 1, true, false, 64},
                                           TriggerLengthCase{"Square2OddEnabled", 2, true, true, 63},
                                           TriggerLengthCase{"WaveOddEnabled", 3, true, true, 255},
                                           TriggerLengthCase{"WaveEvenEnabled", 3, false, true, 256},
                                           TriggerLengthCase{"WaveOddDisabled", 3, true, false, 256},
                                           TriggerLengthCase{"NoiseOddEnabled", 4, true, true, 63}),
                         [](const ::testing::TestParamInfo<TriggerLengthCase>& p) {
                             return std::string(p.param.name);
                         });

struct LengthEnableCase {
    const char* name;
    int channel;
    int32_t length;
    bool next_step_odd;
    uint8_t control;  // the NRx4 write that sets length enable
    bool expect_on;
    int32_t expect_length;
};

class ApuLengthEnableTest : public ApuFixture, public ::testing::WithParamInterface<LengthEnableCase> {};

// Steps 0, 2, 4 and 6 clock length. Switching length enable on while an odd step is next costs one
// extra clock, and reaching 0 that way turns the channel off.
TEST_P(ApuLengthEnableTest, EnablingLengthBeforeAnOddStepClocksItOnce) {
    const LengthEnableCase& c = GetParam();
    const ChannelRegs& regs = kChannels[c.channel];
    write(regs.dac, regs.dac_on);
    // Converts a wanted length to the register value: for length 2 on a square channel, 63 + 1 - 2
    // = 62, and 64 - 62 = 2.
    write(regs.length, static_cast<uint8_t>(regs.length_one + 1 - c.length));
    // This trigger leaves the length alone because it isn't 0, and it leaves length enable clear
    // so that the later write is the one that turns it on.
    write(regs.control, 0x80);
    ASSERT_EQ(length(c.channel), c.length);
    make_next_step_odd(c.next_step_odd);
    ASSERT_EQ(length(c.channel), c.length) << "length is not clocked while disabled";
    write(regs.control, c.control);
    EXPECT_EQ(channel_on(c.channel), c.expect_on);
    EXPECT_EQ(length(c.channel), c.expect_length);
}

// With control 0xC0 the same write enables length and triggers. The extra clock takes 1 to 0
// first, then the trigger reloads 64 and loses one again, which leaves 63 (255 for wave) and the
// channel on.
INSTANTIATE_TEST_SUITE_P(
    Channels, ApuLengthEnableTest,
    ::testing::Values(LengthEnableCase{"Square1LastClockTurnsOff", 1, 1, true, 0x40, false, 0},
                      LengthEnableCase{"Square1EvenStepNoClock", 1, 1, false, 0x40, true, 1},
                      LengthEnableCase{"Square1LengthTwoStaysOn", 1, 2, true, 0x40, true, 1},
                      LengthEnableCase{"Square2LastClockTurnsOff", 2, 1, true, 0x40, false, 0},
                      LengthEnableCase{"WaveLastClockTurnsOff", 3, 1, true, 0x40, false, 0},
                      LengthEnableCase{"NoiseLastClockTurnsOff", 4, 1, true, 0x40, false, 0},
                      LengthEnableCase{"TriggerReloadsAfterTheClock", 2, 1, true, 0xC0, true, 63},
                      LengthEnableCase{"WaveTriggerReloadsAfterTheClock", 3, 1, true, 0xC0, true, 255}),
    [](const ::testing::TestParamInfo<LengthEnableCase>& p) { return std::string(p.param.name); });

using ApuLengthTest = ApuFixture;

TEST_F(ApuLengthTest, EnabledLengthRunsOutOnEvenSteps) {
    write(0xFF17, 0xF0);
    write(0xFF16, 61);  // length 3
    // Triggers with length enabled while step 0 is next. That step is even, so there is no extra
    // clock and the count starts at 3.
    write(0xFF19, 0xC0);
    run_steps(1);  // step 0 clocks: 2 left
    EXPECT_EQ(length(2), 2);
    run_steps(1);  // step 1 does not
    EXPECT_EQ(length(2), 2);
    run_steps(3);  // steps 2 and 4
    EXPECT_EQ(length(2), 0);
    EXPECT_FALSE(channel_on(2));
}

TEST_F(ApuLengthTest, TriggerWithDacOffLeavesTheChannelOff) {
    write(0xFF1A, 0x00);
    write(0xFF1E, 0x80);
    EXPECT_FALSE(channel_on(3));
    write(0xFF1A, 0x80);
    write(0xFF1E, 0x80);
    EXPECT_TRUE(channel_on(3));
    write(0xFF1A, 0x00);
    EXPECT_FALSE(channel_on(3)) << "turning the DAC off turns the channel off";
}

struct NegateCase {
    const char* name;
    uint8_t nr10;
    int sweep_clocks;  // sweep calculations run before the second write
    uint8_t second_nr10;
    bool expect_on;
};

class ApuSweepNegateTest : public ApuFixture, public ::testing::WithParamInterface<NegateCase> {};

// Clearing the negate bit kills the channel only if a subtraction has been calculated since the
// trigger. A nonzero shift calculates at the trigger itself (0x19), while shift 0 waits for a
// sweep clock (0x18).
TEST_P(ApuSweepNegateTest, ClearingNegateAfterASubtractionTurnsTheChannelOff) {
    const NegateCase& c = GetParam();
    write(0xFF10, c.nr10);
    write(0xFF12, 0xF0);
    write(0xFF13, 0x00);
    write(0xFF14, 0x84);  // frequency 0x400, trigger at step 0
    ASSERT_TRUE(channel_on(1));
    // Any positive sweep_clocks runs the same three steps, 0 to 2, which hold one sweep clock.
    if (c.sweep_clocks > 0) run_steps(3);  // step 2 runs the sweep
    ASSERT_TRUE(channel_on(1));
    write(0xFF10, c.second_nr10);
    EXPECT_EQ(channel_on(1), c.expect_on);
}

INSTANTIATE_TEST_SUITE_P(Sweep, ApuSweepNegateTest,
                         ::testing::Values(NegateCase{"SubtractedAtTrigger", 0x19, 0, 0x11, false},
                                           NegateCase{"SubtractedBySweepClock", 0x18, 1, 0x10, false},
                                           NegateCase{"NegateNeverUsed", 0x18, 0, 0x10, true},
                                           NegateCase{"NoNegate", 0x12, 1, 0x12, true},
                                           NegateCase{"NegateKept", 0x19, 1, 0x1A, true}),
                         [](const ::testing::TestParamInfo<NegateCase>& p) {
                             return std::string(p.param.name);
                         });

struct SweepCase {
    const char* name;
    uint16_t frequency;
    uint8_t nr10;
    int steps;  // sequencer steps run after the trigger (the sweep runs on steps 2 and 6)
    bool expect_on;
    int32_t expect_frequency;
};

class ApuSweepTest : public ApuFixture, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ApuSweepTest, FrequencyAndOverflow) {
    const SweepCase& c = GetParam();
    write(0xFF10, c.nr10);
    write(0xFF12, 0xF0);
    write(0xFF13, static_cast<uint8_t>(c.frequency & 0xFF));
    write(0xFF14, static_cast<uint8_t>(0x80 | (c.frequency >> 8)));
    // run_steps needs n of at least 1: with 0 it would subtract 8192 from the countdown in
    // unsigned arithmetic. Cases that look right after the trigger skip it.
    if (c.steps > 0) run_steps(c.steps);
    EXPECT_EQ(channel_on(1), c.expect_on);
    EXPECT_EQ(apu().ch1_frequency, c.expect_frequency);
}

// Each sweep adds or subtracts frequency >> shift, and a sum above 0x7FF turns the channel off.
// From 0x400 with shift 1, the first sum 0x600 is written back, then the follow-up check gets
// 0x600 + 0x300 = 0x900 and stops the channel with 0x600 kept.
INSTANTIATE_TEST_SUITE_P(
    Sweep, ApuSweepTest,
    ::testing::Values(SweepCase{"OverflowAtTriggerIsNotWrittenBack", 0x7FF, 0x01, 0, false, 0x7FF},
                      SweepCase{"AddOnce", 0x100, 0x11, 3, true, 0x180},
                      SweepCase{"AddTwice", 0x100, 0x11, 7, true, 0x240},
                      SweepCase{"SecondCheckOverflows", 0x400, 0x11, 3, false, 0x600},
                      SweepCase{"Subtract", 0x400, 0x19, 3, true, 0x200},
                      SweepCase{"PeriodTwoWaitsForTheSecondClock", 0x100, 0x21, 3, true, 0x100},
                      SweepCase{"PeriodTwoAfterTwoClocks", 0x100, 0x21, 7, true, 0x180},
                      SweepCase{"PeriodZeroNeverCalculates", 0x100, 0x01, 16, true, 0x100},
                      SweepCase{"ShiftZeroChecksButKeepsFrequency", 0x300, 0x10, 16, true, 0x300},
                      SweepCase{"ShiftZeroOverflowTurnsOff", 0x700, 0x10, 3, false, 0x700}),
    [](const ::testing::TestParamInfo<SweepCase>& p) { return std::string(p.param.name); });

struct EnvelopeCase {
    const char* name;
    uint8_t nrx2;
    int envelope_clocks;
    int32_t expect_volume;
};

class ApuEnvelopeTest : public ApuFixture, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(ApuEnvelopeTest, VolumeAfterEnvelopeClocks) {
    const EnvelopeCase& c = GetParam();
    // Channel 3 is left out because it has no volume envelope.
    for (int ch : {1, 2, 4}) {
        write(kChannels[ch].dac, c.nrx2);
        write(kChannels[ch].control, 0x80);
    }
    // Envelopes run on step 7; the trigger happened before step 0.
    run_steps(8 * c.envelope_clocks);
    EXPECT_EQ(apu().ch1_volume, c.expect_volume);
    EXPECT_EQ(apu().ch2_volume, c.expect_volume);
    EXPECT_EQ(apu().ch4_volume, c.expect_volume);
}

// The high digit is the starting volume, bit 3 selects up, and the low three bits are the period.
// 0xF3 starts at 15 and drops once per three clocks, so seven clocks give two drops and 13.
INSTANTIATE_TEST_SUITE_P(Envelope, ApuEnvelopeTest,
                         ::testing::Values(EnvelopeCase{"DownEveryClock", 0xF1, 3, 12},
                                           EnvelopeCase{"DownEveryThirdClock", 0xF3, 7, 13},
                                           EnvelopeCase{"DownStopsAtZero", 0x31, 8, 0},
                                           EnvelopeCase{"UpStopsAtFifteen", 0xC9, 6, 15},
                                           EnvelopeCase{"PeriodZeroHolds", 0xA8, 5, 10}),
                         [](const ::testing::TestParamInfo<EnvelopeCase>& p) {
                             return std::string(p.param.name);
                         });

struct NoiseClockCase {
    const char* name;
    uint8_t nr43;
    bool expect_steps;
};

class ApuNoiseClockTest : public ApuFixture, public ::testing::WithParamInterface<NoiseClockCase> {};

TEST_P(ApuNoiseClockTest, LargeShiftsStopTheShiftRegister) {
    // The shift register holds 0x7FFF after a trigger, so any other value later means it was
    // clocked.
    const NoiseClockCase& c = GetParam();
    write(0xFF21, 0xF0);
    write(0xFF22, c.nr43);
    write(0xFF23, 0x80);
    // Long enough for the slowest clock that still runs: shift 13 with divisor 8 steps every 8 <<
    // 13 = 65536 clocks, which is 64 steps here.
    run(4194304);
    // Shifts 14 and 15 stop the clocking but must not turn the channel off.
    EXPECT_TRUE(channel_on(4));
    EXPECT_EQ(apu().ch4_lfsr != 0x7FFF, c.expect_steps);
}

INSTANTIATE_TEST_SUITE_P(Noise, ApuNoiseClockTest,
                         ::testing::Values(NoiseClockCase{"Shift13Steps", 0xD0, true},
                                           NoiseClockCase{"Shift14Stops", 0xE0, false},
                                           NoiseClockCase{"Shift15Stops", 0xF7, false},
                                           NoiseClockCase{"Shift0NarrowSteps", 0x08, true}),
                         [](const ::testing::TestParamInfo<NoiseClockCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ApuFixture, NarrowNoiseRepeatsEvery127Steps) {
    write(0xFF21, 0xF0);
    write(0xFF22, 0x08);  // divisor 8, shift 0, 7-bit
    write(0xFF23, 0x80);
    run(8 * 10);
    // In 7-bit mode the low seven bits form the repeating state, with 2^7 - 1 = 127 nonzero
    // values, so the higher bits are masked away.
    const uint16_t start = apu().ch4_lfsr & 0x7F;
    run(8 * 127);
    EXPECT_EQ(apu().ch4_lfsr & 0x7F, start);
    // A register that never moved would pass the check above. Sixty steps is less than a full
    // period, so the state has to differ here.
    run(8 * 60);
    EXPECT_NE(apu().ch4_lfsr & 0x7F, start);
}

}  // namespace
