#include "game/rewind.h"

#include <cstdlib>
#include <cstring>

#include "game/save_state.h"
#include "machine/apu_state.h"

namespace {

// The recorded state is the snapshot (a raw copy of the Machine's persisted block) followed by the
// adaptation's persisted block, read straight from the running game instead of copied first.
static_assert(sizeof(MachineSnapshot) == kSnapshotSize);
static_assert(sizeof(GamePersisted) == kPersistedSize);

// Equal stretches this short are stored inside a run: a new run's header costs about as much.
constexpr size_t kMergeGap = 2;

// What a load clears of the sound unit and a rewind puts back: the resampler's position and the
// samples not yet taken from the ring.
constexpr size_t kApuAt = offsetof(MachineSnapshot, apu);
constexpr size_t kResamplerAt = kApuAt + offsetof(ApuState, accumulated);
constexpr size_t kResamplerEnd = kApuAt + offsetof(ApuState, right_sum) + sizeof(double);
constexpr size_t kRingWriteAt = kApuAt + offsetof(ApuState, ring_write);

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint8_t* put_varint(uint8_t* out, size_t v) {
    while (v >= 0x80) {
        *out++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<uint8_t>(v);
    return out;
}

inline size_t get_varint(const uint8_t** in) {
    size_t v = 0;
    int shift = 0;
    uint8_t b;
    do {
        b = *(*in)++;
        v |= size_t{b & 0x7Fu} << shift;
        shift += 7;
    } while ((b & 0x80) && shift < 28);
    return v;
}

// Writes the runs in which `now` differs from `kept` (the kept bytes, the older ones) and then
// brings `kept` up to `now`. *cursor is the body offset the last run ended at; base the offset of
// this region in the body.
uint8_t* diff_region(uint8_t* out, const uint8_t* now, uint8_t* kept, size_t n, size_t base, size_t* cursor) {
    size_t i = 0;
    while (i < n) {
        // Equal 32-byte blocks go by four words at a time.
        while (i + 32 <= n &&
               ((load64(now + i) ^ load64(kept + i)) | (load64(now + i + 8) ^ load64(kept + i + 8)) |
                (load64(now + i + 16) ^ load64(kept + i + 16)) |
                (load64(now + i + 24) ^ load64(kept + i + 24))) == 0) {
            i += 32;
        }
        while (i + 8 <= n && load64(now + i) == load64(kept + i)) i += 8;
        while (i < n && now[i] == kept[i]) i++;
        if (i >= n) break;
        const size_t start = i;
        size_t last = i;
        for (i++; i < n && i - last <= kMergeGap; i++) {
            if (now[i] != kept[i]) last = i;
        }
        const size_t len = last + 1 - start;
        out = put_varint(out, base + start - *cursor);
        out = put_varint(out, len);
        std::memcpy(out, kept + start, len);
        std::memcpy(kept + start, now + start, len);
        out += len;
        *cursor = base + start + len;
        i = last + 1;
    }
    return out;
}

// The differences that take the running game's state back to rb->current; current becomes the
// running state. Returns their length.
size_t encode(RewindBuffer* rb, const GameContext* ctx, uint8_t* out) {
    size_t cursor = 0;
    uint8_t* const begin = out;
    out = diff_region(out, reinterpret_cast<const uint8_t*>(&ctx->machine.s), rb->current, kSnapshotSize, 0,
                      &cursor);
    out = diff_region(out, reinterpret_cast<const uint8_t*>(&ctx->persist), rb->current + kSnapshotSize,
                      kPersistedSize, kSnapshotSize, &cursor);
    return static_cast<size_t>(out - begin);
}

void apply(uint8_t* body, const uint8_t* delta, size_t size) {
    const uint8_t* p = delta;
    const uint8_t* const end = delta + size;
    size_t at = 0;
    while (p < end) {
        at += get_varint(&p);
        const size_t len = get_varint(&p);
        std::memcpy(body + at, p, len);
        p += len;
        at += len;
    }
}

RewindEntry& entry(RewindBuffer* rb, uint32_t i) { return rb->entries[(rb->first + i) % rb->entry_capacity]; }
const RewindEntry& entry(const RewindBuffer* rb, uint32_t i) {
    return rb->entries[(rb->first + i) % rb->entry_capacity];
}

void drop_oldest(RewindBuffer* rb) {
    rb->first = (rb->first + 1) % rb->entry_capacity;
    rb->count--;
}

// The oldest entry's differences lead to a state already dropped; those of the next one are the
// oldest still needed.
bool oldest_live_overlaps(const RewindBuffer* rb, size_t at, size_t n) {
    const RewindEntry& e = entry(rb, 1);
    const size_t size = e.size > 0 ? e.size : 1;
    return e.at < at + n && at < e.at + size;
}

// Room for one entry's differences at the head, dropping the oldest entries in the way.
size_t make_room(RewindBuffer* rb) {
    if (rb->count == rb->entry_capacity) drop_oldest(rb);
    size_t at = rb->ring_head;
    if (at + kRewindMaxDelta > rb->ring_size) {
        // The entries past the head, left from the last lap, are the oldest ones: they go first.
        while (rb->count >= 2 && entry(rb, 1).at >= at) drop_oldest(rb);
        at = 0;
    }
    while (rb->count >= 2 && oldest_live_overlaps(rb, at, kRewindMaxDelta)) drop_oldest(rb);
    return at;
}

void push_entry(RewindBuffer* rb, const GameContext* ctx, uint32_t tag, bool key, const uint8_t* buttons,
                int32_t frames) {
    RewindEntry e{};
    if (rb->count == 0) {
        std::memcpy(rb->current, &ctx->machine.s, kSnapshotSize);
        std::memcpy(rb->current + kSnapshotSize, &ctx->persist, kPersistedSize);
        e.at = static_cast<uint32_t>(rb->ring_head);
    } else {
        const size_t at = make_room(rb);
        e.at = static_cast<uint32_t>(at);
        e.size = static_cast<uint32_t>(encode(rb, ctx, rb->ring + at));
        rb->ring_head = at + e.size;
    }
    e.frame = rb->frame;
    e.game_tag = tag;
    e.key = key ? 1 : 0;
    e.frames = static_cast<uint8_t>(frames);
    for (int32_t i = 0; i < frames; i++) e.buttons[i] = buttons[i];
    entry(rb, rb->count) = e;
    rb->count++;
    rb->pending_count = 0;
}

// Loads rb->current into the game, with the sound unit's resampler and ring as the recording had them.
bool load_current(RewindBuffer* rb, GameContext* ctx) {
    uint8_t* s = rb->scratch;
    std::memcpy(s + kStateSignatureAt, "QVRX", 4);
    const uint32_t words[3] = {kStateVersion, state_layout_check(ctx->profile->edition),
                               fnv1a32(rb->current, kRewindBodySize)};
    for (int w = 0; w < 3; w++) {
        for (int b = 0; b < 4; b++) s[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    std::memcpy(s + kStateSnapshotAt, rb->current, kRewindBodySize);
    if (game_load_state(ctx, s, kStateSize) != 0) return false;
    uint8_t* live = reinterpret_cast<uint8_t*>(&ctx->machine.s);
    std::memcpy(live + kResamplerAt, rb->current + kResamplerAt, kResamplerEnd - kResamplerAt);
    std::memcpy(live + kRingWriteAt, rb->current + kRingWriteAt, sizeof(uint32_t));
    return true;
}

// The entry a rewind to frame `target` starts from: the newest at or before it, one earlier when it
// lies on an ordinary entry (so that one step is played and its picture made); -1 when none.
int64_t base_for(const RewindBuffer* rb, int64_t target) {
    if (rb->count == 0) return -1;
    int64_t i = static_cast<int64_t>(rb->count) - 1;
    while (i > 0 && entry(rb, static_cast<uint32_t>(i)).frame > target) i--;
    const RewindEntry& e = entry(rb, static_cast<uint32_t>(i));
    if (e.frame > target) return -1;
    if (e.frame == target && !e.key && i > 0) i--;
    return i;
}

}  // namespace

bool rewind_create(RewindBuffer* rb, const RewindConfig& config) {
    *rb = RewindBuffer{};
    if (config.step < 1 || config.step > kRewindMaxStep || config.horizon < 1) return false;
    rb->config = config;
    // Entries for the horizon and a few jumps besides.
    rb->entry_capacity = static_cast<uint32_t>(config.horizon / config.step + 2 + 64);
    const size_t fixed = kRewindBodySize + kStateSize + size_t{rb->entry_capacity} * sizeof(RewindEntry);
    if (config.total_bytes < fixed + 2 * kRewindMaxDelta) return false;
    rb->ring_size = config.total_bytes - fixed;
    rb->current = static_cast<uint8_t*>(std::calloc(1, kRewindBodySize));
    rb->scratch = static_cast<uint8_t*>(std::calloc(1, kStateSize));
    rb->entries = static_cast<RewindEntry*>(std::calloc(rb->entry_capacity, sizeof(RewindEntry)));
    rb->ring = static_cast<uint8_t*>(std::malloc(rb->ring_size));
    if (!rb->current || !rb->scratch || !rb->entries || !rb->ring) {
        rewind_destroy(rb);
        return false;
    }
    return true;
}

void rewind_destroy(RewindBuffer* rb) {
    std::free(rb->current);
    std::free(rb->scratch);
    std::free(rb->entries);
    std::free(rb->ring);
    *rb = RewindBuffer{};
}

void rewind_clear(RewindBuffer* rb) {
    rb->first = 0;
    rb->count = 0;
    rb->ring_head = 0;
    rb->frame = 0;
    rb->pending_count = 0;
}

void rewind_start(RewindBuffer* rb, const GameContext* ctx, uint32_t game_tag) {
    rewind_clear(rb);
    push_entry(rb, ctx, game_tag, false, nullptr, 0);
}

void rewind_record_after_frame(RewindBuffer* rb, const GameContext* ctx, uint8_t buttons) {
    if (rb->count == 0) {
        rb->frame++;
        push_entry(rb, ctx, 0, false, nullptr, 0);
        return;
    }
    rb->pending[rb->pending_count++] = buttons;
    rb->frame++;
    if (rb->pending_count >= rb->config.step) {
        push_entry(rb, ctx, entry(rb, rb->count - 1).game_tag, false, rb->pending, rb->pending_count);
    }
}

void rewind_record_jump(RewindBuffer* rb, const GameContext* ctx, uint32_t game_tag) {
    // The frames since the newest entry go with the jump's entry: a rewind into them plays them
    // from the entry before.
    uint8_t buttons[kRewindMaxStep];
    const int32_t n = rb->pending_count;
    std::memcpy(buttons, rb->pending, sizeof buttons);
    push_entry(rb, ctx, game_tag, rb->count > 0, buttons, n);
}

int64_t rewind_frames_available(const RewindBuffer* rb) {
    if (rb->count == 0) return 0;
    return rb->frame - entry(rb, 0).frame;
}

uint32_t rewind_game_at(const RewindBuffer* rb, int64_t frames) {
    if (rb->count == 0) return 0;
    const int64_t i = base_for(rb, rb->frame - frames);
    return entry(rb, static_cast<uint32_t>(i >= 0 ? i : rb->count - 1)).game_tag;
}

size_t rewind_bytes_used(const RewindBuffer* rb) {
    size_t n = 0;
    for (uint32_t i = 1; i < rb->count; i++) n += entry(rb, i).size;
    return n;
}

RewindResult rewind_back(RewindBuffer* rb, GameContext* ctx, uint32_t game_tag, int64_t frames) {
    if (frames < 1 || frames > rewind_frames_available(rb)) return kRewindTooFar;
    const int64_t target = rb->frame - frames;
    const int64_t base = base_for(rb, target);
    if (base < 0) return kRewindTooFar;
    const uint32_t b = static_cast<uint32_t>(base);
    if (entry(rb, b).game_tag != game_tag) return kRewindOtherGame;

    // The buttons of the frames from the base entry up to the target, from the entries after it and
    // the frames not yet recorded as one.
    uint8_t replay[4 * kRewindMaxStep];
    int32_t replay_count = 0;
    const int64_t from = entry(rb, b).frame;
    auto take = [&](int64_t first_frame, const uint8_t* buttons, int32_t n) {
        for (int32_t k = 0; k < n; k++) {
            const int64_t f = first_frame + k;
            if (f > from && f <= target && replay_count < static_cast<int32_t>(sizeof replay)) {
                replay[replay_count++] = buttons[k];
            }
        }
    };
    for (uint32_t j = b + 1; j < rb->count; j++) {
        const RewindEntry& e = entry(rb, j);
        take(e.frame - e.frames + 1, e.buttons, e.frames);
    }
    take(rb->frame - rb->pending_count + 1, rb->pending, rb->pending_count);

    while (rb->count > b + 1) {
        const RewindEntry& e = entry(rb, rb->count - 1);
        apply(rb->current, rb->ring + e.at, e.size);
        rb->ring_head = e.at;
        rb->count--;
    }
    rb->pending_count = 0;
    rb->frame = from;
    if (!load_current(rb, ctx)) return kRewindRefused;
    // Replayed frames are silent, their sound taken as the host takes a real frame's.
    for (int32_t k = 0; k < replay_count; k++) {
        ApuState& a = ctx->machine.s.apu;
        a.ring_read = a.ring_write;
        game_frame_step(ctx, replay[k]);
        a.ring_read = a.ring_write;
        rewind_record_after_frame(rb, ctx, replay[k]);
    }
    return kRewindDone;
}

RewindResult rewind_step_back(RewindBuffer* rb, GameContext* ctx, uint32_t game_tag) {
    int64_t n = rb->config.step;
    const int64_t available = rewind_frames_available(rb);
    if (n > available) n = available;
    return rewind_back(rb, ctx, game_tag, n);
}
