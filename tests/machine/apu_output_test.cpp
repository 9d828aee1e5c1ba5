// Sound unit output: mixer levels, the high-pass filter, the sample ring, output rates, pitch,
// the sound clock across speed switches, the tight stepping loop against plain stepping, and states
// loaded with fields out of range.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "machine/apu.h"
#include "machine/machine.h"
#include "tests/support/picture_hash.h"
#include "tests/support/rom_builder.h"

namespace {

int16_t left_of(uint32_t frame) { return static_cast<int16_t>(frame & 0xFFFF); }
int16_t right_of(uint32_t frame) { return static_cast<int16_t>(frame >> 16); }

struct ApuOutputFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override { ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0); }

    ApuState& apu() { return m->s.apu; }
    void write(uint16_t address, uint8_t value) { apu_write(m.get(), address, value); }
    uint8_t read(uint16_t address) { return apu_read(m.get(), address); }
    // Runs the given clocks of the current CPU speed, collecting every frame produced.
    void run(uint64_t clocks, std::vector<uint32_t>* out = nullptr, uint64_t chunk = 70224) {
        uint32_t buffer[4096];
        while (clocks > 0) {
            const uint64_t c = clocks < chunk ? clocks : chunk;
            m->s.now += c;
            clocks -= c;
            apu_catch_up(m.get());
            uint32_t n;
            while ((n = apu_pop_frames(m.get(), buffer, 4096)) > 0) {
                if (out) out->insert(out->end(), buffer, buffer + n);
            }
        }
    }
};

// Every powered DAC whose channel is silent outputs -1.0, a handy constant source.
struct MixCase {
    const char* name;
    uint8_t dacs;  // bit n-1 powers channel n's DAC
    uint8_t nr50;
    uint8_t nr51;
    int16_t left;
    int16_t right;
};

class ApuMixerTest : public ApuOutputFixture, public ::testing::WithParamInterface<MixCase> {};

TEST_P(ApuMixerTest, FirstFrameLevel) {
    const MixCase& c = GetParam();
    write(0xFF24, c.nr50);
    write(0xFF25, c.nr51);
    if (c.dacs & 1) write(0xFF12, 0x08);
    if (c.dacs & 2) write(0xFF17, 0x08);
    if (c.dacs & 4) write(0xFF1A, 0x80);
    if (c.dacs & 8) write(0xFF21, 0x08);
    std::vector<uint32_t> frames;
    run(200, &frames);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(left_of(frames[0]), c.left);
    EXPECT_EQ(right_of(frames[0]), c.right);
}

// A side's sample is round(level x 32767 / 32 x 0.9), the level being the sum of its channels
// times (volume + 1): -32 is four channels at -1.0 with volume 7.
INSTANTIATE_TEST_SUITE_P(
    Mixer, ApuMixerTest,
    ::testing::Values(MixCase{"NoDacIsSilent", 0x0, 0x77, 0xFF, 0, 0},
                      MixCase{"FullScaleIsNinetyPercent", 0xF, 0x77, 0xFF, -29490, -29490},
                      MixCase{"RoutingPerSide", 0xF, 0x77, 0x13, -7373, -14745},
                      MixCase{"VolumePerSide", 0xF, 0x30, 0xFF, -14745, -3686},
                      MixCase{"VinBitsIgnored", 0xF, 0xF7, 0xFF, -29490, -29490},
                      MixCase{"UnpoweredDacsAddNothing", 0x5, 0x77, 0xFF, -14745, -14745},
                      MixCase{"SingleChannelLowestVolume", 0x8, 0x00, 0x88, -922, -922}),
    [](const ::testing::TestParamInfo<MixCase>& p) { return std::string(p.param.name); });

// With nothing playing, the first frame is minus the charge the filter holds: large charges clamp
// to the sample range on both ends, each side on its own.
struct ChargeCase {
    const char* name;
    double left_charge, right_charge;
    int16_t left, right;
};

class ApuChargeTest : public ApuOutputFixture, public ::testing::WithParamInterface<ChargeCase> {};

TEST_P(ApuChargeTest, FirstFrameIsMinusTheCharge) {
    const ChargeCase& c = GetParam();
    apu().capacitor_left = c.left_charge;
    apu().capacitor_right = c.right_charge;
    std::vector<uint32_t> frames;
    run(200, &frames);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(left_of(frames[0]), c.left);
    EXPECT_EQ(right_of(frames[0]), c.right);
}

// One unit of level is 32767 / 32 x 0.9 = 921.57 of a sample.
INSTANTIATE_TEST_SUITE_P(Charge, ApuChargeTest,
                         ::testing::Values(ChargeCase{"OneUnitEachWay", -1.0, 1.0, 922, -922},
                                           ChargeCase{"JustInsideTheRange", -35.5, 35.5, 32716, -32716},
                                           ChargeCase{"JustPastTheTop", -35.56, 35.56, 32767, -32768},
                                           ChargeCase{"FarPastBothEnds", 1e6, -1e6, -32768, 32767},
                                           ChargeCase{"SidesApart", 40.0, 0.0, -32768, 0}),
                         [](const ::testing::TestParamInfo<ChargeCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ApuOutputFixture, WaveChannelAtLevelZeroIsAnOffsetTheHighPassRemoves) {
    apu_set_highpass_cutoff(m.get(), 200.0);
    write(0xFF25, 0x44);
    write(0xFF1A, 0x80);
    write(0xFF1C, 0x00);  // output level 0: muted, but the DAC still sees input 0
    write(0xFF1E, 0x80);
    ASSERT_EQ(read(0xFF26) & 4, 4);
    std::vector<uint32_t> frames;
    run(4194304 / 4, &frames);
    ASSERT_GT(frames.size(), 10000u);
    EXPECT_EQ(left_of(frames[0]), -7373);
    EXPECT_EQ(right_of(frames[0]), -7373);
    // One pole at 200 Hz: each frame keeps exp(-2 pi 200 / 48000) of the last.
    const double k = std::exp(-2.0 * 3.14159265358979 * 200.0 / 48000.0);
    EXPECT_NEAR(left_of(frames[100]), -7373 * std::pow(k, 100), 2.0);
    for (size_t i = frames.size() - 1000; i < frames.size(); i++) ASSERT_EQ(frames[i], 0u) << i;
}

TEST_F(ApuOutputFixture, DefaultHighPassDecaysFaster) {
    write(0xFF25, 0x44);
    write(0xFF1A, 0x80);
    std::vector<uint32_t> frames;
    run(70224, &frames);
    ASSERT_GT(frames.size(), 300u);
    EXPECT_EQ(left_of(frames[0]), -7373);
    EXPECT_LT(left_of(frames[10]), -2000);
    EXPECT_EQ(frames[300], 0u);
}

// Noise with a long period: a stream with no repeats over the test's length.
void start_noise(Machine* m) {
    apu_write(m, 0xFF25, 0xFF);
    apu_write(m, 0xFF21, 0xF0);
    apu_write(m, 0xFF22, 0x57);
    apu_write(m, 0xFF23, 0x80);
}

// Silence decays the capacitors into subnormal values, where rounding holds them for good. The
// filter steps there must still be the plain recurrence, bit for bit, for as long as it lasts.
TEST_F(ApuOutputFixture, SilenceKeepsTheFilterRecurrenceExactDownInTheSubnormals) {
    struct Start {
        double left, right;
    };
    for (const Start start : {Start{3e-300, -2e-300}, Start{6e-322, -1e-321}, Start{0.0, 4e-323}}) {
        ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        apu_set_highpass_cutoff(m.get(), 200.0);
        write(0xFF26, 0x00);
        run(70224);
        apu().capacitor_left = start.left;
        apu().capacitor_right = start.right;
        const uint32_t first = apu().ring_write;
        std::vector<uint32_t> frames;
        run(70224 * 90, &frames);
        const uint32_t n = apu().ring_write - first;
        ASSERT_GT(n, 4000u);
        double left = start.left;
        double right = start.right;
        const double k = apu().charge_factor;
        for (uint32_t i = 0; i < n; i++) {
            left = 0.0 - k * (0.0 - left);
            right = 0.0 - k * (0.0 - right);
        }
        EXPECT_EQ(std::bit_cast<uint64_t>(apu().capacitor_left), std::bit_cast<uint64_t>(left)) << start.left;
        EXPECT_EQ(std::bit_cast<uint64_t>(apu().capacitor_right), std::bit_cast<uint64_t>(right))
            << start.right;
        EXPECT_EQ(std::count(frames.begin(), frames.end(), 0u), static_cast<std::ptrdiff_t>(frames.size()));
    }
}

TEST_F(ApuOutputFixture, UndrainedRingKeepsTheNewestFrames) {
    std::unique_ptr<Machine> reference = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(reference.get(), rom.data(), rom.size(), 48000), 0);
    start_noise(m.get());
    start_noise(reference.get());

    std::vector<uint32_t> all;
    run(70224 * 30, &all);  // about 24000 frames, drained as they come
    ASSERT_GT(all.size(), 20000u);

    for (int i = 0; i < 30; i++) {
        reference->s.now += 70224;
        apu_catch_up(reference.get());
    }
    const ApuState& r = reference->s.apu;
    EXPECT_EQ(r.ring_write, all.size());
    EXPECT_EQ(r.ring_write - r.ring_read, kSampleRingFrames) << "the oldest frames are dropped";
    std::vector<uint32_t> kept(20000);
    const uint32_t n = apu_pop_frames(reference.get(), kept.data(), 20000);
    ASSERT_EQ(n, kSampleRingFrames);
    EXPECT_EQ(reference->s.apu.ring_read, reference->s.apu.ring_write);
    kept.resize(n);
    const std::vector<uint32_t> newest(all.end() - kSampleRingFrames, all.end());
    EXPECT_EQ(kept, newest);
    EXPECT_EQ(apu_pop_frames(reference.get(), kept.data(), 1), 0u);
}

// A level held for many frames reaches the filter and the ring as one run. Catching up in one
// long stretch without draining must give the frames and capacitors that short drained slices
// give, while the filter still moves and after it settles, and with the ring overrun.
struct HeldLevelCase {
    const char* name;
    void (*setup)(Machine* m);
    double cutoff_hz;
    bool settles;  // the filter is steady long before the frames the ring keeps
};

class ApuHeldLevelTest : public ApuOutputFixture, public ::testing::WithParamInterface<HeldLevelCase> {};

TEST_P(ApuHeldLevelTest, LongCatchUpMatchesShortSlices) {
    std::unique_ptr<Machine> whole = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(whole.get(), rom.data(), rom.size(), 48000), 0);
    for (Machine* machine : {m.get(), whole.get()}) {
        apu_set_highpass_cutoff(machine, GetParam().cutoff_hz);
        GetParam().setup(machine);
    }
    std::vector<uint32_t> sliced;
    const uint64_t clocks = 70224 * 40;  // about 32000 frames, twice the ring
    run(clocks, &sliced, 61);
    whole->s.now += clocks;
    apu_catch_up(whole.get());

    const ApuState& w = whole->s.apu;
    ASSERT_EQ(w.ring_write, apu().ring_write);
    ASSERT_GT(sliced.size(), 2 * kSampleRingFrames - 1000);
    EXPECT_EQ(w.ring_write - w.ring_read, kSampleRingFrames);
    EXPECT_EQ(std::bit_cast<uint64_t>(w.capacitor_left), std::bit_cast<uint64_t>(apu().capacitor_left));
    EXPECT_EQ(std::bit_cast<uint64_t>(w.capacitor_right), std::bit_cast<uint64_t>(apu().capacitor_right));
    std::vector<uint32_t> kept(kSampleRingFrames);
    ASSERT_EQ(apu_pop_frames(whole.get(), kept.data(), kSampleRingFrames), kSampleRingFrames);
    const std::vector<uint32_t> newest(sliced.end() - kSampleRingFrames, sliced.end());
    EXPECT_EQ(kept, newest);
    if (GetParam().settles) {
        EXPECT_EQ(std::count(newest.begin(), newest.end(), newest.front()),
                  static_cast<std::ptrdiff_t>(newest.size()));
    } else {
        EXPECT_NE(newest.front(), newest.back()) << "the filter should still move in the frames kept";
    }
}

void silent_dacs(Machine* m) {
    apu_write(m, 0xFF12, 0xF0);
    apu_write(m, 0xFF17, 0x08);
    apu_write(m, 0xFF1A, 0x80);
    apu_write(m, 0xFF21, 0xF8);
}

void powered_off_charged(Machine* m) {
    apu_write(m, 0xFF26, 0x00);
    m->s.apu.capacitor_left = 0.75;
    m->s.apu.capacitor_right = -0.5;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ApuHeldLevelTest,
    ::testing::Values(HeldLevelCase{"SilentDacsSlowFilter", silent_dacs, 2.0, false},
                      HeldLevelCase{"SilentDacsSettled", silent_dacs, 200.0, true},
                      HeldLevelCase{"PoweredOffSlowFilter", powered_off_charged, 2.0, false},
                      HeldLevelCase{"PoweredOffSettled", powered_off_charged, 200.0, true}),
    [](const ::testing::TestParamInfo<HeldLevelCase>& p) { return std::string(p.param.name); });

TEST_F(ApuOutputFixture, PopStopsAtTheRequestedCount) {
    run(70224);
    m->s.now += 70224;
    apu_catch_up(m.get());
    uint32_t frames[900];
    EXPECT_EQ(apu_pop_frames(m.get(), frames, 100), 100u);
    const uint32_t rest = apu_pop_frames(m.get(), frames, 900);
    EXPECT_NEAR(rest + 100, 70224 / 87.381333, 1.0);
    EXPECT_EQ(apu_pop_frames(m.get(), frames, 900), 0u);
}

struct RateCase {
    const char* name;
    double rate;
    bool accepted;
};

class ApuRateTest : public ApuOutputFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ApuRateTest, FramesPerSecond) {
    const RateCase& c = GetParam();
    apu_set_output_rate(m.get(), c.rate);
    std::vector<uint32_t> frames;
    run(4194304, &frames);
    const double expected = c.accepted ? c.rate : 48000.0;
    EXPECT_NEAR(static_cast<double>(frames.size()), expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ApuRateTest,
    ::testing::Values(RateCase{"Lowest", 8000.0, true}, RateCase{"JustBelowLowest", 7999.5, false},
                      RateCase{"Zero", 0.0, false}, RateCase{"Negative", -48000.0, false},
                      RateCase{"Fractional", 47990.25, true}, RateCase{"Highest", 192000.0, true},
                      RateCase{"JustAboveHighest", 192000.5, false},
                      RateCase{"NotANumber", std::nan(""), false}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

TEST_F(ApuOutputFixture, LoweringTheRateMidFrameCutsThePartialFrame) {
    apu_set_output_rate(m.get(), 8000.0);  // 524.288 clocks a frame
    run(500);
    ASSERT_DOUBLE_EQ(apu().accumulated, 500.0);
    apu_set_output_rate(m.get(), 96000.0);  // 43.69 clocks
    EXPECT_DOUBLE_EQ(apu().accumulated, 4194304.0 / 96000.0);
    std::vector<uint32_t> frames;
    run(1, &frames);
    EXPECT_EQ(frames.size(), 1u) << "the cut frame completes at once";
}

struct PitchCase {
    const char* name;
    int channel;
    uint16_t frequency;
    double hertz;
};

class ApuPitchTest : public ApuOutputFixture, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(ApuPitchTest, PeriodsPerSecond) {
    const PitchCase& c = GetParam();
    apu_set_highpass_cutoff(m.get(), 200.0);
    write(0xFF25, 0xFF);
    const uint8_t lo = static_cast<uint8_t>(c.frequency & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(0x80 | (c.frequency >> 8));
    switch (c.channel) {
    case 1:
        write(0xFF11, 0x80);  // 50% duty
        write(0xFF12, 0xF0);
        write(0xFF13, lo);
        write(0xFF14, hi);
        break;
    case 2:
        write(0xFF16, 0x80);
        write(0xFF17, 0xF0);
        write(0xFF18, lo);
        write(0xFF19, hi);
        break;
    default:
        for (uint16_t a = 0xFF30; a < 0xFF40; a++) write(a, a < 0xFF38 ? 0xFF : 0x00);
        write(0xFF1A, 0x80);
        write(0xFF1C, 0x20);
        write(0xFF1D, lo);
        write(0xFF1E, hi);
        break;
    }
    std::vector<uint32_t> frames;
    run(4194304, &frames);
    // Negative to positive, stepping over frames that round to 0.
    int rising = 0;
    int last_sign = 0;
    for (uint32_t frame : frames) {
        const int v = left_of(frame);
        const int sign = (v > 0) - (v < 0);
        if (sign == 0) continue;
        if (sign > 0 && last_sign < 0) rising++;
        last_sign = sign;
    }
    EXPECT_NEAR(rising, c.hertz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Pitch, ApuPitchTest,
                         ::testing::Values(PitchCase{"Square1", 1, 1792, 512.0},
                                           PitchCase{"Square2", 2, 1920, 1024.0},
                                           PitchCase{"Wave", 3, 1792, 256.0}),
                         [](const ::testing::TestParamInfo<PitchCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ApuOutputFixture, SoundClockIgnoresDoubleSpeed) {
    std::vector<uint32_t> frames;
    run(4194304, &frames);
    const size_t normal = frames.size();
    speed_switch(m.get());
    ASSERT_EQ(m->s.speed_shift, 1);
    frames.clear();
    run(2 * 4194304, &frames);
    EXPECT_NEAR(static_cast<double>(frames.size()), static_cast<double>(normal), 1.0);
    EXPECT_EQ(apu().sound_time, 2u * 4194304);
    speed_switch(m.get());
    run(4194304);
    EXPECT_EQ(apu().sound_time, 3u * 4194304);
}

// Busy sound on all four channels: sweeps, envelopes, lengths running out and a retriggered
// noise channel with several clock settings.
const uint8_t kNoiseSettings[] = {0x00, 0x08, 0x11, 0x27, 0x3C, 0x62, 0x90, 0xD5};

void busy_script(Machine* m, int round) {
    apu_write(m, 0xFF24, 0x77);
    apu_write(m, 0xFF25, static_cast<uint8_t>(0xFF ^ (round & 0x11)));
    apu_write(m, 0xFF10, static_cast<uint8_t>(0x11 + (round & 0x08)));
    apu_write(m, 0xFF11, static_cast<uint8_t>(0x80 | (round * 7 & 63)));
    apu_write(m, 0xFF12, 0xF3);
    apu_write(m, 0xFF13, static_cast<uint8_t>(round * 37));
    apu_write(m, 0xFF14, static_cast<uint8_t>(0xC3 | (round & 4)));
    apu_write(m, 0xFF16, 0x40);
    apu_write(m, 0xFF17, 0x5A);
    apu_write(m, 0xFF18, static_cast<uint8_t>(0x20 + round));
    apu_write(m, 0xFF19, 0x86);
    for (uint16_t a = 0xFF30; a < 0xFF40; a++) apu_write(m, a, static_cast<uint8_t>(a * 29 + round));
    apu_write(m, 0xFF1A, 0x80);
    apu_write(m, 0xFF1C, static_cast<uint8_t>((round % 4) << 5));
    apu_write(m, 0xFF1D, static_cast<uint8_t>(round * 13));
    apu_write(m, 0xFF1E, 0x87);
    apu_write(m, 0xFF20, static_cast<uint8_t>(round * 11 & 63));
    apu_write(m, 0xFF21, static_cast<uint8_t>((round & 1) ? 0xF1 : 0x79));
    apu_write(m, 0xFF22, kNoiseSettings[round % 8]);
    apu_write(m, 0xFF23, static_cast<uint8_t>((round & 2) ? 0xC0 : 0x80));
}

// What a game's music is more like: lower notes with envelopes, sweep and length counters.
void music_script(Machine* m, int round) {
    static constexpr uint16_t kScale[8] = {1546, 1602, 1650, 1673, 1714, 1750, 1783, 1798};
    const uint16_t square1 = kScale[round & 7];
    const uint16_t square2 = kScale[(round * 3 + 2) & 7];
    const uint16_t wave = kScale[(round * 5 + 1) & 7];
    if (round == 0) {
        apu_write(m, 0xFF25, 0xFF);
        for (uint16_t a = 0xFF30; a < 0xFF40; a++) apu_write(m, a, static_cast<uint8_t>(a * 37));
        apu_write(m, 0xFF1A, 0x80);
        apu_write(m, 0xFF1C, 0x40);
    }
    apu_write(m, 0xFF10, 0x1E);
    apu_write(m, 0xFF11, static_cast<uint8_t>(0x80 | (round & 15)));
    apu_write(m, 0xFF12, 0xF3);
    apu_write(m, 0xFF13, static_cast<uint8_t>(square1));
    apu_write(m, 0xFF14, static_cast<uint8_t>(0xC0 | (square1 >> 8)));
    apu_write(m, 0xFF16, 0x40);
    apu_write(m, 0xFF17, 0xB2);
    apu_write(m, 0xFF18, static_cast<uint8_t>(square2));
    apu_write(m, 0xFF19, static_cast<uint8_t>(0xC0 | (square2 >> 8)));
    apu_write(m, 0xFF1D, static_cast<uint8_t>(wave));
    apu_write(m, 0xFF1E, static_cast<uint8_t>(0xC0 | (wave >> 8)));
    apu_write(m, 0xFF20, 0x20);
    apu_write(m, 0xFF21, 0xA2);
    apu_write(m, 0xFF22, 0x55);
    apu_write(m, 0xFF23, 0xC0);
}

// Corners of the tight loop: a noise channel whose clock is switched to "never" while it runs,
// powered DACs of silent or stopped channels, a sweep that overflows, a length that runs out at
// once, a wave trigger that keeps the old sample, and routing and volume changing every round.
void corner_script(Machine* m, int round) {
    apu_write(m, 0xFF24, static_cast<uint8_t>((round * 13) & 0x77));
    apu_write(m, 0xFF25, static_cast<uint8_t>(round * 37));
    if (round % 2 == 0) {
        apu_write(m, 0xFF21, 0xF0);
        apu_write(m, 0xFF22, static_cast<uint8_t>(round & 8));
        apu_write(m, 0xFF23, 0x80);
    } else {
        apu_write(m, 0xFF22, 0xE0 | static_cast<uint8_t>(round & 7));  // shift 14: parks the timer
    }
    apu_write(m, 0xFF10, 0x11);
    apu_write(m, 0xFF12, (round & 2) ? 0x08 : 0xF0);  // volume 0 with the DAC on, or full
    apu_write(m, 0xFF13, 0xF0);
    apu_write(m, 0xFF14, static_cast<uint8_t>(0x80 | (round & 7)));
    apu_write(m, 0xFF16, static_cast<uint8_t>((round << 6) | 0x3F));
    apu_write(m, 0xFF17, 0x87);
    apu_write(m, 0xFF18, static_cast<uint8_t>(round * 29));
    apu_write(m, 0xFF19, (round & 4) ? 0xC7 : 0x87);
    apu_write(m, 0xFF1A, 0x80);
    apu_write(m, 0xFF1C, static_cast<uint8_t>((round % 4) << 5));
    apu_write(m, 0xFF1D, static_cast<uint8_t>(round * 53));
    if (round % 3 == 2) {
        apu_write(m, 0xFF1A, 0x00);  // stops the channel; the DAC comes back on without it
        apu_write(m, 0xFF1A, 0x80);
    } else {
        apu_write(m, 0xFF1E, 0x87);
    }
}

struct StepCase {
    const char* name;
    void (*script)(Machine* m, int round);
    double rate;
    int rounds;
};

class ApuStepShortcutTest : public ApuOutputFixture, public ::testing::WithParamInterface<StepCase> {};

// The tight loop against plain stepping: the same frames and the same state, byte for byte.
TEST_P(ApuStepShortcutTest, MatchesPlainStepping) {
    const StepCase& c = GetParam();
    std::unique_ptr<Machine> plain = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(plain.get(), rom.data(), rom.size(), 48000), 0);
    Machine* machines[2] = {m.get(), plain.get()};
    plain->options.apu_step_shortcut = 0;
    std::vector<uint32_t> frames[2];
    uint32_t buffer[4096];
    for (Machine* machine : machines) apu_set_output_rate(machine, c.rate);
    // Irregular run lengths so that catch-ups end at every kind of point.
    uint64_t seed = 12345;
    for (int round = 0; round < c.rounds; round++) {
        for (int i = 0; i < 2; i++) c.script(machines[i], round);
        for (int slice = 0; slice < 20; slice++) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            const uint64_t clocks = (seed >> 33) % 9000 + 1;
            for (int i = 0; i < 2; i++) {
                machines[i]->s.now += clocks;
                apu_catch_up(machines[i]);
                uint32_t n;
                while ((n = apu_pop_frames(machines[i], buffer, 4096)) > 0) {
                    frames[i].insert(frames[i].end(), buffer, buffer + n);
                }
            }
            // Also the sums and the filter, which a slip in the last bit reaches first.
            ASSERT_EQ(std::memcmp(&m->s.apu, &plain->s.apu, sizeof(ApuState)), 0)
                << "round " << round << ", slice " << slice;
        }
    }
    const double expected = c.rounds * 20 * 4500.0 / 4194304.0 * c.rate;  // slices average 4500 clocks
    ASSERT_GT(static_cast<double>(frames[0].size()), expected / 2);
    EXPECT_EQ(frames[0], frames[1]);
}

// Frames much longer than the steps (8000), about as long (48000) and much shorter (192000).
INSTANTIATE_TEST_SUITE_P(Scripts, ApuStepShortcutTest,
                         ::testing::Values(StepCase{"Busy", busy_script, 48000.0, 48},
                                           StepCase{"BusyLongFrames", busy_script, 8000.0, 24},
                                           StepCase{"BusyShortFrames", busy_script, 192000.0, 24},
                                           StepCase{"Music", music_script, 44100.0, 32},
                                           StepCase{"Corners", corner_script, 47990.25, 48}),
                         [](const ::testing::TestParamInfo<StepCase>& p) {
                             return std::string(p.param.name);
                         });

// The samples of the busy script, with and without the tight loop, hashed as the unit gave them
// before its loops were made faster: they must not change by a bit.
TEST_F(ApuOutputFixture, BusySamplesStayTheSameBitForBit) {
    for (const bool shortcut : {true, false}) {
        std::unique_ptr<Machine> machine = std::make_unique<Machine>();
        ASSERT_EQ(machine_load(machine.get(), rom.data(), rom.size(), 48000), 0);
        apu_set_highpass_cutoff(machine.get(), 200.0);
        machine->options.apu_step_shortcut = shortcut ? 1 : 0;
        std::vector<uint32_t> frames;
        uint32_t buffer[4096];
        uint64_t seed = 777;
        for (int round = 0; round < 24; round++) {
            busy_script(machine.get(), round);
            for (int slice = 0; slice < 12; slice++) {
                seed = seed * 6364136223846793005u + 1442695040888963407u;
                machine->s.now += (seed >> 33) % 20000 + 1;
                apu_catch_up(machine.get());
                uint32_t n;
                while ((n = apu_pop_frames(machine.get(), buffer, 4096)) > 0)
                    frames.insert(frames.end(), buffer, buffer + n);
            }
        }
        ASSERT_GT(frames.size(), 30000u);
        EXPECT_EQ(fnv1a64(frames.data(), frames.size()), 0x20C9C45AC64EB1D4ull) << "shortcut " << shortcut;
    }
}

// A state read from a file may hold anything; the unit must stay inside its tables and keep
// producing frames.
using Corrupt = void (*)(ApuState& a);

struct CorruptCase {
    const char* name;
    Corrupt corrupt;
};

void wild_indices(ApuState& a) {
    a.ch1_on = a.ch2_on = a.ch3_on = a.ch4_on = 1;
    a.ch1_dac = a.ch2_dac = a.ch3_dac = a.ch4_dac = 1;
    a.ch1_duty = 200;
    a.ch2_duty = -7;
    a.ch1_duty_pos = std::numeric_limits<int32_t>::max();
    a.ch2_duty_pos = -1;
    a.ch1_volume = 1000;
    a.ch2_volume = -3;
    a.ch4_volume = 77;
    a.ch3_position = 1000;
    a.ch3_sample = 200;
    a.ch3_output_level = 9;
    a.ch4_divisor_code = 77;
    a.ch4_shift = 3;
    a.ch4_lfsr = 0x7FFE;
    a.sweep_shift = -5;
    a.sweep_period = 99;
    a.sweep_shadow = std::numeric_limits<int32_t>::max();
    a.sweep_enabled = 1;
    a.seq_step = 99;
    a.ch1_frequency = 5000;
    a.ch2_frequency = -1;
    a.ch3_frequency = 1 << 20;
    a.ch1_env_period = 200;
    // Short timers, so that positions and the shift register move during the run.
    a.ch1_timer = a.ch2_timer = a.ch3_timer = a.ch4_timer = 5;
}

void wild_counts(ApuState& a) {
    a.ch1_on = a.ch2_on = a.ch3_on = a.ch4_on = 1;
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    a.ch1_timer = lowest;
    a.ch2_timer = 0;
    a.ch3_timer = -5;
    a.ch4_timer = lowest;
    a.ch4_shift = -1;
    a.seq_countdown = lowest;
    a.seq_step = std::numeric_limits<int32_t>::max();
    a.sweep_countdown = lowest;
    a.ch1_env_countdown = lowest;
    a.ch1_env_period = 3;
    a.ch4_env_countdown = lowest;
    a.ch4_env_period = 1;
    a.ch1_length = lowest;
    a.ch1_length_enable = 1;
    a.ring_read = a.ring_write + 5;
}

void wild_doubles(ApuState& a) {
    a.clocks_per_frame = std::numeric_limits<double>::quiet_NaN();
    a.accumulated = -1e300;
    a.left_sum = std::numeric_limits<double>::infinity();
    a.right_sum = std::numeric_limits<double>::quiet_NaN();
    a.capacitor_left = std::numeric_limits<double>::quiet_NaN();
    a.capacitor_right = -std::numeric_limits<double>::infinity();
    a.charge_factor = 5.0;
    a.output_rate = -1;
}

void tiny_frames(ApuState& a) {
    a.clocks_per_frame = 1e-300;
    a.charge_factor = -1.0;
    a.ch4_on = 1;
    a.ch4_shift = 40;
    a.ch4_timer = 3;
}

void all_ones(ApuState& a) {
    const uint64_t time = a.sound_time;
    std::memset(static_cast<void*>(&a), 0xFF, sizeof a);
    a.sound_time = time;
}

class ApuCorruptStateTest : public ApuOutputFixture, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(ApuCorruptStateTest, StaysInsideItsTables) {
    start_noise(m.get());
    run(10000);
    GetParam().corrupt(apu());

    std::vector<uint32_t> sink(2 * kSampleRingFrames);
    EXPECT_LE(apu_pop_frames(m.get(), sink.data(), 2 * kSampleRingFrames), kSampleRingFrames);
    for (uint16_t address = 0xFF10; address < 0xFF40; address++) read(address);
    std::vector<uint32_t> frames;
    run(4194304 / 8, &frames);
    EXPECT_EQ(apu().sound_time, apu_machine_time(m.get()));
    EXPECT_GT(frames.size(), 1000u);
    EXPECT_LE(frames.size(), 4194304u / 8 / 21);

    // Every register still works after the bad state.
    write(0xFF14, 0x80);
    write(0xFF1E, 0x80);
    write(0xFF3A, 0x12);
    write(0xFF22, 0x35);
    write(0xFF23, 0x80);
    for (uint16_t address = 0xFF10; address < 0xFF40; address++) read(address);
    run(70224, &frames);
    write(0xFF26, 0x00);
    write(0xFF26, 0x80);
    EXPECT_EQ(read(0xFF26), 0xF0);
}

INSTANTIATE_TEST_SUITE_P(
    States, ApuCorruptStateTest,
    ::testing::Values(CorruptCase{"WildIndices", wild_indices}, CorruptCase{"WildCounts", wild_counts},
                      CorruptCase{"WildDoubles", wild_doubles}, CorruptCase{"TinyFrames", tiny_frames},
                      CorruptCase{"AllOnes", all_ones}),
    [](const ::testing::TestParamInfo<CorruptCase>& p) { return std::string(p.param.name); });

}  // namespace
