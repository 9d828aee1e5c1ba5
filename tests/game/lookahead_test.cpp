// Look-ahead frames leave no trace on the real timeline (its states, its sound, its battery saves and
// rumble) and show the picture the game will have that many frames later.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/lookahead.h"
#include "game/save_state.h"
#include "machine/apu.h"
#include "tests/support/game_rig.h"
#include "tests/support/picture_hash.h"
#include "tests/support/table_play.h"

namespace {

// Every 32nd frame the game adds one to the first byte of cartridge RAM (a battery save) and runs
// the rumble motor for the first 4 frames of each 32; the buttons it reads count into 0xC031.
const char* const kBatteryRumbleMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        ld a, (0xC0F0)
        and a
        jr z, main_loop
        xor a
        ld (0xC0F0), a
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 0x0F
        ld hl, 0xC031
        add a, (hl)
        ld (hl), a
        ld hl, 0xC030
        inc (hl)
        ld a, (hl)
        and 31
        jr nz, no_save
        ld a, 0x0A
        ld (0x0000), a
        ld a, (0xA000)
        inc a
        ld (0xA000), a
        xor a
        ld (0x0000), a
no_save:
        ld a, (hl)
        and 31
        cp 4
        ld a, 0
        jr nc, motor
        ld a, 0x08
motor:
        ld (0x4000), a
        jr main_loop
)";

std::vector<uint8_t> state_of(const GameContext* c) {
    std::vector<uint8_t> s(kStateSize);
    game_save_state(c, s.data());
    return s;
}

std::vector<uint64_t> rows_of(const PictureView& v) {
    std::vector<uint64_t> rows;
    for (int y = 0; y < v.height; y++)
        rows.push_back(fnv1a64(v.pixels + y * v.stride, static_cast<size_t>(v.width)));
    return rows;
}

uint8_t player(long f) {
    const long x = f % 53;
    return x < 5 ? 0x01 : (x >= 20 && x < 23) ? 0x20 : 0;
}

// What the host sees of one run: the states now and then, every sample, and its battery saves and
// rumble starts (by frame), judged as the host judges them after each frame.
struct Timeline {
    std::vector<std::vector<uint8_t>> states;
    std::vector<uint32_t> samples;
    std::vector<long> saves;
    std::vector<long> rumbles;
};

Timeline play(GameRig* rig, int lookahead, long frames) {
    Timeline t;
    Lookahead la{};
    EXPECT_TRUE(lookahead_create(&la));
    lookahead_set_frames(&la, lookahead);
    GameContext* c = rig->ctx;
    uint32_t size = 0;
    const uint8_t* ram = game_battery_ram(c, &size);
    std::vector<uint8_t> copy(ram, ram + size);
    bool rumbling = false;
    for (long f = 1; f <= frames; f++) {
        game_frame_step(c, player(f));
        lookahead_after_frame(&la, c, player(f));
        uint32_t buf[4096];
        for (uint32_t n; (n = apu_pop_frames(&c->machine, buf, 4096)) > 0;)
            t.samples.insert(t.samples.end(), buf, buf + n);
        if (std::memcmp(copy.data(), game_battery_ram(c, &size), size) != 0) {
            t.saves.push_back(f);
            std::memcpy(copy.data(), game_battery_ram(c, &size), size);
        }
        if (rumble_on(c) && !rumbling) t.rumbles.push_back(f);
        rumbling = rumble_on(c);
        if (f % 37 == 0 || f == frames) t.states.push_back(state_of(c));
    }
    lookahead_destroy(&la);
    return t;
}

// The real timeline is the same whatever the look-ahead, in table play (whole-table view, run-ahead,
// sandboxed refreshes, sound) and in a game that saves and rumbles.
TEST(Lookahead, RealTimelineIsTheSameWithZeroToThreeFramesAhead) {
    struct Game {
        const char* name;
        bool table;
    };
    for (const Game& g : {Game{"table play", true}, Game{"battery and rumble", false}}) {
        Timeline plain;
        for (int n = 0; n <= kLookaheadMaxFrames; n++) {
            SCOPED_TRACE(std::string(g.name) + ", look-ahead " + std::to_string(n));
            GameRig rig;
            ASSERT_TRUE(g.table ? table_play_open(&rig) : rig_open(&rig, kBatteryRumbleMain)) << rig.error;
            if (!g.table) set_picture_hold(rig.ctx, true);
            const Timeline t = play(&rig, n, 400);
            rig_close(&rig);
            if (n == 0) {
                plain = t;
                ASSERT_FALSE(t.samples.empty());
                if (!g.table) {
                    EXPECT_EQ(t.saves.size(), 400u / 32);
                    EXPECT_EQ(t.rumbles.size(), 400u / 32 + 1);
                }
                continue;
            }
            ASSERT_EQ(t.states.size(), plain.states.size());
            for (size_t i = 0; i < t.states.size(); i++) {
                ASSERT_TRUE(t.states[i] == plain.states[i]) << "state " << i;
            }
            EXPECT_TRUE(t.samples == plain.samples)
                << t.samples.size() << " samples, " << plain.samples.size() << " without look-ahead";
            EXPECT_EQ(t.saves, plain.saves);
            EXPECT_EQ(t.rumbles, plain.rumbles);
        }
    }
}

// With the buttons held still, the picture shown after real frame F is the game's own after F + N.
TEST(Lookahead, ShowsThePictureOfNFramesLater) {
    GameRig plain;
    ASSERT_TRUE(table_play_open(&plain)) << plain.error;
    std::vector<std::vector<uint64_t>> pictures;
    for (long f = 1; f <= 160; f++) {
        game_frame_step(plain.ctx, f >= 100 ? 0x01 : 0);
        pictures.push_back(rows_of(game_picture(plain.ctx)));
    }
    rig_close(&plain);
    // The picture moves on from frame to frame, so that a picture from the wrong frame shows.
    size_t changes = 0;
    for (size_t i = 1; i < pictures.size(); i++) changes += pictures[i] != pictures[i - 1];
    ASSERT_GT(changes, pictures.size() * 9 / 10);
    for (int n = 1; n <= kLookaheadMaxFrames; n++) {
        SCOPED_TRACE("look-ahead " + std::to_string(n));
        GameRig rig;
        ASSERT_TRUE(table_play_open(&rig)) << rig.error;
        Lookahead la{};
        ASSERT_TRUE(lookahead_create(&la));
        lookahead_set_frames(&la, n);
        int32_t serial = lookahead_serial(&la, rig.ctx);
        for (long f = 1; f + n <= 160; f++) {
            const uint8_t b = f >= 100 ? 0x01 : 0;
            game_frame_step(rig.ctx, b);
            lookahead_after_frame(&la, rig.ctx, b);
            // The press at frame 100 is shown N frames sooner; before it, and after it while held,
            // the buttons do not change within the frames looked ahead.
            if (f + n < 100 || f >= 100) {
                ASSERT_EQ(rows_of(lookahead_picture(&la, rig.ctx)), pictures[static_cast<size_t>(f + n - 1)])
                    << "frame " << f;
            }
            EXPECT_NE(lookahead_serial(&la, rig.ctx), serial) << "frame " << f;
            serial = lookahead_serial(&la, rig.ctx);
        }
        // Frames ahead set to 0: the game's own picture again.
        lookahead_set_frames(&la, 0);
        EXPECT_EQ(lookahead_picture(&la, rig.ctx).pixels, game_picture(rig.ctx).pixels);
        lookahead_destroy(&la);
        rig_close(&rig);
    }
}

TEST(Lookahead, FramesAheadAreClampedToTheRange) {
    Lookahead la{};
    ASSERT_TRUE(lookahead_create(&la));
    lookahead_set_frames(&la, 7);
    EXPECT_EQ(la.frames, kLookaheadMaxFrames);
    lookahead_set_frames(&la, -1);
    EXPECT_EQ(la.frames, 0);
    lookahead_destroy(&la);
}

}  // namespace
