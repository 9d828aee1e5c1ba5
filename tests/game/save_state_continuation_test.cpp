// A loaded state continues the same way whatever the running game did before: the same machine,
// the same adaptation state and the same pictures, and the same as if there had been no round trip.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/save_state.h"
#include "game/whole_table.h"
#include "machine/apu_state.h"
#include "machine/machine.h"
#include "tests/support/game_rig.h"
#include "tests/support/picture_hash.h"

namespace {

// In play on a table stage: each pass works for 1 to 16 x 256 rounds that sum LY (long passes need
// the run-ahead, which sees the frozen LY), builds the sprites (which refreshes the other half and
// queues an effect call for the replay), makes an effect call of its own and waits for the frame.
const char* const kPlayMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
        call wait_entry
main_loop:
        ld hl, 0xC020
        inc (hl)
        ld a, (hl)
        and 15
        inc a
        ld b, a
        ld c, 0
work:
        ld a, (0xFF44)
        ld hl, 0xC021
        add a, (hl)
        ld (hl), a
        dec c
        jr nz, work
        dec b
        jr nz, work
        ld a, 2
        ld (0x2100), a
        call sprite_build
        ld a, (0xC020)
        ld e, a
        ld d, 1
        call effect_call
        call wait_entry
        jr main_loop
)";

class Continuation : public ::testing::Test {
protected:
    void TearDown() override {
        for (GameRig* r : {&a, &b}) rig_close(r);
    }

    void open(GameRig* r) {
        ASSERT_TRUE(rig_open(r, kPlayMain)) << r->error;
        GameContext* c = r->ctx;
        set_run_ahead(c, true);
        set_picture_hold(c, true);
        game_frame_step(c, 0);
        game_byte(c, c->profile->mode_addr) = 4;
        game_byte(c, c->profile->stage_addr) = 3;
        whole_table_reset(c, true);
    }
    static void frames(GameContext* c, int n, int seed) {
        for (int i = 0; i < n; i++) game_frame_step(c, static_cast<uint8_t>((i + seed) % 7 == 0 ? 0x01 : 0));
    }
    static std::vector<uint8_t> save(const GameContext* c) {
        std::vector<uint8_t> state(kStateSize);
        game_save_state(c, state.data());
        return state;
    }
    // The whole running game as a state would hold it, and what it shows.
    struct Outcome {
        std::vector<uint8_t> state;
        std::vector<uint64_t> picture;  // one hash a row
    };
    static Outcome outcome(const GameContext* c) {
        const PictureView v = game_picture(c);
        std::vector<uint64_t> rows;
        for (int y = 0; y < v.height; y++)
            rows.push_back(fnv1a64(v.pixels + y * v.stride, static_cast<size_t>(v.width)));
        return {save(c), rows};
    }

    // The header's checksum follows the rest; with output_side false the sound unit's resampler,
    // output filter and sample ring are left out: a load restarts them on purpose.
    static std::string first_difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y,
                                        bool output_side = true) {
        constexpr size_t kApuAt = kStateSnapshotAt + offsetof(MachineSnapshot, apu);
        constexpr size_t kOutputFirst = kApuAt + offsetof(ApuState, accumulated);
        constexpr size_t kOutputEnd = kApuAt + sizeof(ApuState);
        for (size_t i = kStateSnapshotAt; i < x.size(); i++) {
            if (!output_side && i >= kOutputFirst && i < kOutputEnd) continue;
            if (x[i] != y[i]) return "state byte " + std::to_string(i);
        }
        return "";
    }

    GameRig a;
    GameRig b;
};

TEST_F(Continuation, SameStateLoadedAfterDifferentHistoriesRunsOnIdentically) {
    open(&a);
    open(&b);
    // The state comes from a third timeline; a has run far beyond its frame number, b not at all.
    GameRig source;
    open(&source);
    frames(source.ctx, 700, 3);
    const std::vector<uint8_t> state = save(source.ctx);
    rig_close(&source);
    frames(a.ctx, 1500, 0);

    ASSERT_EQ(game_load_state(a.ctx, state.data(), state.size()), 0);
    ASSERT_EQ(game_load_state(b.ctx, state.data(), state.size()), 0);
    for (int k = 0; k < 20; k++) {
        frames(a.ctx, 100, k);
        frames(b.ctx, 100, k);
        const Outcome x = outcome(a.ctx);
        const Outcome y = outcome(b.ctx);
        ASSERT_EQ(first_difference(x.state, y.state), "") << "after " << 100 * (k + 1) << " frames";
        ASSERT_EQ(x.picture, y.picture) << "after " << 100 * (k + 1) << " frames";
    }
}

TEST_F(Continuation, SaveLoadContinueEqualsContinue) {
    open(&a);
    open(&b);
    frames(a.ctx, 600, 1);
    frames(b.ctx, 900, 2);
    const std::vector<uint8_t> state = save(a.ctx);
    ASSERT_EQ(game_load_state(b.ctx, state.data(), state.size()), 0);
    for (int k = 0; k < 20; k++) {
        frames(a.ctx, 100, k);
        frames(b.ctx, 100, k);
        const Outcome x = outcome(a.ctx);
        const Outcome y = outcome(b.ctx);
        ASSERT_EQ(first_difference(x.state, y.state, false), "") << "after " << 100 * (k + 1) << " frames";
        ASSERT_EQ(x.picture, y.picture) << "after " << 100 * (k + 1) << " frames";
    }
}

}  // namespace
