/*
 * Records a game as the buttons and settings of each frame, writes the recording as bytes, reads
 * it back and plays it. A Replay is a list of segments, each starting at power-on or from a saved
 * state and holding runs of equal frames. One of the two starting functions opens a segment,
 * replay_record_frame extends it and replay_truncate takes frames off the end after a rewind.
 * replay_encode and replay_decode are mirror images and must be changed together. For playback,
 * replay_play_begin checks the ROM and sets the starting point, then each replay_play_next call
 * gives the buttons for one frame.
 */
#include "game/replay.h"

#include <cstring>
#include <utility>

#include "game/context.h"
#include "game/save_state.h"
#include "game/sha1.h"

namespace {

// Stores the low 16 bits, low byte first, whatever the byte order of the host: 0x1234 becomes 34
// 12. Higher bits are dropped, which put32 relies on.
void put16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
}

uint32_t get16(const uint8_t* at) { return uint32_t{at[0]} | uint32_t{at[1]} << 8; }
// The shift binds before the OR, so the second pair of bytes becomes the high half: 78 56 34 12
// reads as 0x12345678.
uint32_t get32(const uint8_t* at) { return get16(at) | get16(at + 2) << 16; }

// Growing the vector may move its storage, so pointers taken from it earlier must not be used
// after this.
void append32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    out->insert(out->end(), b, b + 4);
}

// A record is one byte and a 16-bit count. With a count above zero the byte holds the buttons for
// that many frames; with a count of zero it holds new settings. The count must fit in 16 bits, so
// replay_encode splits long runs first.
void append_record(std::vector<uint8_t>* out, uint8_t first, uint32_t frames) {
    uint8_t b[kReplayRecordSize] = {first, 0, 0};
    put16(b + 1, frames);
    out->insert(out->end(), b, b + kReplayRecordSize);
}

// PackBits: literal stretches of up to 128 bytes, repeats of 2 to 128 bytes (3 or more are packed).
void pack_bits(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) run++;
        if (run >= 3) {
            // A repeat is stored as 257 minus its length, so 3 gives 254 and 128 gives 129. The
            // value 128 never arises, and unpack_bits refuses it.
            out->push_back(static_cast<uint8_t>(257 - run));
            out->push_back(in[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        // A literal stretch ends at 128 bytes or just before three equal bytes. At least one byte
        // is taken, because the run test above has ruled out three equal bytes at the start. A
        // pair stays inside the stretch, as packing it would save nothing.
        while (i < n && i - start < 128) {
            if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
            i++;
        }
        // The length is stored less one, 0 to 127. The bytes 1 2 2 3 3 3 become 2 1 2 2 for the
        // literal stretch and 254 3 for the repeat.
        out->push_back(static_cast<uint8_t>(i - start - 1));
        out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                    in.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// False when the packed bytes do not give exactly size bytes.
bool unpack_bits(const uint8_t* p, size_t packed, size_t size, std::vector<uint8_t>* out) {
    // The output is reserved in full before any input is read, so the caller has to bound size
    // first; replay_decode does so.
    out->clear();
    out->reserve(size);
    const uint8_t* const end = p + packed;
    while (p < end) {
        const uint8_t n = *p++;
        if (n < 128) {
            const size_t len = size_t{n} + 1;
            // Both the input left and the room in the output are tested before copying, so damaged
            // lengths neither read past the end nor grow the result beyond size.
            if (static_cast<size_t>(end - p) < len || out->size() + len > size) return false;
            out->insert(out->end(), p, p + len);
            p += len;
        } else if (n > 128) {
            const size_t len = 257u - n;
            if (p == end || out->size() + len > size) return false;
            out->insert(out->end(), len, *p++);
        } else {
            return false;
        }
    }
    // Input that ends early is refused too. No packed bytes and a size of zero are accepted, which
    // is the case of a cartridge without battery RAM.
    return out->size() == size;
}

// The recorded state of a running game, loaded back into it so that what was recorded and what
// runs on agree also in everything a state does not hold.
bool capture_state(GameContext* ctx, std::vector<uint8_t>* state) {
    // The size is fixed at kStateSize because the encoded replay stores no length for a state.
    state->resize(kStateSize);
    game_save_state(ctx, state->data());
    return game_load_state(ctx, state->data(), state->size()) == 0;
}

// Room for the runs of a long game, so that recording a frame seldom allocates.
constexpr size_t kRunsReserved = 4096;

// The pointer holds until the list of segments next changes.
ReplaySegment* last_segment(Replay* r) { return r->segments.empty() ? nullptr : &r->segments.back(); }

}  // namespace

// The switch has no default label, so a compiler can warn when a new check has no text; a value
// outside the list falls through to the last line.
const char* replay_check_text(ReplayCheck check) {
    switch (check) {
    case kReplayOk: return "ok";
    case kReplayNotAReplay: return "not a replay";
    case kReplayNewerVersion: return "written by a newer version of the program";
    case kReplayTruncated: return "damaged (cut short)";
    case kReplayBadChecksum: return "damaged (checksum)";
    case kReplayBadLayout: return "damaged (sizes or fields that do not fit together)";
    case kReplayFrameMismatch: return "damaged (the frame count does not match the recorded frames)";
    case kReplayOtherRom: return "recorded with another ROM";
    case kReplayBadState: return "its start state cannot be loaded";
    case kReplayWrongStart: return "it starts at power-on and the game has already run";
    }
    return "refused";
}

// Packs the five switches that a replay keeps into one byte. A new one needs a bit here, a call in
// replay_apply_settings and a place in kReplayKnownSettings, or decoding would refuse it.
uint8_t replay_settings_of(GameContext* ctx) {
    uint8_t s = 0;
    if (ctx->narrow_table) s |= kReplayNarrow;
    if (ctx->speed_boost) s |= kReplaySpeedBoost;
    if (ctx->run_ahead_enabled) s |= kReplayRunAhead;
    if (ctx->machine.palette_latch_on) s |= kReplayPaletteLatch;
    if (ctx->picture_hold) s |= kReplayPictureHold;
    return s;
}

void replay_apply_settings(GameContext* ctx, uint8_t settings) {
    const uint8_t now = replay_settings_of(ctx);
    // The exclusive OR leaves the bits that differ. With narrow and speed boost on now and only
    // speed boost wanted, just the narrow bit remains and one setter is called. Playback comes
    // through here on every frame, mostly with nothing to change.
    const uint8_t changed = now ^ settings;
    if (changed & kReplayNarrow) set_narrow_table(ctx, settings & kReplayNarrow);
    if (changed & kReplaySpeedBoost) set_speed_boost(ctx, settings & kReplaySpeedBoost);
    if (changed & kReplayRunAhead) set_run_ahead(ctx, settings & kReplayRunAhead);
    if (changed & kReplayPaletteLatch) set_palette_latch(ctx, settings & kReplayPaletteLatch);
    if (changed & kReplayPictureHold) set_picture_hold(ctx, settings & kReplayPictureHold);
}

// --- Recording ---

namespace {

// Clears the whole replay, segments included, so it has to run before a segment is added. The
// battery RAM is copied as it stands at this moment.
void record_identity(Replay* r, GameContext* ctx) {
    *r = Replay{};
    r->edition = ctx->profile->edition;
    sha1(ctx->machine.rom, ctx->machine.rom_size, r->rom_sha1);
    uint32_t size = 0;
    const uint8_t* ram = game_battery_ram(ctx, &size);
    if (size > 0) r->battery.assign(ram, ram + size);
}

}  // namespace

// Drops whatever the replay held. Call it before the first frame has run: replay_play_begin
// accepts such a recording only at frame number 0, with the battery RAM saved here.
void replay_record_power_on(Replay* r, GameContext* ctx) {
    record_identity(r, ctx);
    ReplaySegment seg{};
    seg.settings = replay_settings_of(ctx);
    seg.runs.reserve(kRunsReserved);
    r->segments.push_back(std::move(seg));
}

bool replay_record_from_state(Replay* r, GameContext* ctx) {
    ReplaySegment seg{};
    seg.from_state = 1;
    // Done before the replay is touched, so a failure leaves an existing recording as it was.
    if (!capture_state(ctx, &seg.state)) return false;
    // Read after the state has been loaded back, so these are the settings the game really goes on
    // with.
    seg.settings = replay_settings_of(ctx);
    seg.runs.reserve(kRunsReserved);
    // Only for a new recording. In a running one, after a load in mid-game, this would wipe the
    // earlier segments.
    if (r->segments.empty()) record_identity(r, ctx);
    r->segments.push_back(std::move(seg));
    return true;
}

// Call it once per frame. Frames that follow each other with the same buttons and settings share a
// run, so a second of holding one button costs a single entry. Without an open segment the frame
// is ignored.
void replay_record_frame(Replay* r, GameContext* ctx, uint8_t buttons) {
    ReplaySegment* seg = last_segment(r);
    if (!seg) return;
    const uint8_t settings = replay_settings_of(ctx);
    if (!seg->runs.empty()) {
        ReplayRun& last = seg->runs.back();
        if (last.buttons == buttons && last.settings == settings) {
            // The counts of the run, the segment and the replay move together here and in
            // replay_truncate; replay_decode refuses a file in which they disagree.
            last.frames++;
            seg->frames++;
            r->frames++;
            return;
        }
    }
    seg->runs.push_back(ReplayRun{buttons, settings, 1});
    seg->frames++;
    r->frames++;
}

// Takes up to k frames off the end and returns how many it took, fewer than k if the recording is
// shorter. With runs of 10 and 5 frames and k of 8, the last run goes entirely and the one before
// it keeps 7.
uint64_t replay_truncate(Replay* r, uint64_t k) {
    uint64_t taken = 0;
    while (taken < k && !r->segments.empty()) {
        ReplaySegment& seg = r->segments.back();
        while (taken < k && !seg.runs.empty()) {
            ReplayRun& run = seg.runs.back();
            const uint64_t n = run.frames < k - taken ? run.frames : k - taken;
            run.frames -= static_cast<uint32_t>(n);
            seg.frames -= n;
            r->frames -= n;
            taken += n;
            // Runs of zero frames must not remain, since replay_play_next counts on at least one
            // frame in each.
            if (run.frames == 0) seg.runs.pop_back();
        }
        // Stops when the segment still has frames. The first segment is kept even when empty, so
        // recording can go on from its start.
        if (!seg.runs.empty() || r->segments.size() == 1) break;
        r->segments.pop_back();
    }
    // The rewound-to state lies before a load whose segment is left empty.
    while (r->segments.size() > 1 && r->segments.back().frames == 0) r->segments.pop_back();
    return taken;
}

// Lays out the header, the packed battery RAM, the segments and a checksum, in that order. Sizes
// known only later are patched into the header once the parts are written.
std::vector<uint8_t> replay_encode(const Replay* r) {
    std::vector<uint8_t> out(kReplayHeaderSize, 0);
    // Good only until the vector grows in pack_bits; later patches fetch the address again.
    uint8_t* h = out.data();
    std::memcpy(h + kReplayMagicAt, kReplayMagic, 4);
    put32(h + kReplayVersionAt, kReplayVersion);
    put32(h + kReplayHeaderSizeAt, kReplayHeaderSize);
    put32(h + kReplayEditionAt, static_cast<uint32_t>(r->edition));
    std::memcpy(h + kReplayRomSha1At, r->rom_sha1, 20);
    put32(h + kReplaySettingsAt, r->segments.empty() ? 0 : r->segments.front().settings);
    put32(h + kReplayFramesAt, static_cast<uint32_t>(r->frames));
    put32(h + kReplaySegmentsAt, static_cast<uint32_t>(r->segments.size()));
    put32(h + kReplayBatteryAt, static_cast<uint32_t>(r->battery.size()));
    pack_bits(r->battery, &out);
    put32(out.data() + kReplayBatteryPackedAt, static_cast<uint32_t>(out.size() - kReplayHeaderSize));
    std::vector<uint8_t> records;
    for (const ReplaySegment& seg : r->segments) {
        records.clear();
        // Starts from the segment's own settings, so a settings record is written only where a run
        // departs from the ones before it.
        uint8_t settings = seg.settings;
        uint64_t frames = 0;
        for (const ReplayRun& run : seg.runs) {
            if (run.settings != settings) {
                append_record(&records, run.settings, 0);
                settings = run.settings;
            }
            // A run longer than a record can count is split: one frame over the limit gives a full
            // record and a record of 1. replay_decode joins them again.
            for (uint32_t left = run.frames; left > 0;) {
                const uint32_t n = left < kReplayMaxRunFrames ? left : kReplayMaxRunFrames;
                append_record(&records, run.buttons, n);
                left -= n;
            }
            frames += run.frames;
        }
        append32(&out, seg.from_state ? 1 : 0);
        append32(&out, seg.settings);
        append32(&out, static_cast<uint32_t>(frames));
        append32(&out, static_cast<uint32_t>(records.size()));
        // The state goes between the segment header and its records, without a length; the decoder
        // takes exactly kStateSize bytes.
        if (seg.from_state) out.insert(out.end(), seg.state.begin(), seg.state.end());
        out.insert(out.end(), records.begin(), records.end());
    }
    put32(out.data() + kReplayBodyAt, static_cast<uint32_t>(out.size() - kReplayHeaderSize));
    // Has to come last, as it covers every byte before it, including the patched sizes. The body
    // size was taken before this, so it leaves the checksum out.
    append32(&out, fnv1a32(out.data(), out.size()));
    return out;
}

// --- Playing back ---

namespace {

// Empties the result, so a caller never sees a half-read replay.
ReplayCheck refuse(Replay* out, ReplayCheck why) {
    *out = Replay{};
    return why;
}

}  // namespace

// Checks from the outside in: kind of file, version, total length, checksum, then each field
// before it is used. On any refusal out is left empty.
ReplayCheck replay_decode(const uint8_t* bytes, size_t length, Replay* out) {
    *out = Replay{};
    if (!bytes || length < 8 || std::memcmp(bytes + kReplayMagicAt, kReplayMagic, 4) != 0) {
        return kReplayNotAReplay;
    }
    // Tested before the header's length and layout, because another version may arrange these
    // differently.
    if (get32(bytes + kReplayVersionAt) > kReplayVersion) return kReplayNewerVersion;
    if (get32(bytes + kReplayVersionAt) != kReplayVersion) return kReplayBadLayout;
    if (length < kReplayHeaderSize) return kReplayTruncated;
    const uint8_t* h = bytes;
    if (get32(h + kReplayHeaderSizeAt) != kReplayHeaderSize) return kReplayBadLayout;
    const uint64_t body = get32(h + kReplayBodyAt);
    // Summed in 64 bits, so a body size close to the 32-bit limit cannot wrap round to a small
    // total.
    const uint64_t total = kReplayHeaderSize + body + kReplayChecksumSize;
    if (length < total) return kReplayTruncated;
    if (length > total) return kReplayBadLayout;
    if (get32(bytes + total - kReplayChecksumSize) != fnv1a32(bytes, total - kReplayChecksumSize)) {
        return kReplayBadChecksum;
    }

    // From here the bytes are as written; what does not fit is a fault of the writer or a forgery.
    const int32_t edition = static_cast<int32_t>(get32(h + kReplayEditionAt));
    const uint32_t segments = get32(h + kReplaySegmentsAt);
    const uint32_t battery = get32(h + kReplayBatteryAt);
    const uint32_t packed = get32(h + kReplayBatteryPackedAt);
    // The limit of 0x8000 bytes, 32 KiB, also bounds the memory unpack_bits reserves.
    if ((edition != 0 && edition != 1) || segments == 0 || battery > 0x8000u ||
        (get32(h + kReplaySettingsAt) & ~uint32_t{kReplayKnownSettings}) != 0) {
        return kReplayBadLayout;
    }
    const uint8_t* p = bytes + kReplayHeaderSize;
    const uint8_t* const end = bytes + total - kReplayChecksumSize;
    if (static_cast<size_t>(end - p) < packed || !unpack_bits(p, packed, battery, &out->battery)) {
        return refuse(out, kReplayBadLayout);
    }
    out->edition = edition;
    std::memcpy(out->rom_sha1, h + kReplayRomSha1At, 20);
    p += packed;
    uint64_t frames_total = 0;
    for (uint32_t s = 0; s < segments; s++) {
        // A segment count that is too large ends here at the first header that does not fit, so
        // the count itself needs no upper limit.
        if (static_cast<size_t>(end - p) < kReplaySegmentHeaderSize) return refuse(out, kReplayBadLayout);
        const uint32_t start = get32(p + kReplaySegStartAt);
        const uint32_t settings = get32(p + kReplaySegSettingsAt);
        const uint32_t frames = get32(p + kReplaySegFramesAt);
        const uint32_t record_bytes = get32(p + kReplaySegRecordBytesAt);
        p += kReplaySegmentHeaderSize;
        // Only the first segment may start at power-on; the later ones start from a loaded state.
        if (start > 1 || (start == 0 && s > 0) || (settings & ~uint32_t{kReplayKnownSettings}) != 0 ||
            record_bytes % kReplayRecordSize != 0) {
            return refuse(out, kReplayBadLayout);
        }
        ReplaySegment seg{};
        seg.from_state = static_cast<uint8_t>(start);
        seg.settings = static_cast<uint8_t>(settings);
        if (start == 1) {
            if (static_cast<size_t>(end - p) < kStateSize) return refuse(out, kReplayBadLayout);
            seg.state.assign(p, p + kStateSize);
            p += kStateSize;
        }
        if (static_cast<size_t>(end - p) < record_bytes) return refuse(out, kReplayBadLayout);
        uint8_t current = seg.settings;
        for (const uint8_t* q = p; q < p + record_bytes; q += kReplayRecordSize) {
            const uint32_t n = get16(q + 1);
            if (n == 0) {
                if ((q[0] & ~kReplayKnownSettings) != 0) return refuse(out, kReplayBadLayout);
                current = q[0];
                continue;
            }
            // Joins records that the encoder split, unless the sum would overflow the 32-bit
            // count; then a second run is begun.
            if (!seg.runs.empty() && seg.runs.back().buttons == q[0] && seg.runs.back().settings == current &&
                seg.runs.back().frames <= UINT32_MAX - n) {
                seg.runs.back().frames += n;
            } else {
                seg.runs.push_back(ReplayRun{q[0], current, n});
            }
            seg.frames += n;
        }
        p += record_bytes;
        if (seg.frames != frames) return refuse(out, kReplayFrameMismatch);
        frames_total += seg.frames;
        out->segments.push_back(std::move(seg));
    }
    // Bytes left over after the last segment mean that the counts and the contents disagree.
    if (p != end) return refuse(out, kReplayBadLayout);
    if (frames_total != get32(h + kReplayFramesAt)) return refuse(out, kReplayFrameMismatch);
    out->frames = frames_total;
    return kReplayOk;
}

ReplayCheck replay_check_rom(const Replay* r, const uint8_t* image, size_t size) {
    uint8_t digest[20];
    sha1(image, size, digest);
    return std::memcmp(digest, r->rom_sha1, 20) == 0 ? kReplayOk : kReplayOtherRom;
}

namespace {

// The start of the current segment: its state loaded and its settings given.
bool start_segment(ReplayPlayer* p, GameContext* ctx) {
    const ReplaySegment& seg = p->replay->segments[p->segment];
    if (seg.from_state && game_load_state(ctx, seg.state.data(), seg.state.size()) != 0) return false;
    replay_apply_settings(ctx, seg.settings);
    p->segment_due = false;
    return true;
}

}  // namespace

// The checks come before any change to the game, and the player becomes active only at the very
// end. It keeps a pointer to the replay, which must outlive the playback and stay unchanged. The
// first segment is started here, so a state that fails to load can be reported as such.
ReplayCheck replay_play_begin(ReplayPlayer* p, const Replay* r, GameContext* ctx) {
    *p = ReplayPlayer{};
    if (r->segments.empty()) return kReplayBadLayout;
    if (replay_check_rom(r, ctx->machine.rom, ctx->machine.rom_size) != kReplayOk) return kReplayOtherRom;
    uint32_t ram_size = 0;
    game_battery_ram(ctx, &ram_size);
    // The saved battery RAM has to fill this cartridge's RAM exactly.
    if (r->battery.size() != ram_size) return kReplayOtherRom;
    const ReplaySegment& first = r->segments.front();
    if (!first.from_state && ctx->persist.frame_number != 0) return kReplayWrongStart;
    // A state holds the cartridge RAM as it was; a refused one leaves the game as it was.
    if (first.from_state) {
        if (game_load_state(ctx, first.state.data(), first.state.size()) != 0) return kReplayBadState;
    } else {
        game_load_battery_ram(ctx, r->battery.data(), r->battery.size());
    }
    // Set after the load, as in start_segment, so the recorded settings prevail over what was in
    // force before.
    replay_apply_settings(ctx, first.settings);
    p->replay = r;
    p->active = true;
    return kReplayOk;
}

// The caller runs one frame with the returned buttons after each call that gives true. False means
// the end or a state that would not load; the player is then inactive and buttons is left
// untouched.
bool replay_play_next(ReplayPlayer* p, GameContext* ctx, uint8_t* buttons) {
    if (!p->active) return false;
    const Replay* r = p->replay;
    for (;;) {
        if (p->segment >= r->segments.size()) {
            p->active = false;
            return false;
        }
        const ReplaySegment& seg = r->segments[p->segment];
        // The next state is loaded only when its first frame is asked for, so the game stays at
        // the end of the previous segment until then.
        if (p->segment_due && !start_segment(p, ctx)) {
            p->active = false;
            return false;
        }
        if (p->run < seg.runs.size()) {
            const ReplayRun& run = seg.runs[p->run];
            replay_apply_settings(ctx, run.settings);
            *buttons = run.buttons;
            // With a run of 3 frames, in_run goes 1, 2, 3, and the third call moves on to the next
            // run.
            if (++p->in_run == run.frames) {
                p->run++;
                p->in_run = 0;
            }
            p->played++;
            return true;
        }
        // The loop then tries the next segment at once, so one without runs is passed over without
        // using up a frame.
        p->segment++;
        p->run = 0;
        p->in_run = 0;
        p->segment_due = true;
    }
}

// Leaves the game and its settings as they are; further replay_play_next calls return false.
void replay_play_stop(ReplayPlayer* p) { p->active = false; }
