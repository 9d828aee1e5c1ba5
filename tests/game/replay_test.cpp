// Replays: a recorded run played back ends in the same state, whatever its start, quick loads,
// rewinds and settings changes; damaged, foreign and newer files are refused with the reason.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/replay.h"
#include "game/save_state.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"

namespace {

// Call this before recording starts, so that the first segment is stored with these settings. The
// narrow table is left alone, which lets the tests below switch it on as a change in mid-run.
void host_settings(GameContext* c) {
    set_run_ahead(c, true);
    set_speed_boost(c, true);
    set_palette_latch(c, true);
    set_picture_hold(c, true);
}

// The whole buffer is compared in these tests, so two games count as equal when everything that a
// saved state holds is equal.
std::vector<uint8_t> state_of(const GameContext* c) {
    std::vector<uint8_t> s(kStateSize);
    game_save_state(c, s.data());
    return s;
}

std::vector<uint32_t> pixels_of(const PictureView& v) {
    std::vector<uint32_t> out;
    for (int y = 0; y < v.height; y++) {
        // Rows are stride pixels apart but only the width is taken, so padding at the end of a row
        // cannot make equal pictures differ.
        const uint32_t* row = v.pixels + static_cast<size_t>(y) * static_cast<size_t>(v.stride);
        out.insert(out.end(), row, row + v.width);
    }
    return out;
}

// Buttons that change often and irregularly, as a player's would.
uint8_t buttons_at(long f, int seed) {
    // Depends on nothing but the frame and the seed, so any frame's buttons can be worked out
    // again. The hash changes every 7 frames, and its multiplication wraps as unsigned arithmetic
    // does.
    const uint32_t x = static_cast<uint32_t>(f / 7 + seed) * 2654435761u;
    // Frames whose third part is a multiple of five are released: frames 15 to 17 give 5 and no
    // buttons, frame 18 gives 6 and goes through the mask 0x93.
    return static_cast<uint8_t>((x >> 13) & ((f / 3) % 5 == 0 ? 0x00 : 0x93));
}

// Frames are counted from 1 in the run, so a 0 in these fields matches no frame and switches the
// step off.
struct RunCase {
    const char* name;
    bool from_state;   // recording starts after 90 frames of play
    long quick_save;   // a state saved after this frame ...
    long quick_load;   // ... and loaded again before this one (0: none)
    long narrow_at;    // the narrow table from this frame on (0: never)
    long rewind_at;    // after this frame 60 frames are rewound (0: none) ...
    bool rewind_load;  // ... by loading a state kept then, else exactly (as if they never ran)
    bool battery;      // cartridge RAM filled before the start
};

// Holds the rigs as members because a failed ASSERT leaves the test body at once; the closing is
// then still done in TearDown.
class ReplayRunTest : public ::testing::TestWithParam<RunCase> {
protected:
    void TearDown() override {
        rig_close(&recorded);
        // Only the exact rewind opens this rig, so in the other cases it is closed without having
        // been opened.
        rig_close(&rewound);
        rig_close(&played);
    }
    GameRig recorded;
    GameRig rewound;
    GameRig played;
};

// Records a run with the disturbances of its case, sends the recording through the file format,
// and plays it on a separate rig. The final state and picture must equal those of the recorded
// game.
TEST_P(ReplayRunTest, PlaysBackToTheSameState) {
    const RunCase& rc = GetParam();
    constexpr long kFrames = 420;
    ASSERT_TRUE(rig_open(&recorded, kRigPlayMain)) << recorded.error;
    GameContext* c = recorded.ctx;
    host_settings(c);
    if (rc.battery) {
        const uint8_t save[4] = {0x5A, 1, 2, 3};
        // Filled before recording begins. The rig that plays the file is never given these bytes,
        // so they have to reach it through the replay.
        game_load_battery_ram(c, save, sizeof save);
    }
    Replay r;
    if (rc.from_state) {
        // These frames come before the recording and use another seed; the replay can know of them
        // only through the state it starts from.
        for (long f = 1; f <= 90; f++) game_frame_step(c, buttons_at(f, 9));
        ASSERT_TRUE(replay_record_from_state(&r, c));
    } else {
        replay_record_power_on(&r, c);
    }
    std::vector<uint8_t> quick;
    // One entry more than there are frames, so that the state after frame f sits at index f; entry
    // 0 stays empty.
    std::vector<std::vector<uint8_t>> rewind_states(kFrames + 1);
    for (long f = 1; f <= kFrames; f++) {
        // The frames recorded so far do not lead to the loaded state, so a new segment has to
        // start from it, before this frame's buttons are recorded.
        if (f == rc.quick_load) {
            ASSERT_EQ(game_load_state(c, quick.data(), quick.size()), 0);
            ASSERT_TRUE(replay_record_from_state(&r, c));
        }
        // Changed before the frame is recorded, so the recorder stores the new setting with the
        // first frame that runs under it.
        if (f == rc.narrow_at) set_narrow_table(c, true);
        const uint8_t b = buttons_at(f, 1);
        // Recorded first, then run: a segment's start is the state before its first recorded
        // frame.
        replay_record_frame(&r, c, b);
        game_frame_step(c, b);
        if (rc.rewind_at) rewind_states[static_cast<size_t>(f)] = state_of(c);
        if (f == rc.quick_save) quick = state_of(c);
        if (f == rc.rewind_at) {
            // With a load at 280 and a rewind at 320, frames 280 to 320 make up the second
            // segment. Taking off 60 frames removes those 41 and 19 more from the first segment,
            // which leaves 260.
            ASSERT_EQ(replay_truncate(&r, 60), 60u);
            if (rc.rewind_load) {
                ASSERT_EQ(game_load_state(c, rewind_states[static_cast<size_t>(f - 60)].data(), kStateSize),
                          0);
                // The loaded state becomes the start of a new segment; the loop goes on with frame
                // 301, so the recording ends up with 420 - 60 = 360 frames.
                ASSERT_TRUE(replay_record_from_state(&r, c));
            } else {
                // The game exactly as it was: the shortened recording played on a fresh one.
                ASSERT_TRUE(rig_open(&rewound, kRigPlayMain)) << rewound.error;
                ReplayPlayer again;
                // The fresh rig did not go through host_settings or any earlier play, so settings
                // and start have to come from the replay.
                ASSERT_EQ(replay_play_begin(&again, &r, rewound.ctx), kReplayOk);
                uint8_t ab = 0;
                while (replay_play_next(&again, rewound.ctx, &ab)) game_frame_step(rewound.ctx, ab);
                // Checks the shortened recording before more is added to it: it must end in the
                // state kept 60 frames earlier.
                ASSERT_EQ(state_of(rewound.ctx), rewind_states[static_cast<size_t>(f - 60)]);
                // From here the run goes on in the second rig and is still recorded into the same
                // replay. The first rig stays open until TearDown.
                c = rewound.ctx;
            }
        }
    }
    const std::vector<uint8_t> end_state = state_of(c);
    const std::vector<uint32_t> end_picture = pixels_of(game_picture(c));
    ASSERT_TRUE(c->persist.whole_active) << "the run should play the whole table";

    // What is played below is the decoded copy, so a loss in encoding or decoding shows up as a
    // different end state.
    const std::vector<uint8_t> file = replay_encode(&r);
    Replay back;
    ASSERT_EQ(replay_decode(file.data(), file.size(), &back), kReplayOk);
    EXPECT_EQ(back.frames, r.frames);
    EXPECT_EQ(back.segments.size(), r.segments.size());

    // Opened without host_settings and without battery bytes: whatever the run needs of these must
    // come out of the file.
    ASSERT_TRUE(rig_open(&played, kRigPlayMain)) << played.error;
    GameContext* p = played.ctx;
    if (rc.from_state) {
        // A state loads into any running game of the ROM, whatever it did before.
        for (long f = 1; f <= 33; f++) game_frame_step(p, 0x01);
    }
    ReplayPlayer player;
    ASSERT_EQ(replay_play_begin(&player, &back, p), kReplayOk);
    uint8_t b = 0;
    uint64_t n = 0;
    // Hands out one frame's buttons at a time and leaves the stepping to the caller. It returns
    // false after the last recorded frame, so n must equal the recorded count.
    while (replay_play_next(&player, p, &b)) {
        game_frame_step(p, b);
        n++;
    }
    EXPECT_EQ(n, r.frames);
    EXPECT_EQ(state_of(p), end_state);
    EXPECT_TRUE(pixels_of(game_picture(p)) == end_picture);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ReplayRunTest,
    ::testing::Values(RunCase{"PowerOn", false, 0, 0, 0, 0, false, false},
                      RunCase{"PowerOnBattery", false, 0, 0, 0, 0, false, true},
                      RunCase{"FromState", true, 0, 0, 0, 0, false, false},
                      RunCase{"AcrossQuickLoad", false, 150, 300, 0, 0, false, false},
                      RunCase{"FromStateAcrossQuickLoad", true, 200, 240, 0, 0, false, true},
                      RunCase{"NarrowMidRun", false, 0, 0, 200, 0, false, false},
                      RunCase{"Rewound", false, 0, 0, 0, 300, false, false},
                      RunCase{"RewoundPastQuickLoad", false, 100, 280, 0, 320, false, false},
                      RunCase{"RewoundByStateLoad", false, 0, 0, 0, 300, true, false}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// A settings change that alters the game's course is in the replay: played back without it, the
// run ends elsewhere.
TEST(ReplaySettings, ChangeIsRecordedAndMatters) {
    GameRig a, b, d;
    ASSERT_TRUE(rig_open(&a, kRigPlayMain)) << a.error;
    host_settings(a.ctx);
    Replay r;
    replay_record_power_on(&r, a.ctx);
    for (long f = 1; f <= 300; f++) {
        // Both changes come before the frame is recorded, so frame 120 is the first stored without
        // run-ahead and frame 200 the first stored with the narrow table.
        if (f == 120) set_run_ahead(a.ctx, false);
        if (f == 200) set_narrow_table(a.ctx, true);
        replay_record_frame(&r, a.ctx, buttons_at(f, 4));
        game_frame_step(a.ctx, buttons_at(f, 4));
    }
    const std::vector<uint8_t> end_state = state_of(a.ctx);
    const std::vector<uint8_t> file = replay_encode(&r);
    Replay back;
    ASSERT_EQ(replay_decode(file.data(), file.size(), &back), kReplayOk);
    const uint8_t start = kReplaySpeedBoost | kReplayRunAhead | kReplayPaletteLatch | kReplayPictureHold;
    EXPECT_EQ(back.segments[0].settings, start);
    // Settings are kept per run of frames: the last run has lost run-ahead and gained the narrow
    // table, while the segment still shows what it started with.
    EXPECT_EQ(back.segments[0].runs.back().settings, (start & ~kReplayRunAhead) | kReplayNarrow);

    // Each call opens the rig it is given and leaves it open; the loop at the end of the test
    // closes all three.
    const auto play = [&](GameRig* rig, const Replay& rp) {
        EXPECT_TRUE(rig_open(rig, kRigPlayMain)) << rig->error;
        ReplayPlayer pl;
        EXPECT_EQ(replay_play_begin(&pl, &rp, rig->ctx), kReplayOk);
        uint8_t bt = 0;
        while (replay_play_next(&pl, rig->ctx, &bt)) game_frame_step(rig->ctx, bt);
        return state_of(rig->ctx);
    };
    EXPECT_EQ(play(&b, back), end_state);
    Replay unchanged = back;
    // Every run gets the starting settings while buttons and lengths stay as recorded, so a
    // different end can come from the settings alone.
    for (::ReplayRun& run : unchanged.segments[0].runs) run.settings = start;
    EXPECT_NE(play(&d, unchanged), end_state);
    for (GameRig* g : {&a, &b, &d}) rig_close(g);
}

// Builds a small replay of two segments for the damage cases.
std::vector<uint8_t> two_segment_file() {
    GameRig g;
    EXPECT_TRUE(rig_open(&g, kRigPlayMain)) << g.error;
    Replay r;
    replay_record_power_on(&r, g.ctx);
    for (long f = 1; f <= 40; f++) {
        // Starts the second segment before frame 20 is recorded, so the segments hold 19 and 21
        // frames. The game itself runs on unchanged.
        if (f == 20) {
            EXPECT_TRUE(replay_record_from_state(&r, g.ctx));
        }
        replay_record_frame(&r, g.ctx, buttons_at(f, 2));
        game_frame_step(g.ctx, buttons_at(f, 2));
    }
    rig_close(&g);
    return replay_encode(&r);
}

// Writes the lowest byte first, as get32 reads it. The four bytes must already exist, since the
// vector is not made longer.
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of
    // 0x80 or more would reach the sign bit.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// A change made by a writer that knew the format: the checksum made right again.
void reseal(std::vector<uint8_t>* b) {
    uint32_t h = 0x811C9DC5u;
    // FNV-1a over everything but the last four bytes, which hold the result. Writing the bound as
    // i + 4 keeps it from wrapping on a short file, but the store below needs at least four bytes.
    for (size_t i = 0; i + 4 < b->size(); i++) h = (h ^ (*b)[i]) * 0x01000193u;
    put32(b, b->size() - 4, h);
}

struct DamageCase {
    const char* name;
    // A std::function, because some of the lambdas capture offsets worked out from the good file
    // and others capture nothing.
    std::function<void(std::vector<uint8_t>*)> damage;
    ReplayCheck expected;
};

TEST(ReplayRefused, DamagedAndNewerFiles) {
    const std::vector<uint8_t> good = two_segment_file();
    Replay ok;
    ASSERT_EQ(replay_decode(good.data(), good.size(), &ok), kReplayOk);
    ASSERT_EQ(ok.segments.size(), 2u);
    ASSERT_EQ(ok.frames, 40u);
    // The packed battery bytes lie between the header and the first segment, and their length is
    // read from the file itself, so the offsets follow it.
    const size_t first_seg = kReplayHeaderSize + get32(good, kReplayBatteryPackedAt);
    const size_t first_records = first_seg + kReplaySegmentHeaderSize;
    const DamageCase cases[] = {
        {"empty", [](std::vector<uint8_t>* b) { b->clear(); }, kReplayNotAReplay},
        {"magic", [](std::vector<uint8_t>* b) { (*b)[1] = 'X'; }, kReplayNotAReplay},
        {"newer version", [](std::vector<uint8_t>* b) { put32(b, kReplayVersionAt, kReplayVersion + 1); },
         kReplayNewerVersion},
        {"cut in the header", [](std::vector<uint8_t>* b) { b->resize(30); }, kReplayTruncated},
        {"one byte short", [](std::vector<uint8_t>* b) { b->pop_back(); }, kReplayTruncated},
        {"half of it", [](std::vector<uint8_t>* b) { b->resize(b->size() / 2); }, kReplayTruncated},
        {"a byte more", [](std::vector<uint8_t>* b) { b->push_back(0); }, kReplayBadLayout},
        {"a button flipped", [=](std::vector<uint8_t>* b) { (*b)[first_records] ^= 0x01; },
         kReplayBadChecksum},
        {"a state byte flipped", [](std::vector<uint8_t>* b) { (*b)[b->size() - 2000] ^= 0x40; },
         kReplayBadChecksum},
        {"the checksum", [](std::vector<uint8_t>* b) { b->back() ^= 0x80; }, kReplayBadChecksum},
        {"header frame count",
         [](std::vector<uint8_t>* b) {
             // The file holds 40 frames. The checksum is made right again, so the refusal must
             // come from comparing counts and not from the checksum.
             put32(b, kReplayFramesAt, 41);
             reseal(b);
         },
         kReplayFrameMismatch},
        {"segment frame count",
         [=](std::vector<uint8_t>* b) {
             // The first segment has 19 frames, so 18 contradicts its records.
             put32(b, first_seg + kReplaySegFramesAt, 18);
             reseal(b);
         },
         kReplayFrameMismatch},
        {"a run made longer",
         [=](std::vector<uint8_t>* b) {
             (*b)[first_records + 1] = static_cast<uint8_t>((*b)[first_records + 1] + 1);
             reseal(b);
         },
         kReplayFrameMismatch},
        {"segment count",
         [](std::vector<uint8_t>* b) {
             // Claims a third segment where the file holds two.
             put32(b, kReplaySegmentsAt, 3);
             reseal(b);
         },
         kReplayBadLayout},
        {"second segment at power-on",
         [=](std::vector<uint8_t>* b) {
             // The first segment starts at power-on and the second one follows directly after its
             // records, so their length in bytes leads to the second header.
             const size_t second = first_records + get32(*b, first_seg + kReplaySegRecordBytesAt);
             // A start value of 0 marks power-on, which is accepted for the first segment but not
             // for a later one.
             put32(b, second + kReplaySegStartAt, 0);
             reseal(b);
         },
         kReplayBadLayout},
        {"battery size",
         [](std::vector<uint8_t>* b) {
             put32(b, kReplayBatteryAt, get32(*b, kReplayBatteryAt) - 1);
             reseal(b);
         },
         kReplayBadLayout},
        {"unknown settings",
         [=](std::vector<uint8_t>* b) {
             // The bit 0x80 belongs to no known setting, and a file that uses it must be refused
             // rather than played with the bit ignored.
             put32(b, first_seg + kReplaySegSettingsAt, 0x80);
             reseal(b);
         },
         kReplayBadLayout},
    };
    for (const DamageCase& dc : cases) {
        // Each case damages a fresh copy, so no damage carries over into the next.
        std::vector<uint8_t> bad = good;
        dc.damage(&bad);
        Replay out;
        // Filled with a wrong value beforehand, which shows that a refused file leaves an emptied
        // replay and not old contents.
        out.frames = 99;
        EXPECT_EQ(replay_decode(bad.data(), bad.size(), &out), dc.expected) << dc.name;
        EXPECT_TRUE(out.segments.empty()) << dc.name;
        EXPECT_EQ(out.frames, 0u) << dc.name;
    }
}

// Bytes changed at random by a writer that knew the checksum, and cuts anywhere: every one is
// decoded without reading outside the file, and refused unless it still fits together.
TEST(ReplayRefused, RandomChangesNeverReadOutside) {
    const std::vector<uint8_t> good = two_segment_file();
    uint32_t seed = 99;
    // A small generator with a fixed seed, so a failing case comes back on the next run. It
    // returns 0 to n - 1, so n must not be 0.
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int refused = 0;
    for (int i = 0; i < 400; i++) {
        std::vector<uint8_t> bad = good;
        if (i % 4 == 0) {
            // One case in four is cut to a length from 0 to one byte short of the whole, and the
            // checksum is not made right again.
            bad.resize(next(static_cast<uint32_t>(good.size())));
        } else {
            // Mostly in the header, the segment headers and the records, where the counts are.
            const uint32_t span = i % 2 ? 200u : static_cast<uint32_t>(good.size() - 4);
            // For i = 1, 9, 17 and so on the change falls in the last 150 bytes before the
            // checksum. Other odd numbers change the first 200 bytes, and the remaining even ones
            // any byte before the checksum.
            const size_t at = i % 8 == 1 ? good.size() - 4 - next(150) : next(span);
            bad[at] = static_cast<uint8_t>(next(256));
            // Without this the checksum would stop nearly all changes, and the checks on counts
            // and lengths behind it would hardly run.
            reseal(&bad);
        }
        Replay out;
        const ReplayCheck c = replay_decode(bad.data(), bad.size(), &out);
        if (c != kReplayOk) {
            refused++;
            EXPECT_TRUE(out.segments.empty());
        } else {
            uint64_t frames = 0;
            for (const ReplaySegment& seg : out.segments) frames += seg.frames;
            // A changed byte can still give a valid file, for instance with another button. The
            // totals must then agree all the same.
            EXPECT_EQ(frames, out.frames);
        }
    }
    // The cuts make up 100 of the 400 cases, so at least one changed file must be refused as well.
    EXPECT_GT(refused, 100);
}

TEST(ReplayRefused, OtherRomAndAGameThatHasRun) {
    const std::vector<uint8_t> file = two_segment_file();
    Replay r;
    ASSERT_EQ(replay_decode(file.data(), file.size(), &r), kReplayOk);

    GameRig other;
    ASSERT_TRUE(rig_open(&other, kRigIdleMain)) << other.error;
    EXPECT_EQ(replay_check_rom(&r, other.ctx->machine.rom, other.ctx->machine.rom_size), kReplayOtherRom);
    const std::vector<uint8_t> before = state_of(other.ctx);
    ReplayPlayer p;
    EXPECT_EQ(replay_play_begin(&p, &r, other.ctx), kReplayOtherRom);
    // A refusal must come before anything is loaded: the game is still in the state it had.
    EXPECT_EQ(state_of(other.ctx), before);
    uint8_t b = 0;
    // After a refused start the player has no frames to give, so a caller that ignores the result
    // does not run the game.
    EXPECT_FALSE(replay_play_next(&p, other.ctx, &b));
    rig_close(&other);

    // Recorded from power-on: a game that has already run cannot play it.
    GameRig same;
    ASSERT_TRUE(rig_open(&same, kRigPlayMain)) << same.error;
    EXPECT_EQ(replay_check_rom(&r, same.ctx->machine.rom, same.ctx->machine.rom_size), kReplayOk);
    game_frame_step(same.ctx, 0);
    // The ROM matches, but the first segment starts at power-on and one frame has already been
    // run. A recording that starts from a state does not have this limit.
    EXPECT_EQ(replay_play_begin(&p, &r, same.ctx), kReplayWrongStart);
    rig_close(&same);
}

TEST(ReplayRecorder, RunsAndRewinds) {
    GameRig g;
    ASSERT_TRUE(rig_open(&g, kRigIdleMain)) << g.error;
    Replay r;
    replay_record_power_on(&r, g.ctx);
    // Four runs: three frames of 0, two of 1, one of 0 and four of 0x80. Equal neighbours are
    // joined, but the later 0 starts a run of its own.
    const uint8_t script[] = {0, 0, 0, 1, 1, 0, 0x80, 0x80, 0x80, 0x80};
    // The recorder takes its frames without the game being stepped, which is enough to look at how
    // the runs are kept.
    for (uint8_t b : script) replay_record_frame(&r, g.ctx, b);
    ASSERT_EQ(r.segments[0].runs.size(), 4u);
    EXPECT_EQ(r.frames, 10u);
    EXPECT_EQ(replay_truncate(&r, 5), 5u);  // back into the run of 1s
    ASSERT_EQ(r.segments[0].runs.size(), 2u);
    EXPECT_EQ(r.segments[0].runs.back().frames, 2u);
    // Asks for 50 with 5 frames left, and the result tells how many were really taken off.
    EXPECT_EQ(replay_truncate(&r, 50), 5u);  // no further than the start
    EXPECT_EQ(r.frames, 0u);
    // The first segment stays although it is empty, so recording can go on below without a new
    // start.
    ASSERT_EQ(r.segments.size(), 1u);

    // A run longer than a record holds is written as several records.
    for (long f = 0; f < 70000; f++) replay_record_frame(&r, g.ctx, 0x02);
    const std::vector<uint8_t> file = replay_encode(&r);
    Replay back;
    ASSERT_EQ(replay_decode(file.data(), file.size(), &back), kReplayOk);
    // Decoding joins the split records again, so the run comes back as it was recorded.
    ASSERT_EQ(back.segments[0].runs.size(), 1u);
    EXPECT_EQ(back.segments[0].runs[0].frames, 70000u);
    rig_close(&g);
}

// Ten minutes of play with the buttons of a scripted game: the flippers pressed for a few frames
// every second or so, now and then a nudge or Start. The replay is a few kilobytes.
TEST(ReplaySize, TenMinutesOfScriptedPlay) {
    GameRig g;
    ASSERT_TRUE(rig_open(&g, kRigIdleMain)) << g.error;
    host_settings(g.ctx);
    Replay r;
    replay_record_power_on(&r, g.ctx);
    // The clock rate divided by the clocks of one frame gives 35836 whole frames. The product is
    // 2516582400, too large for 32 signed bits, hence the LL.
    const long frames = static_cast<long>(10LL * 60 * 4194304 / 70224);
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    long f = 0;
    while (f < frames) {
        // A pause of 20 to 89 frames and then a press of 4 to 17, so about 65 frames and two runs
        // a round on average.
        const long idle = 20 + static_cast<long>(next(70));
        const long held = 4 + static_cast<long>(next(14));
        const uint8_t press = next(10) == 0 ? 0x08 : next(6) == 0 ? 0x40 : next(2) ? 0x01 : 0x20;
        // Both counters advance together, and the frame limit is tested here as well, so the last
        // round may be cut short and the total is exact.
        for (long i = 0; i < idle + held && f < frames; i++, f++) {
            const uint8_t b = i < idle ? 0 : press;
            replay_record_frame(&r, g.ctx, b);
            game_frame_step(g.ctx, b);
        }
    }
    const std::vector<uint8_t> file = replay_encode(&r);
    std::printf("replay of %ld frames (10 minutes) with %zu bytes of cartridge RAM: %zu bytes\n", frames,
                r.battery.size(), file.size());
    // Around 550 rounds of two runs each have to fit. A format that spent even one byte on each
    // frame would need over 35000.
    EXPECT_LT(file.size(), 8192u);
    Replay back;
    EXPECT_EQ(replay_decode(file.data(), file.size(), &back), kReplayOk);
    EXPECT_EQ(back.frames, static_cast<uint64_t>(frames));
    rig_close(&g);
}

}  // namespace
