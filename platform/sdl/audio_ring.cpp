/*
 * Passes prepared sound blocks to an output buffer through a circular queue of block numbers. The
 * done mark doubles as permission to queue: preparing sets it, queueing clears it, and playing to
 * the end or dropping sets it again, so a block can go round repeatedly. A fill that plays
 * something also records its starting count, size and time, from which the position between fills
 * is worked out.
 */
#include "platform/sdl/audio_ring.h"

#include <cstring>

namespace {

bool valid_block(int block) { return block >= 0 && block < kRingBlocks; }

}  // namespace

void audio_ring_init(AudioRing* r) {
    for (int i = 0; i < kRingBlocks; i++) {
        r->data[i] = nullptr;
        r->bytes[i] = 0;
        r->done[i].store(false);
        r->queue[i] = 0;
    }
    r->head = 0;
    r->count = 0;
    r->offset = 0;
    r->played_frames.store(0);
    r->fills.store(0);
    r->fill_base = 0;
    r->fill_frames = 0;
    r->fill_time = 0;
}

bool audio_ring_prepare(AudioRing* r, int block, uint8_t* data, uint32_t bytes) {
    if (!valid_block(block) || !data || bytes == 0 || bytes % kRingFrameBytes != 0) return false;
    r->data[block] = data;
    r->bytes[block] = bytes;
    r->done[block].store(true, std::memory_order_release);
    return true;
}

// The block must have left the queue by now: its entry there is not removed, and a fill would
// still read through it.
void audio_ring_unprepare(AudioRing* r, int block) {
    if (!valid_block(block)) return;
    r->data[block] = nullptr;
    r->bytes[block] = 0;
    r->done[block].store(false, std::memory_order_release);
}

bool audio_ring_block_done(const AudioRing* r, int block) {
    return valid_block(block) && r->done[block].load(std::memory_order_acquire);
}

bool audio_ring_queue(AudioRing* r, int block) {
    if (!valid_block(block) || !r->data[block] || !r->done[block].load(std::memory_order_acquire)) {
        return false;
    }
    if (r->count >= kRingBlocks) return false;  // cannot happen while each block is queued at most once
    r->done[block].store(false, std::memory_order_release);
    // The free slot lies count places past head and wraps: head 10 with 3 queued gives 13 % 12,
    // slot 1.
    r->queue[(r->head + r->count) % kRingBlocks] = block;
    r->count++;
    return true;
}

void audio_ring_fill(AudioRing* r, uint8_t* out, uint32_t length, double now) {
    uint32_t filled = 0;
    uint32_t frames = 0;
    while (filled < length && r->count > 0) {
        const int block = r->queue[r->head];
        const uint32_t left = r->bytes[block] - r->offset;
        // A block larger than the room left is split: with 1000 bytes left and room for 600, the
        // next fill starts with the other 400.
        const uint32_t n = left < length - filled ? left : length - filled;
        std::memcpy(out + filled, r->data[block] + r->offset, n);
        filled += n;
        frames += n / kRingFrameBytes;
        r->offset += n;
        if (r->offset == r->bytes[block]) {
            r->offset = 0;
            r->head = (r->head + 1) % kRingBlocks;
            r->count--;
            r->done[block].store(true, std::memory_order_release);
        }
    }
    // An empty queue plays silence, which does not move the position, like a starved wave device.
    if (filled < length) std::memset(out + filled, 0, length - filled);
    // Muting comes after the copy, so blocks still finish and the position still advances.
    if (r->mute.load(std::memory_order_relaxed)) std::memset(out, 0, length);
    if (frames > 0) {
        r->fill_base = r->played_frames.load(std::memory_order_relaxed);
        r->fill_frames = frames;
        r->fill_time = now;
    }
    r->played_frames.fetch_add(frames, std::memory_order_release);
    r->fills.fetch_add(1, std::memory_order_release);
}

void audio_ring_drop(AudioRing* r) {
    while (r->count > 0) {
        r->done[r->queue[r->head]].store(true, std::memory_order_release);
        r->head = (r->head + 1) % kRingBlocks;
        r->count--;
    }
    r->head = 0;
    // Otherwise the next block queued would start partway in.
    r->offset = 0;
}

uint32_t audio_ring_played(const AudioRing* r) { return r->played_frames.load(std::memory_order_acquire); }

uint32_t audio_ring_fills(const AudioRing* r) { return r->fills.load(std::memory_order_acquire); }

uint32_t audio_ring_position(const AudioRing* r, double now, double rate) {
    const double elapsed = now - r->fill_time;
    uint32_t part = 0;
    if (elapsed > 0) {
        const double n = elapsed * rate;
        // With base 1000, 512 frames and rate 48000, 5 ms gives about 1240; after some 10.7 ms the
        // cap holds it at 1512.
        part = n >= r->fill_frames ? r->fill_frames : static_cast<uint32_t>(n);
    }
    return r->fill_base + part;
}
