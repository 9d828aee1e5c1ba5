// The frame count of a held level against the plain loop of rounded subtractions it stands for:
// the count and the remainder must match bit for bit at every output rate, across binades and
// for spans up to the longest single step of the sound unit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "machine/apu_drain.h"

namespace {

uint32_t plain_drain(double& c, double full, double p) {
    uint32_t n = 0;
    do {
        c -= full;
        n++;
    } while (0.0 + c >= p);
    return n;
}

TEST(ApuDrainTest, MatchesRoundedSubtractionsAtEveryRate) {
    const double rates[] = {8000.0,  11025.0, 22050.0, 32000.0, 32768.0,
                            44100.0, 48000.0, 65536.0, 96000.0, 192000.0};
    uint64_t seed = 12345;
    for (const double rate : rates) {
        const double p = 4194304.0 / rate;
        for (int i = 0; i < 3000; i++) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // Spans from one frame to past a million clocks, with fractions as the sums leave them.
            const double span =
                static_cast<double>(seed >> 44) + static_cast<double>(seed & 0xFFFF) / 65536.0;
            double expected = p + span;
            double got = expected;
            const uint32_t n_expected = plain_drain(expected, p - 0.0, p);
            const uint32_t n_got = drain_frames(got, p - 0.0, p);
            ASSERT_EQ(n_got, n_expected) << "rate " << rate << " span " << span;
            ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
                << "rate " << rate << " span " << span;
        }
    }
}

}  // namespace
