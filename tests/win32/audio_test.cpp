#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace {

constexpr int kBlocks = 12;
constexpr uint32_t kBlockBytes = 2048;

// The wave output with or without a sound card: either it opens, or it says so and every later
// call is harmless.
class WaveOutput : public ::testing::Test {
protected:
    void SetUp() override {
        device = platform_audio_device();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->open && device->prepare && device->block_done && device->write &&
                    device->position && device->pause && device->restart && device->reset &&
                    device->unprepare && device->close);
        buffers.assign(kBlocks, std::vector<uint8_t>(kBlockBytes, 0));
    }
    void TearDown() override {
        if (!opened) return;
        device->reset(device->user);
        for (int i = 0; i < kBlocks; i++) device->unprepare(device->user, i);
        device->close(device->user);
    }

    const AudioDevice* device = nullptr;
    std::vector<std::vector<uint8_t>> buffers;
    bool opened = false;
};

void expect_closed_device_is_harmless(const AudioDevice* d, std::vector<std::vector<uint8_t>>& buffers) {
    uint8_t* data = buffers[0].data();
    EXPECT_FALSE(d->prepare(d->user, 0, data, kBlockBytes));
    EXPECT_FALSE(d->block_done(d->user, 0));
    EXPECT_FALSE(d->write(d->user, 0));
    uint32_t value = 77;
    EXPECT_EQ(d->position(d->user, &value), 0);
    EXPECT_EQ(value, 77u);
    d->pause(d->user);
    d->restart(d->user);
    d->reset(d->user);
    d->unprepare(d->user, 0);
    d->close(d->user);
    platform_audio_mute();
}

// Without a sound card the program runs without sound: open says so, and nothing after it harms.
TEST_F(WaveOutput, EveryCallIsHarmlessWhileClosed) {
    expect_closed_device_is_harmless(device, buffers);
    opened = device->open(device->user, 48000);
    if (opened) {
        device->close(device->user);
        opened = false;
    }
    expect_closed_device_is_harmless(device, buffers);
}

TEST_F(WaveOutput, BlockBookkeeping) {
    opened = device->open(device->user, 48000);
    if (!opened) {
        GTEST_SKIP() << "no wave output device here: the bookkeeping of an open device is not checked";
    }
    // Opening an open device keeps it.
    EXPECT_TRUE(device->open(device->user, 48000));

    for (int i = 0; i < kBlocks; i++) {
        ASSERT_TRUE(device->prepare(device->user, i, buffers[static_cast<size_t>(i)].data(), kBlockBytes))
            << i;
        // A fresh block counts as free.
        EXPECT_TRUE(device->block_done(device->user, i)) << i;
    }
    // Only the twelve blocks exist.
    for (int bad : {-1, kBlocks}) {
        EXPECT_FALSE(device->prepare(device->user, bad, buffers[0].data(), kBlockBytes)) << bad;
        EXPECT_FALSE(device->block_done(device->user, bad)) << bad;
        EXPECT_FALSE(device->write(device->user, bad)) << bad;
        device->unprepare(device->user, bad);
    }

    // Paused, a queued block stays busy; a reset hands every block back.
    device->pause(device->user);
    ASSERT_TRUE(device->write(device->user, 0));
    ASSERT_TRUE(device->write(device->user, 1));
    EXPECT_FALSE(device->block_done(device->user, 0));
    EXPECT_FALSE(device->block_done(device->user, 1));
    EXPECT_TRUE(device->block_done(device->user, 2));
    uint32_t value = 0;
    const int unit = device->position(device->user, &value);
    EXPECT_TRUE(unit == 0 || unit == 1 || unit == 2) << unit;
    device->reset(device->user);
    EXPECT_TRUE(device->block_done(device->user, 0));
    EXPECT_TRUE(device->block_done(device->user, 1));

    // Played, a block comes back done within a few of its lengths (2048 bytes are 10.7 ms).
    device->restart(device->user);
    platform_audio_mute();
    ASSERT_TRUE(device->write(device->user, 2));
    bool done = false;
    for (int i = 0; i < 200 && !done; i++) {
        Sleep(5);
        done = device->block_done(device->user, 2);
    }
    EXPECT_TRUE(done);
    if (device->position(device->user, &value) == 1) {
        EXPECT_GE(value, kBlockBytes);
    }

    device->reset(device->user);
    for (int i = 0; i < kBlocks; i++) device->unprepare(device->user, i);
    device->close(device->user);
    opened = false;
    expect_closed_device_is_harmless(device, buffers);
}

// A driver may count what it took into its own mixing buffer as played (Wine's does, up to 100 ms
// ahead); the position told never runs more than two blocks into those the device still holds (done
// marks may come a block late), and never back.
TEST_F(WaveOutput, PositionStaysWithinTheBlocksNotYetPlayed) {
    opened = device->open(device->user, 48000);
    if (!opened) GTEST_SKIP() << "no wave output device here";
    for (int i = 0; i < kBlocks; i++) {
        ASSERT_TRUE(device->prepare(device->user, i, buffers[static_cast<size_t>(i)].data(), kBlockBytes));
    }
    platform_audio_mute();
    uint32_t written = 0;
    uint32_t last = 0;
    int reads = 0;
    for (int round = 0; round < 40; round++) {
        for (int i = 0; i < kBlocks; i++) {
            if (device->block_done(device->user, i) && device->write(device->user, i)) written += kBlockBytes;
        }
        for (int k = 0; k < 5; k++) {
            uint32_t busy = 0;
            for (int i = 0; i < kBlocks; i++) busy += device->block_done(device->user, i) ? 0 : 1;
            uint32_t value = 0;
            if (device->position(device->user, &value) != 1) continue;
            reads++;
            const uint32_t played_at_most = written - busy * kBlockBytes + std::min(busy, 2u) * kBlockBytes;
            EXPECT_LE(value, played_at_most) << "round " << round << ", " << busy << " blocks queued";
            EXPECT_GE(value, last);
            last = value;
            Sleep(1);
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_GT(last, 0u) << "the position moved";
    device->reset(device->user);
    for (int i = 0; i < kBlocks; i++) device->unprepare(device->user, i);
    device->close(device->user);
    opened = false;
}

}  // namespace
