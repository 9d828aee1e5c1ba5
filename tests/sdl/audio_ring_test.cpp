#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sdl/audio_ring.h"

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

// The played count moves a callback's worth at a time; the position told moves at the rate in between,
// so that the queued amount the rate control sees does not jump by a block with every callback.
TEST_F(SdlAudioRingTest, PositionMovesAtTheRateBetweenFillsAndNeverPastThem) {
    // A slow rate whose steps are exact in binary: 512 frames take half a second.
    constexpr double kRate = 1024;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(audio_ring_queue(&ring, i));
    EXPECT_EQ(audio_ring_position(&ring, 5.0, kRate), 0u) << "nothing played yet";
    std::vector<uint8_t> out(kBlockBytes);
    audio_ring_fill(&ring, out.data(), kBlockBytes, 10.0);  // 512 frames at t = 10 s
    const struct {
        double now;
        uint32_t position;
    } cases[] = {
        {9.0, 0},   // a clock read before the fill: the count before it
        {10.0, 0},  // at the fill
        {10.0 + 100.0 / kRate, 100},
        {10.0 + 511.0 / kRate, 511},
        {11.0, 512},  // never past what the fill took
    };
    for (const auto& c : cases) EXPECT_EQ(audio_ring_position(&ring, c.now, kRate), c.position) << c.now;

    // A second fill before the first one's frames ran out (256 in): the position goes on from the
    // count before it, so what the first fill took counts whole.
    audio_ring_fill(&ring, out.data(), kBlockBytes, 10.25);
    EXPECT_EQ(audio_ring_position(&ring, 10.25, kRate), 512u);
    EXPECT_EQ(audio_ring_position(&ring, 10.25 + 256.0 / kRate, kRate), 768u);

    // Silence does not move it: the queue ran out after the third block.
    audio_ring_fill(&ring, out.data(), kBlockBytes, 10.5);
    audio_ring_fill(&ring, out.data(), kBlockBytes, 11.0);
    EXPECT_EQ(audio_ring_played(&ring), 3u * 512);
    EXPECT_EQ(audio_ring_position(&ring, 20.0, kRate), 3u * 512);
    EXPECT_EQ(audio_ring_fills(&ring), 4u);
}

}  // namespace
