// The blocks of the wave output as the SDL audio callback plays them: blocks queue in write order,
// the callback copies them out and marks each done once its last byte went to the device, and counts
// the frames it played. The callback runs on SDL's audio thread: the queue itself is changed only under
// the device's lock, the done marks, the count and the mute flag are atomic so that the main thread
// reads them without it.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kRingBlocks = 12;
constexpr uint32_t kRingFrameBytes = 4;  // two 16-bit samples

struct AudioRing {
    uint8_t* data[kRingBlocks];
    uint32_t bytes[kRingBlocks];
    std::atomic<bool> done[kRingBlocks];
    int32_t queue[kRingBlocks];  // block numbers in write order
    int32_t head;
    int32_t count;
    uint32_t offset;                      // bytes of the first queued block already played
    std::atomic<uint32_t> played_frames;  // wraps at 2^32
    std::atomic<uint32_t> fills;          // callbacks run since init
    // The last fill that played something, under the device's lock: played count before it, frames
    // it took, and when (seconds).
    uint32_t fill_base;
    uint32_t fill_frames;
    double fill_time;
    std::atomic<bool> mute;
};

// Empties the queue and forgets every block (the played and fill counts start again at 0); the mute flag
// stays, since it may be set before the device opens.
void audio_ring_init(AudioRing* r);
// Attaches a block to its buffer and marks it done; false for a bad block number or buffer.
bool audio_ring_prepare(AudioRing* r, int block, uint8_t* data, uint32_t bytes);
void audio_ring_unprepare(AudioRing* r, int block);
bool audio_ring_block_done(const AudioRing* r, int block);
// Clears the block's done mark and queues it behind the others; false (mark as it was) for a block that
// is not prepared or still queued.
bool audio_ring_queue(AudioRing* r, int block);
// The callback's work at time now (seconds): fills out with queued sound, silence where none is
// queued.
void audio_ring_fill(AudioRing* r, uint8_t* out, uint32_t length, double now);
// Drops every queued block, marking each done.
void audio_ring_drop(AudioRing* r);
uint32_t audio_ring_played(const AudioRing* r);
uint32_t audio_ring_fills(const AudioRing* r);
// The played count as a position that moves at the given rate between fills: the frames of the last
// fill count as played by the time they take to play, never more than that fill took.
uint32_t audio_ring_position(const AudioRing* r, double now, double rate);
