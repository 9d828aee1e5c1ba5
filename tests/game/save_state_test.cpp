// Save states: the header and checksum, the round trip, what a load resets and keeps, every refusal
// (each leaving the running game untouched) and a fuzz run over damaged files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/save_state.h"
#include "game/whole_table.h"
#include "machine/apu.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"

namespace {

// A square tone on channel 1, a counter in work RAM and a VRAM byte that change every pass.
const char* const kToneMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF26), a
        ld a, 0x77
        ld (0xFF24), a
        ld a, 0xFF
        ld (0xFF25), a
        ld a, 0x80
        ld (0xFF11), a
        ld a, 0xF0
        ld (0xFF12), a
        ld a, 0x40
        ld (0xFF13), a
        ld a, 0x87
        ld (0xFF14), a
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        ld hl, 0xC200
        inc (hl)
        ld a, (hl)
        ld (0x9801), a
        jr main_loop
)";

// Offsets here count from the start of MachineSnapshot, not from the start of a state file. They
// fit the arrays from rig_state; an index into a saved file needs kStateSnapshotAt on top, which
// SNAP_AT adds.
constexpr size_t kApuAt = offsetof(MachineSnapshot, apu);
// The resampler's running sums, the high-pass capacitors and the sample ring: the output side,
// which a load restarts.
constexpr size_t kOutputFirst = kApuAt + offsetof(ApuState, accumulated);
// The range runs to the end of ApuState, so a field placed after accumulated drops out of the
// comparison in the round-trip test, while one placed before it must match byte for byte.
constexpr size_t kOutputEnd = kApuAt + sizeof(ApuState);

// The byte between a route's line count and its destination row: padding that the layouts leave
// as their stack happened to hold it.
bool route_padding(size_t i) {
    // Within a route the destination row starts at byte 4, so the gap is byte 3 of each entry. The
    // test i >= first has to come before the subtraction, because both values are unsigned and a
    // smaller i would wrap around.
    const size_t first = offsetof(MachineSnapshot, routes);
    return i >= first && i < first + sizeof(MachineSnapshot::routes) && (i - first) % sizeof(LineRoute) == 3;
}

// Everything of a running game a load may change, except the scratch buffer call_snapshot.
struct ContextImage {
    // The raw bytes of GameContext itself, with the machine and the persisted block in it.
    std::vector<uint8_t> record;
    // Four blocks end to end: the hook, live and setup snapshots, then the published picture. The
    // difference overload that takes a live game walks them in this same order, so a change here
    // has to be made there as well.
    std::vector<uint8_t> buffers;
};

// Copies the record byte by byte, pointers and padding included. The image is therefore meant for
// comparing one context with itself at two moments; two separate contexts can differ in pointer
// values alone.
ContextImage capture(const GameContext* ctx) {
    ContextImage image;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ctx);
    image.record.assign(p, p + sizeof(GameContext));
    for (const uint8_t* b : {ctx->hook_snapshot, ctx->live_snapshot, ctx->setup_snapshot}) {
        image.buffers.insert(image.buffers.end(), b, b + kSnapshotSize);
    }
    const uint8_t* picture = reinterpret_cast<const uint8_t*>(ctx->published_picture);
    image.buffers.insert(image.buffers.end(), picture, picture + kPublishedPictureBytes);
    return image;
}

// Empty when equal, else where the first difference lies.
std::string difference(const ContextImage& a, const ContextImage& b) {
    // The sizes of a are used to index b as well, which holds because capture gives both images
    // the same lengths.
    for (size_t i = 0; i < a.record.size(); i++) {
        if (a.record[i] != b.record[i]) return "context byte " + std::to_string(i);
    }
    for (size_t i = 0; i < a.buffers.size(); i++) {
        if (a.buffers[i] != b.buffers[i]) return "buffer byte " + std::to_string(i);
    }
    return "";
}

// The same against the live game, copying nothing unless something differs.
std::string difference(const ContextImage& a, const GameContext* ctx) {
    // Comparing in place avoids a full copy for each check, which counts in the loops below that
    // run over many states.
    bool same = std::memcmp(a.record.data(), ctx, sizeof(GameContext)) == 0;
    size_t at = 0;
    for (const uint8_t* b : {ctx->hook_snapshot, ctx->live_snapshot, ctx->setup_snapshot}) {
        same = same && std::memcmp(a.buffers.data() + at, b, kSnapshotSize) == 0;
        // Advances even after a mismatch, so that after three rounds it stands at 3 *
        // kSnapshotSize, where capture put the picture.
        at += kSnapshotSize;
    }
    same = same && std::memcmp(a.buffers.data() + at, ctx->published_picture, kPublishedPictureBytes) == 0;
    // The slow path captures the game after all and hands over to the other overload, which names
    // the first byte that differs.
    return same ? "" : difference(a, capture(ctx));
}

// The buffer must hold kStateSize bytes before the call, as game_save_state gets a bare pointer
// and no length.
std::vector<uint8_t> save(const GameContext* ctx) {
    std::vector<uint8_t> state(kStateSize);
    game_save_state(ctx, state.data());
    return state;
}

// Has to run after the last change to the checked bytes. The sum covers everything behind the
// 16-byte header, so damage to the signature, version or layout check does not alter it. The state
// must have its full kStateSize, because that length is read whatever the vector's size is.
void fix_checksum(std::vector<uint8_t>& state) {
    const uint32_t sum = fnv1a32(state.data() + kStateSnapshotAt, kStateSize - kStateSnapshotAt);
    std::memcpy(state.data() + kStateChecksumAt, &sum, 4);
}

// Callers spell out T because it decides how many bytes are overwritten: poke<int32_t> with 2
// writes four bytes, poke<uint16_t> with 0x200 writes two. The copy through memcpy also works at
// offsets that are not aligned for T.
template <typename T>
void poke(std::vector<uint8_t>& state, size_t at, T v) {
    std::memcpy(state.data() + at, &v, sizeof v);
}

// T cannot be deduced from the arguments, so it must name the field's real type; a wider one would
// read into the neighbouring field.
template <typename T>
T peek(const std::vector<uint8_t>& state, size_t at) {
    T v;
    std::memcpy(&v, state.data() + at, sizeof v);
    return v;
}

// These are macros because offsetof needs the member's name itself. Both give offsets into the
// whole file, snapshot fields counted from byte 16 and block fields from byte 165240. For a field
// nested in a member, such as sound_time in apu, a second offsetof is added.
#define SNAP_AT(name) (kStateSnapshotAt + offsetof(MachineSnapshot, name))
#define BLOCK_AT(name) (kStatePersistedAt + offsetof(GamePersisted, name))

// Starts each test with rig open as edition 1 and leaves other closed until a test opens it.
// TearDown closes both, so rig_close also runs on a rig that was not opened. Rigs that a test
// declares locally are its own to close.
class StateRig : public ::testing::Test {
protected:
    // A failed ASSERT in open returns from open alone. Called from SetUp it still keeps the test
    // body from running, as GoogleTest skips the body after a fatal failure there; called from a
    // test body it does not stop the test.
    void SetUp() override { open(&rig, 1); }
    void TearDown() override {
        rig_close(&rig);
        rig_close(&other);
    }

    void open(GameRig* r, int edition) {
        ASSERT_TRUE(rig_open(r, kToneMain, edition)) << r->error;
        // Three frames let the program get through its register setup into main_loop, so a state
        // saved afterwards holds a running game.
        for (int i = 0; i < 3; i++) game_frame_step(r->ctx, 0);
    }
    // The addresses come from the context's own profile, so the helper does not depend on the
    // edition.
    void play_stage(GameContext* c, uint8_t stage, bool active) {
        game_byte(c, c->profile->mode_addr) = 4;
        game_byte(c, c->profile->stage_addr) = stage;
        whole_table_reset(c, active);
    }
    void frames(GameContext* c, int n) {
        // The buttons depend on i alone and start again at 0 with each call: 0, 1, 0, 1 and so on,
        // with bit 4 joining in from frame 16. Two calls with the same n thus feed the same input,
        // which the round-trip test needs to compare its two runs of six frames.
        for (int i = 0; i < n; i++) game_frame_step(c, static_cast<uint8_t>(i & 0x11));
    }

    GameRig rig;
    GameRig other;
};

TEST(Fnv1a32, KnownVectors) {
    const std::string inputs[] = {"", "a", "foobar"};
    const uint32_t expected[] = {0x811C9DC5u, 0xE40C292Cu, 0xBF9CF968u};
    for (int i = 0; i < 3; i++) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(inputs[i].data());
        EXPECT_EQ(fnv1a32(bytes, inputs[i].size()), expected[i]) << inputs[i];
    }
    // Hashing in two pieces continues from the first piece's value.
    const auto* foobar = reinterpret_cast<const uint8_t*>("foobar");
    EXPECT_EQ(fnv1a32(foobar + 3, 3, fnv1a32(foobar, 3)), 0xBF9CF968u);
}

TEST_F(StateRig, HeaderBlocksAndChecksumOfBothEditions) {
    open(&other, 0);
    // This size and the offsets 16 and 165240 below are written as plain numbers on purpose of the
    // check: a shifted field or changed struct size moves the constants along with the code, but
    // not these literals, and so shows up here.
    EXPECT_EQ(game_state_size(), 166376u);
    // Four signature bytes, the version 6 as a little-endian word, then the layout check, which is
    // the one part that differs between the editions. The checksum in bytes 12 to 15 depends on
    // the contents and is compared separately.
    const uint8_t us_head[12] = {'Q', 'V', 'R', 'X', 6, 0, 0, 0, 0x37, 0x5F, 0xAC, 0x42};
    const uint8_t mod_head[12] = {'Q', 'V', 'R', 'X', 6, 0, 0, 0, 0x8E, 0x26, 0x9B, 0xDC};
    for (GameRig* r : {&other, &rig}) {
        GameContext* c = r->ctx;
        const ContextImage before = capture(c);
        const std::vector<uint8_t> state = save(c);
        EXPECT_EQ(difference(before, c), "") << "saving changed the game";

        const uint8_t* head = c->profile->edition == 0 ? us_head : mod_head;
        EXPECT_EQ(std::memcmp(state.data(), head, 12), 0) << "edition " << c->profile->edition;
        EXPECT_EQ(peek<uint32_t>(state, kStateChecksumAt), fnv1a32(state.data() + 16, kStateSize - 16));
        EXPECT_EQ(std::memcmp(state.data() + 16, &c->machine.s, kSnapshotSize), 0);
        EXPECT_EQ(std::memcmp(state.data() + 165240, &c->persist, kPersistedSize), 0);
        EXPECT_EQ(std::memcmp(state.data() + 165240, "4KZG", 4), 0);
    }
}

TEST_F(StateRig, RoundTripRestoresTheGameAndItRunsOnAlike) {
    GameContext* c = rig.ctx;
    play_stage(c, 3, true);
    push_set(c, 1);
    frames(c, 4);
    // The value has to stay at or below the frame number, since the loader refuses a refresh that
    // lies after it.
    c->persist.half_refreshed[1] = 2;
    const std::vector<uint8_t> state = save(c);
    std::vector<uint8_t> saved_snapshot(state.begin() + 16, state.begin() + 16 + kSnapshotSize);
    GamePersisted saved_block;
    std::memcpy(&saved_block, &c->persist, sizeof saved_block);

    // The reference for running on is taken six frames after the save, before the game moves a
    // further nine. The load then goes back 15 frames, and six new frames must arrive at this
    // reference.
    frames(c, 6);
    const std::vector<uint8_t> later = rig_state(&rig);
    GamePersisted later_block;
    std::memcpy(&later_block, &c->persist, sizeof later_block);

    frames(c, 9);
    // Without this the comparison after the load would prove nothing: a game that stood still
    // would match the saved snapshot even if the load did no work.
    ASSERT_NE(std::memcmp(&c->machine.s, saved_snapshot.data(), kSnapshotSize), 0) << "the game must move on";
    ASSERT_EQ(game_load_state(c, state.data(), state.size()), 0);

    // The whole snapshot as saved, with the sample ring emptied and the resampler restarted.
    ApuState& a = reinterpret_cast<MachineSnapshot*>(saved_snapshot.data())->apu;
    // The reference a points into saved_snapshot, so these lines turn the saved bytes into what is
    // expected after a load. They must come before the comparison loop.
    a.ring_write = a.ring_read;
    a.accumulated = a.left_sum = a.right_sum = 0.0;
    const std::vector<uint8_t> loaded = rig_state(&rig);
    for (size_t i = 0; i < kSnapshotSize; i++) {
        if (route_padding(i)) continue;
        ASSERT_EQ(loaded[i], saved_snapshot[i]) << "snapshot byte " << i;
    }
    EXPECT_EQ(std::memcmp(&c->persist, &saved_block, sizeof saved_block), 0);

    // Run on from the loaded state: the same game as after the save, apart from the output side.
    frames(c, 6);
    // The output side is left out this time because the load restarted the resampler, while the
    // first run went on with its old sums and ring. The sound unit's fields before accumulated
    // still have to match.
    const std::vector<uint8_t> again = rig_state(&rig);
    for (size_t i = 0; i < kSnapshotSize; i++) {
        if ((i >= kOutputFirst && i < kOutputEnd) || route_padding(i)) continue;
        ASSERT_EQ(again[i], later[i]) << "snapshot byte " << i << " after running on";
    }
    EXPECT_EQ(std::memcmp(&c->persist, &later_block, sizeof later_block), 0);
}

TEST_F(StateRig, LoadResetsTheTransientFieldsAndKeepsTheRunningSettings) {
    GameContext* c = rig.ctx;
    play_stage(c, 2, true);
    frames(c, 2);
    const std::vector<uint8_t> state = save(c);

    // Moves the running game away from the saved one, and the lines below give the fields values
    // other than those a load should leave. A field the load forgot then keeps its odd value and
    // fails its check.
    play_stage(c, 5, false);
    frames(c, 2);
    Machine* m = &c->machine;
    set_audio_rate(c, 44100.0);
    set_narrow_table(c, true);
    m->lcd_hidden = 1;
    m->hook_skip_once = 0x1234;
    c->watch_seen_half = 1;
    c->sprite_stage = 3;
    c->publish_skip = 1;
    c->hold_counter = 7;
    c->wait_sp = 0xDFE0;
    c->effect_stamps[9] = 77;
    c->replay_queue[0] = 0x0142;
    c->replay_count = 1;
    c->published_count = 12;
    m->synthetic_ly = 99;
    m->synthetic_phase = 2;
    // A copy by value, taken after set_audio_rate and before the load, so it holds the running
    // game's rate and filter factor rather than those in the state.
    const ApuState before = m->s.apu;

    ASSERT_EQ(game_load_state(c, state.data(), state.size()), 0);
    const ApuState& a = m->s.apu;
    EXPECT_EQ(a.output_rate, before.output_rate);
    // Clocks per output sample frame, here about 95.11. The comparison is exact, so the load must
    // keep or recompute the quotient in double precision without rounding it on the way.
    EXPECT_EQ(a.clocks_per_frame, 4194304.0 / 44100.0);
    EXPECT_EQ(a.charge_factor, before.charge_factor);
    EXPECT_EQ(a.ring_write, a.ring_read);
    EXPECT_EQ(a.accumulated, 0.0);
    EXPECT_EQ(m->lcd_hidden, 0);
    // The idle value differs from field to field: -1 here and for watch_seen_half, 0xFFFF for
    // sprite_stage, 0 for the others. Clearing the fields to zero would not be enough.
    EXPECT_EQ(m->hook_skip_once, -1);
    EXPECT_EQ(c->watch_seen_half, -1);
    EXPECT_EQ(c->sprite_stage, 0xFFFF);
    EXPECT_EQ(c->publish_skip, 0);
    EXPECT_EQ(c->hold_counter, 0);
    // Settings belong to the running game; its run-ahead and replay bookkeeping does not survive
    // (this state was not saved at the frame wait, so no wait is known).
    EXPECT_EQ(c->narrow_table, 1);
    EXPECT_EQ(c->wait_sp, 0);
    EXPECT_EQ(c->effect_stamps[9], 0);
    EXPECT_EQ(c->replay_count, 0);
    EXPECT_EQ(c->replay_queue[0], 0);
    EXPECT_EQ(c->published_count, 0) << "the picture hold starts over with the loaded game";
    EXPECT_EQ(m->synthetic_ly, 0);
    EXPECT_EQ(m->synthetic_phase, 0);
    // The whole-table layout of the state, at the running game's width, and routing for the upper half.
    EXPECT_EQ(m->s.picture_width, 160);
    // The height comes from the loaded state, saved with the whole table active on stage 2, and
    // not from stage 5, which ran without it just before the load.
    EXPECT_EQ(m->s.picture_height, 290);
    EXPECT_EQ(m->s.write_set, 1);
    EXPECT_EQ(m->upper_map_set, 0);
    EXPECT_EQ(m->mirror_set, 0);
}

// The counter at the last value it can hold: the next frame step folds it back with the frame
// numbers taken from it, their distances kept, and the state saved after that loads again.
TEST_F(StateRig, FrameCounterAtTheEndOfItsRangeFoldsAndGoesOn) {
    GameContext* c = rig.ctx;
    play_stage(c, 3, true);
    set_picture_hold(c, true);
    frames(c, 2);
    std::vector<uint8_t> state = save(c);
    // The largest frame number the loader takes; kFrameNumberEnd itself is refused, as the damage
    // cases below show.
    const int32_t last = kFrameNumberEnd - 1;
    poke<int32_t>(state, BLOCK_AT(frame_number), last);
    // One half was refreshed 3 frames ago, so after the next step the distance must be 4. The
    // other half gets 7, which is less than the amount folded away and must end at 0 instead of
    // going negative.
    poke<int32_t>(state, BLOCK_AT(half_refreshed), last - 3);
    poke<int32_t>(state, BLOCK_AT(half_refreshed) + 4, 7);
    fix_checksum(state);
    ASSERT_EQ(game_load_state(c, state.data(), state.size()), 0);
    // The stamps are set after the load because a load clears them. Stamp 9 lies 1 frame back and
    // must be 2 back after the step; stamp 10 falls below 0 in the fold and is held at 0.
    c->effect_stamps[9] = last - 1;
    c->effect_stamps[10] = 100;
    c->published_count = INT32_MAX;
    c->held_level = 255;  // no flash to hold back, no flat frame to skip
    c->published_flat = 1;

    game_frame_step(c, 0);
    const GamePersisted& g = c->persist;
    // The fold takes kFrameNumberFold off and the step itself adds 1. As g refers to the block
    // inside the context, it also shows the values after the later load and the three further
    // frames, which bring the sum to + 4.
    EXPECT_EQ(g.frame_number, last - kFrameNumberFold + 1);
    EXPECT_EQ(g.frame_number - g.half_refreshed[0], 4);
    EXPECT_EQ(g.half_refreshed[1], 0) << "a refresh folded below 0 lies long ago";
    EXPECT_EQ(g.frame_number - c->effect_stamps[9], 2);
    EXPECT_EQ(c->effect_stamps[10], 0);
    EXPECT_EQ(c->published_count, 1) << "the published count wraps past 0, which means none yet";

    const std::vector<uint8_t> after = save(c);
    // Starts at a result the load is not expected to give, so a why that was left unset would not
    // pass for success.
    StateCheck why = kStateNoScratch;
    EXPECT_EQ(game_load_state(c, after.data(), after.size(), &why), 0) << state_check_text(why);
    frames(c, 3);
    EXPECT_EQ(g.frame_number, last - kFrameNumberFold + 4);
}

TEST_F(StateRig, NextAudioAfterALoadIsTheLoadedStatesSound) {
    GameContext* c = rig.ctx;
    frames(c, 4);  // samples wait in the ring, nobody takes them
    const std::vector<uint8_t> state = save(c);
    frames(c, 5);
    ASSERT_EQ(game_load_state(c, state.data(), state.size()), 0);

    // As large as the whole ring, so a single pop empties it and no samples from an earlier frame
    // are left to mix into the next count.
    std::vector<uint32_t> buffer(kSampleRingFrames);
    EXPECT_EQ(apu_pop_frames(&c->machine, buffer.data(), kSampleRingFrames), 0u);
    game_frame_step(c, 0);
    const uint32_t n = apu_pop_frames(&c->machine, buffer.data(), kSampleRingFrames);
    // Copied out because the buffer is used again for the second game's samples.
    const std::vector<uint32_t> heard(buffer.begin(), buffer.begin() + n);

    // The same state loaded into a game that never ran it sounds the same.
    open(&other, 1);
    // The second game has the same edition, as a state of the other one would be refused. It has
    // run only its three opening frames, so leftovers of the first game's longer run would make
    // the two sounds differ.
    ASSERT_EQ(game_load_state(other.ctx, state.data(), state.size()), 0);
    game_frame_step(other.ctx, 0);
    const uint32_t k = apu_pop_frames(&other.ctx->machine, buffer.data(), kSampleRingFrames);
    const std::vector<uint32_t> reference(buffer.begin(), buffer.begin() + k);

    EXPECT_GE(n, 790u);
    EXPECT_LE(n, 810u);
    EXPECT_EQ(heard, reference);
    // Two silent outputs would be equal too, so at least one sample has to differ from the first.
    // With no samples at all the loop does not run, heard[0] is not read and the check fails.
    bool tone = false;
    for (uint32_t f : heard) tone = tone || f != heard[0];
    EXPECT_TRUE(tone) << "the test tone must be audible";
}

TEST_F(StateRig, OtherEditionIsRefusedAndLoadsInItsOwn) {
    open(&other, 0);
    const std::vector<uint8_t> us_state = save(other.ctx);
    const ContextImage before = capture(rig.ctx);
    EXPECT_EQ(game_load_state(rig.ctx, us_state.data(), us_state.size()), -1);
    EXPECT_EQ(difference(before, rig.ctx), "");

    // Loading the same bytes into a game of their own edition shows that the refusal above came
    // from the edition and not from a broken state.
    GameRig us;
    open(&us, 0);
    EXPECT_EQ(game_load_state(us.ctx, us_state.data(), us_state.size()), 0);
    rig_close(&us);
}

// One way to change a correct state and the result the loader must report. The damage functions
// are lambdas without captures, which is why a plain function pointer can hold them and the table
// can be a constant array.
struct DamageCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& state);
    // True recomputes the checksum so that the loader gets as far as the check under test. It must
    // be false for the cases that change the size, because fix_checksum reads kStateSize bytes,
    // and for those that test the checksum itself.
    bool fix_checksum;
    // kStateLoaded marks a change that must be accepted; such cases pin the near side of a limit
    // or a field that the loader has to let through.
    StateCheck expected;
};

// A frame step ends at the vertical blank: the base state has the display on, in mode 1 at line 144.
const DamageCase kDamageCases[] = {
    // The header and the checksum.
    {"one byte short", [](std::vector<uint8_t>& s) { s.pop_back(); }, false, kStateWrongSize},
    {"one byte long", [](std::vector<uint8_t>& s) { s.push_back(0); }, false, kStateWrongSize},
    {"empty", [](std::vector<uint8_t>& s) { s.clear(); }, false, kStateWrongSize},
    {"signature", [](std::vector<uint8_t>& s) { s[3] = 'Y'; }, true, kStateNoSignature},
    {"version 5", [](std::vector<uint8_t>& s) { s[4] = 5; }, true, kStateOtherVersion},
    {"version 7", [](std::vector<uint8_t>& s) { s[4] = 7; }, true, kStateOtherVersion},
    {"layout check", [](std::vector<uint8_t>& s) { s[8] ^= 1; }, true, kStateOtherEdition},
    {"checksum word", [](std::vector<uint8_t>& s) { s[12] ^= 0x80; }, false, kStateBadChecksum},
    {"first checked byte", [](std::vector<uint8_t>& s) { s[16] ^= 1; }, false, kStateBadChecksum},
    {"byte in work RAM", [](std::vector<uint8_t>& s) { s[SNAP_AT(wram) + 77] ^= 4; }, false, kStateBadChecksum},
    {"last byte", [](std::vector<uint8_t>& s) { s[kStateSize - 1] ^= 1; }, false, kStateBadChecksum},
    // The checks the format names, with a correct checksum.
    {"marker", [](std::vector<uint8_t>& s) { s[BLOCK_AT(marker) + 3] = 'H'; }, true, kStateBadGame},
    {"write_set 2", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(write_set), 2); },
     true, kStateBadMachine},
    {"write_set -1", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(write_set), -1); },
     true, kStateBadMachine},
    {"route count 0", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(route_count), 0); },
     true, kStateBadMachine},
    {"route count 5", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(route_count), 5); },
     true, kStateBadMachine},
    {"width 0", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(picture_width), 0); },
     true, kStateBadMachine},
    {"width 257", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(picture_width), 257); },
     true, kStateBadMachine},
    {"height 0", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(picture_height), 0); },
     true, kStateBadMachine},
    {"height 321",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(picture_height), 321); }, true, kStateBadMachine},
    {"set of the route in use", [](std::vector<uint8_t>& s) { s[SNAP_AT(routes)] = 2; }, true,
     kStateBadMachine},
    {"set of a route not in use", [](std::vector<uint8_t>& s) { s[SNAP_AT(routes) + 24] = 9; },
     true, kStateLoaded},
    {"work-RAM bank 0", [](std::vector<uint8_t>& s) { s[SNAP_AT(wram_bank)] = 0; }, true, kStateBadMachine},
    {"work-RAM bank 8", [](std::vector<uint8_t>& s) { s[SNAP_AT(wram_bank)] = 8; }, true, kStateBadMachine},
    {"work-RAM bank 7", [](std::vector<uint8_t>& s) { s[SNAP_AT(wram_bank)] = 7; }, true, kStateLoaded},
    {"cartridge RAM size",
     [](std::vector<uint8_t>& s) { poke<uint32_t>(s, SNAP_AT(cart_ram_size), 8192); }, true,
     kStateOtherCartRam},
    {"stack depth 17",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(set_stack_depth), 17); }, true,
     kStateBadGame},
    {"stack depth -1",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(set_stack_depth), -1); }, true,
     kStateBadGame},
    {"stack depth 16",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(set_stack_depth), 16); }, true, kStateLoaded},
    {"stack entry in use",
     [](std::vector<uint8_t>& s) {
         // Depth 2 puts entries 0 and 1 in use, so the bad set number in entry 1 counts. The next
         // case keeps the depth and spoils entry 2, which lies above it and must be ignored.
         poke<int32_t>(s, BLOCK_AT(set_stack_depth), 2);
         s[BLOCK_AT(set_stack) + 1] = 2;
     },
     true, kStateBadGame},
    {"stack entry above the depth",
     [](std::vector<uint8_t>& s) {
         poke<int32_t>(s, BLOCK_AT(set_stack_depth), 2);
         s[BLOCK_AT(set_stack) + 2] = 200;
     },
     true, kStateLoaded},
    {"statistics and reserved bytes",
     [](std::vector<uint8_t>& s) {
         // Odd values in these fields must not cost a player the state, so the loader has to take
         // even a full counter and nonzero reserved bytes.
         poke<uint32_t>(s, BLOCK_AT(stat_lost_calls), 0xFFFFFFFFu);
         s[BLOCK_AT(reserved_c)] = 0xAA;
         s[SNAP_AT(reserved_d)] = 0x55;
     },
     true, kStateLoaded},
    // Fields that would index, shift or count time outside what the program can handle.
    {"job set 2", [](std::vector<uint8_t>& s) { s[BLOCK_AT(job_sets) + 200] = 2; }, true, kStateBadGame},
    {"whole_active 2", [](std::vector<uint8_t>& s) { s[BLOCK_AT(whole_active)] = 2; }, true,
     kStateBadGame},
    {"half_dirty 2", [](std::vector<uint8_t>& s) { s[BLOCK_AT(half_dirty)] = 2; }, true, kStateBadGame},
    {"frame number negative",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(frame_number), -5); }, true, kStateFrameCounter},
    {"frame number at the end of its range",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(frame_number), kFrameNumberEnd); }, true,
     kStateFrameCounter},
    {"frame number the last it can hold",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, BLOCK_AT(frame_number), kFrameNumberEnd - 1); }, true,
     kStateLoaded},
    {"refresh after the frame number",
     [](std::vector<uint8_t>& s) {
         // The smallest violation: the second half's refresh, 4 bytes into the array, is put one
         // frame after the frame number.
         poke<int32_t>(s, BLOCK_AT(half_refreshed) + 4, peek<int32_t>(s, BLOCK_AT(frame_number)) + 1);
     },
     true, kStateBadGame},
    {"setup stage beyond the stages", [](std::vector<uint8_t>& s) { s[BLOCK_AT(setup_stage)] = 32; },
     true, kStateBadGame},
    {"setup pending on a stage without a table",
     [](std::vector<uint8_t>& s) {
         // This case and the next differ in the stage alone: with a setup pending, 12 is refused
         // and 3 is accepted.
         s[BLOCK_AT(setup_pending)] = 1;
         s[BLOCK_AT(setup_stage)] = 12;
     },
     true, kStateBadGame},
    {"setup pending on a table stage",
     [](std::vector<uint8_t>& s) {
         s[BLOCK_AT(setup_pending)] = 1;
         s[BLOCK_AT(setup_stage)] = 3;
     },
     true, kStateLoaded},
    {"VBK 2", [](std::vector<uint8_t>& s) { s[SNAP_AT(vbk)] = 2; }, true, kStateBadMachine},
    {"ROM bank 0x200", [](std::vector<uint8_t>& s) { poke<uint16_t>(s, SNAP_AT(rom_bank), 0x200); },
     true, kStateBadMachine},
    {"RAM bank 16", [](std::vector<uint8_t>& s) { s[SNAP_AT(ram_bank)] = 16; }, true, kStateBadMachine},
    {"RAM enable 2", [](std::vector<uint8_t>& s) { s[SNAP_AT(ram_enable)] = 2; }, true, kStateBadMachine},
    {"IME 2", [](std::vector<uint8_t>& s) { s[SNAP_AT(ime)] = 2; }, true, kStateBadMachine},
    {"TAC 8", [](std::vector<uint8_t>& s) { s[SNAP_AT(tac)] = 8; }, true, kStateBadMachine},
    {"serial pending 2", [](std::vector<uint8_t>& s) { s[SNAP_AT(serial_pending)] = 2; }, true,
     kStateBadMachine},
    {"route below the picture",
     [](std::vector<uint8_t>& s) { poke<uint16_t>(s, SNAP_AT(routes) + 4, 300); }, true, kStateBadMachine},
    {"route with unknown flags", [](std::vector<uint8_t>& s) { s[SNAP_AT(routes) + 6] = 0x20; },
     true, kStateBadMachine},
    {"speed shift 2", [](std::vector<uint8_t>& s) { s[SNAP_AT(speed_shift)] = 2; }, true, kStateBadMachine},
    {"LY 154", [](std::vector<uint8_t>& s) { s[SNAP_AT(ly)] = 154; }, true, kStateBadMachine},
    {"mode 2 in the vertical blank",
     [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(ppu_mode), 2); }, true, kStateBadMachine},
    {"mode 4", [](std::vector<uint8_t>& s) { poke<int32_t>(s, SNAP_AT(ppu_mode), 4); }, true, kStateBadMachine},
    {"display off while it runs",
     [](std::vector<uint8_t>& s) { s[SNAP_AT(io) + kLCDC] &= 0x7F; }, true, kStateBadMachine},
    {"now far past the display",
     [](std::vector<uint8_t>& s) {
         // Moves now by 2^40 clocks and leaves the other clocks where they were, so it is the
         // distance between them that has to be noticed.
         poke<uint64_t>(s, SNAP_AT(now), peek<uint64_t>(s, SNAP_AT(now)) + (uint64_t{1} << 40));
     },
     true, kStateBadMachine},
    {"now beyond any game",
     [](std::vector<uint8_t>& s) { poke<uint64_t>(s, SNAP_AT(now), ~uint64_t{0} - 100); }, true,
     kStateBadMachine},
    {"line start far ahead",
     [](std::vector<uint8_t>& s) {
         poke<uint64_t>(s, SNAP_AT(line_start), peek<uint64_t>(s, SNAP_AT(now)) + (uint64_t{1} << 30));
     },
     true, kStateBadMachine},
    {"next event far ahead",
     [](std::vector<uint8_t>& s) {
         poke<uint64_t>(s, SNAP_AT(next_event), peek<uint64_t>(s, SNAP_AT(now)) + (uint64_t{1} << 30));
     },
     true, kStateBadMachine},
    {"sound clock far behind",
     [](std::vector<uint8_t>& s) {
         const size_t at = SNAP_AT(apu) + offsetof(ApuState, sound_time);
         poke<uint64_t>(s, at, peek<uint64_t>(s, at) - (uint64_t{1} << 28));
     },
     true, kStateBadMachine},
    {"sound clock a little behind",
     [](std::vector<uint8_t>& s) {
         // Together with the case above, this brackets the tolerance: 1000 clocks further behind
         // is accepted, 2^28 is not. The exact limit is not pinned here.
         const size_t at = SNAP_AT(apu) + offsetof(ApuState, sound_time);
         poke<uint64_t>(s, at, peek<uint64_t>(s, at) - 1000);
     },
     true, kStateLoaded},
    {"speed switch after now",
     [](std::vector<uint8_t>& s) {
         // One clock after now is already too late, so this sits right at the edge of the rule.
         poke<uint64_t>(s, SNAP_AT(sound_epoch_now), peek<uint64_t>(s, SNAP_AT(now)) + 1);
     },
     true, kStateBadMachine},
};

TEST_F(StateRig, DamagedStatesAreRefusedAndLeaveTheGameAsItWas) {
    GameContext* c = rig.ctx;
    // Several cases rely on this mode, such as mode 2 in the vertical blank or the display bit
    // cleared while it runs. If a frame step ended elsewhere, they would test something else.
    ASSERT_EQ(c->machine.s.ppu_mode, 1);
    const std::vector<uint8_t> good = save(c);
    for (const DamageCase& d : kDamageCases) {
        std::vector<uint8_t> state = good;
        d.damage(state);
        if (d.fix_checksum) fix_checksum(state);
        // Taken anew for each case, because an accepted case before it has run a frame and loaded
        // the good state again.
        const ContextImage before = capture(c);
        StateCheck why = kStateNoScratch;
        const int r = game_load_state(c, state.data(), state.size(), &why);
        EXPECT_EQ(r, d.expected == kStateLoaded ? 0 : -1) << d.name;
        EXPECT_EQ(why, d.expected) << d.name << ": " << state_check_text(why);
        if (r != 0) {
            EXPECT_EQ(difference(before, c), "") << d.name;
        } else {
            // An accepted state must also survive a frame. Loading the good state afterwards stops
            // the changes of one case from reaching the next.
            game_frame_step(c, 0);
            ASSERT_EQ(game_load_state(c, good.data(), good.size()), 0) << d.name;
        }
    }
}

// Control fields of the state, where damage matters most: registers and clocks, the bank
// registers, the display and sound units' state before the ring, the ring indices and the tail,
// and the whole persisted block.
struct Span {
    // An offset into the whole state file, header included, so that control_offset can index a
    // state with it directly.
    size_t first;
    size_t size;
};
const Span kControlSpans[] = {
    {SNAP_AT(a), 29},
    {SNAP_AT(cart_ram_size), 4},
    {SNAP_AT(wram_bank), 1},
    {SNAP_AT(io) + kLCDC, 2},
    {SNAP_AT(ie), offsetof(MachineSnapshot, sets) - offsetof(MachineSnapshot, ie)},
    {SNAP_AT(reserved_c), offsetof(MachineSnapshot, apu) - offsetof(MachineSnapshot, reserved_c) + 360},
    {SNAP_AT(apu) + offsetof(ApuState, ring_write), 8},
    {SNAP_AT(frame_counter), kSnapshotSize - offsetof(MachineSnapshot, frame_counter)},
    {kStatePersistedAt, kPersistedSize},
};

// Thousands of damaged states: each is refused and leaves the game byte for byte as it was, or is
// loaded and runs a frame without any fault (the sanitizer build checks the latter).
TEST_F(StateRig, FuzzedStatesAreRefusedOrRunSafely) {
    // Three starting states are collected: one straight after opening, one on stage 3 and one on
    // stage 2 after a push_set. Damage thus meets different legal values in the control fields.
    GameContext* c = rig.ctx;
    std::vector<std::vector<uint8_t>> bases;
    bases.push_back(save(c));
    play_stage(c, 3, true);
    frames(c, 2);
    bases.push_back(save(c));
    play_stage(c, 2, true);
    push_set(c, 1);
    frames(c, 1);
    bases.push_back(save(c));
    open(&other, 0);
    const std::vector<uint8_t> other_edition = save(other.ctx);
    // A game of the same edition with a history of its own: every accepted state must go on in it
    // exactly as in the game under test.
    GameRig twin;
    open(&twin, 1);
    play_stage(twin.ctx, 2, true);
    frames(twin.ctx, 40);

    // The fixed seed repeats the same cases on each run, so an iteration number in a failure
    // message can be reached again. Adding or removing a draw shifts everything after it.
    std::mt19937 rng(20240607);
    // Gives 0 to n - 1; n must not be 0.
    auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const uint8_t interesting[] = {0, 1, 2, 3, 0x7F, 0x80, 0x90, 0x99, 0xFE, 0xFF};
    size_t span_total = 0;
    for (const Span& sp : kControlSpans) span_total += sp.size;
    auto control_offset = [&]() {
        // Draws a byte over all spans together, so a long span is hit in proportion to its size.
        // With the first two spans of 29 and 4 bytes, k = 30 passes the first, becomes 1 and lands
        // on the second byte of cart_ram_size. As k is below the total, the return after the loop
        // is not reached.
        size_t k = below(span_total);
        for (const Span& sp : kControlSpans) {
            if (k < sp.size) return sp.first + k;
            k -= sp.size;
        }
        return kStateSnapshotAt;
    };

    int accepted = 0;
    int refused = 0;
    ContextImage before = capture(c);
    for (int iteration = 0; iteration < 3000; iteration++) {
        std::vector<uint8_t> state = bases[below(bases.size())];
        // Nine kinds, 0 to 8: the flips and the control fields have two numbers each and come up
        // twice as often, and 8 falls to the default branch.
        const int kind = static_cast<int>(below(9));
        bool must_refuse = false;
        switch (kind) {
        case 0:  // random flips anywhere, checksum fixed
        case 1:
            // One to four bytes change, and the XOR value is never 0. The outcome stays open,
            // since a flip in plain memory contents can leave a valid state, so must_refuse is not
            // set.
            for (size_t n = 1 + below(4); n > 0; n--)
                state[16 + below(kStateSize - 16)] ^= uint8_t(1 + below(255));
            fix_checksum(state);
            break;
        case 2:  // control fields set to edge values, checksum fixed
        case 3:
            for (size_t n = 1 + below(3); n > 0; n--) {
                state[control_offset()] = below(2) ? interesting[below(sizeof interesting)] : uint8_t(rng());
            }
            fix_checksum(state);
            break;
        case 4:  // truncated or extended
            if (below(2)) {
                // The lengths run from 0 to kStateSize - 1 here and from kStateSize + 1 to + 64 in
                // the other branch. Neither can hit the right size, so refusal is certain.
                state.resize(below(kStateSize));
            } else {
                state.resize(kStateSize + 1 + below(64), uint8_t(rng()));
            }
            must_refuse = true;
            break;
        case 5:  // header damage
            if (below(2)) {
                // The first 12 bytes are signature, version and layout check, which a correct
                // checksum must not excuse. The other branch also reaches the checksum word in
                // bytes 12 to 15 and leaves it wrong.
                state[below(12)] ^= uint8_t(1 + below(255));
                fix_checksum(state);
            } else {
                state[below(16)] ^= uint8_t(1 + below(255));
            }
            must_refuse = true;
            break;
        case 6:  // the other edition, sometimes damaged too
            state = other_edition;
            // Control offsets lie behind the header, so the layout check still names the other
            // edition and the state must be refused whatever else was hit.
            if (below(2)) state[control_offset()] ^= uint8_t(1 + below(255));
            fix_checksum(state);
            must_refuse = true;
            break;
        case 7: {  // the frame counter about the ends of its range, the refreshes near it
            // Ranges from kFrameNumberEnd down to 3 below it, so the refused end and the last
            // three accepted numbers all occur.
            const int32_t near_end = kFrameNumberEnd - static_cast<int32_t>(below(4));
            const int32_t values[] = {near_end, kFrameNumberEnd, INT32_MIN, -1, 0};
            const int32_t n = values[below(5)];
            poke<int32_t>(state, BLOCK_AT(frame_number), n);
            // From 30 upwards a refresh 0 to 29 frames back stays positive. For smaller numbers it
            // equals n, which also keeps INT32_MIN from overflowing. The half that is not
            // rewritten keeps its old refresh, which can lie after a frame number of 0, so a state
            // within range may still be refused.
            const int32_t refreshed = n >= 30 ? n - int32_t(below(30)) : n;
            if (below(2)) poke<int32_t>(state, BLOCK_AT(half_refreshed) + 4 * below(2), refreshed);
            fix_checksum(state);
            must_refuse = n < 0 || n >= kFrameNumberEnd;
            break;
        }
        default:  // damage without the checksum fixed
            // A single changed byte always alters an FNV-1a sum: the XOR makes the running values
            // differ, and multiplying by an odd prime modulo 2^32 keeps them apart. Refusal can
            // therefore be demanded without exception.
            state[16 + below(kStateSize - 16)] ^= uint8_t(1 + below(255));
            must_refuse = true;
            break;
        }

        const int r = game_load_state(c, state.data(), state.size());
        if (must_refuse) {
            ASSERT_EQ(r, -1) << "iteration " << iteration << " kind " << kind;
        }
        if (r != 0) {
            refused++;
            // The image from before stays valid over a row of refusals, as each is shown to change
            // nothing. It is taken again only after an accepted state.
            const std::string diff = difference(before, c);
            ASSERT_EQ(diff, "") << "iteration " << iteration << " kind " << kind;
            continue;
        }
        accepted++;
        // Drawn once and given to both games, since different input would make them part for a
        // reason that has nothing to do with the load.
        const uint8_t buttons = uint8_t(rng());
        game_frame_step(c, buttons);
        const std::vector<uint8_t> went_on = save(c);
        // The twin has to accept the same bytes: whether a state is valid must depend on its
        // contents and the edition, not on what the game did before.
        ASSERT_EQ(game_load_state(twin.ctx, state.data(), state.size()), 0) << "iteration " << iteration;
        game_frame_step(twin.ctx, buttons);
        // Whole files are compared, the output side included, because both games restarted it from
        // the same state one frame earlier.
        ASSERT_EQ(save(twin.ctx), went_on) << "iteration " << iteration << " kind " << kind;
        // What a game saves after a frame, its loader takes.
        ASSERT_EQ(game_load_state(c, went_on.data(), went_on.size()), 0) << "iteration " << iteration;
        // The loads and the frame have changed the game, so later refusals must be measured
        // against this new image.
        before = capture(c);
    }
    rig_close(&twin);
    RecordProperty("accepted", accepted);
    RecordProperty("refused", refused);
    // Guards against a fuzz run that exercises one path alone. Kinds 4, 5, 6 and 8 must be refused
    // and make up 4 in 9 draws, about 1333 of 3000, so the bound of 1000 leaves room for chance.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 1000);
}

}  // namespace
