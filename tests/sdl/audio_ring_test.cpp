#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sdl/audio_ring_logic.h"

namespace {

constexpr uint32_t kBlockBytes = 2048;

// Twelve prepared blocks, block i filled with the byte i + 1, so output shows which block played.
class SdlAudioRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_ring_init(&ring);
        for (int i = 0; i < kRingBlocks; i++) {
            buffers[i].assign(kBlockBytes, static_cast<uint8_t>(i + 1));
            ASSERT_TRUE(audio_ring_prepare(&ring, i, buffers[i].data(), kBlockBytes));
        }
    }

    std::vector<uint8_t> fill(uint32_t length) {
        std::vector<uint8_t> out(length, 0xEE);
        audio_ring_fill(&ring, out.data(), length, 0.0);
        return out;
    }

    static std::vector<uint8_t> run(std::initializer_list<std::pair<uint8_t, uint32_t>> parts) {
        std::vector<uint8_t> v;
        for (const auto& p : parts) v.insert(v.end(), p.second, p.first);
        return v;
    }

    AudioRing ring;
    std::vector<uint8_t> buffers[kRingBlocks];
};

TEST_F(SdlAudioRingTest, BlocksPlayInWriteOrderAndAreDoneOnlyOncePlayedToTheEnd) {
    EXPECT_TRUE(audio_ring_block_done(&ring, 3));
    ASSERT_TRUE(audio_ring_queue(&ring, 3));
    ASSERT_TRUE(audio_ring_queue(&ring, 0));
    EXPECT_FALSE(audio_ring_block_done(&ring, 3));
    EXPECT_FALSE(audio_ring_block_done(&ring, 0));

    // Device buffers of another size than the blocks: pieces cross block edges.
    EXPECT_EQ(fill(1500), run({{4, 1500}}));
    EXPECT_FALSE(audio_ring_block_done(&ring, 3));
    EXPECT_EQ(audio_ring_played(&ring), 1500u / 4);

    EXPECT_EQ(fill(1500), run({{4, 548}, {1, 952}}));
    EXPECT_TRUE(audio_ring_block_done(&ring, 3));
    EXPECT_FALSE(audio_ring_block_done(&ring, 0));

    // The last block runs out: the rest is silence, which does not count as played.
    EXPECT_EQ(fill(1500), run({{1, 1096}, {0, 404}}));
    EXPECT_TRUE(audio_ring_block_done(&ring, 0));
    EXPECT_EQ(audio_ring_played(&ring), 2u * kBlockBytes / 4);
    EXPECT_EQ(fill(512), run({{0, 512}}));
    EXPECT_EQ(audio_ring_played(&ring), 2u * kBlockBytes / 4);
}

TEST_F(SdlAudioRingTest, AllTwelveBlocksQueueAndPlayInTurn) {
    for (int i = kRingBlocks - 1; i >= 0; i--) ASSERT_TRUE(audio_ring_queue(&ring, i));
    for (int i = kRingBlocks - 1; i >= 0; i--) {
        EXPECT_EQ(fill(kBlockBytes), run({{static_cast<uint8_t>(i + 1), kBlockBytes}}));
        EXPECT_TRUE(audio_ring_block_done(&ring, i));
        if (i > 0) {
            EXPECT_FALSE(audio_ring_block_done(&ring, i - 1));
        }
    }
    // Freed blocks queue again behind nothing.
    ASSERT_TRUE(audio_ring_queue(&ring, 5));
    EXPECT_EQ(fill(kBlockBytes), run({{6, kBlockBytes}}));
}

TEST_F(SdlAudioRingTest, QueueRefusesBlocksItCannotPlay) {
    ASSERT_TRUE(audio_ring_queue(&ring, 2));
    EXPECT_FALSE(audio_ring_queue(&ring, 2));  // still queued
    EXPECT_FALSE(audio_ring_block_done(&ring, 2));
    EXPECT_FALSE(audio_ring_queue(&ring, -1));
    EXPECT_FALSE(audio_ring_queue(&ring, kRingBlocks));
    audio_ring_unprepare(&ring, 7);
    EXPECT_FALSE(audio_ring_queue(&ring, 7));
    EXPECT_FALSE(audio_ring_prepare(&ring, 7, buffers[7].data(), 2047));  // not whole frames
    EXPECT_FALSE(audio_ring_prepare(&ring, 7, nullptr, kBlockBytes));
    // Only the one good block plays.
    EXPECT_EQ(fill(kBlockBytes + 4), run({{3, kBlockBytes}, {0, 4}}));
}

TEST_F(SdlAudioRingTest, DropMarksQueuedBlocksDoneAndTheNextBlockStartsAtItsBeginning) {
    ASSERT_TRUE(audio_ring_queue(&ring, 0));
    ASSERT_TRUE(audio_ring_queue(&ring, 1));
    EXPECT_EQ(fill(100), run({{1, 100}}));
    audio_ring_drop(&ring);
    EXPECT_TRUE(audio_ring_block_done(&ring, 0));
    EXPECT_TRUE(audio_ring_block_done(&ring, 1));
    EXPECT_EQ(fill(64), run({{0, 64}}));
    ASSERT_TRUE(audio_ring_queue(&ring, 1));
    EXPECT_EQ(fill(kBlockBytes), run({{2, kBlockBytes}}));
    EXPECT_EQ(audio_ring_played(&ring), (100u + kBlockBytes) / 4);
}

TEST_F(SdlAudioRingTest, MutedOutputIsSilentButPlaysAtTheSamePace) {
    ring.mute.store(true);
    audio_ring_init(&ring);  // opening the device again keeps the mute
    for (int i = 0; i < 2; i++) ASSERT_TRUE(audio_ring_prepare(&ring, i, buffers[i].data(), kBlockBytes));
    ASSERT_TRUE(audio_ring_queue(&ring, 0));
    ASSERT_TRUE(audio_ring_queue(&ring, 1));
    EXPECT_EQ(fill(3000), run({{0, 3000}}));
    EXPECT_TRUE(audio_ring_block_done(&ring, 0));
    EXPECT_FALSE(audio_ring_block_done(&ring, 1));
    EXPECT_EQ(audio_ring_played(&ring), 3000u / 4);
}

}  // namespace
