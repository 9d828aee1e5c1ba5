// corvane-cli run --rewind and --lookahead on the rig's game in table-like play: the states written
// are those of the timeline the options describe, and the pictures those a player would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game/context.h"
#include "tests/support/cli_session.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/table_play.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/run_options.h"

namespace {

namespace fs = std::filesystem;

using Result = CliRun;

// Plays the rig's game through the command line tool, each run() call on a rig of its own, and
// compares what two calls leave behind: state and sound files byte for byte, and the printed text.
// No game is shared between calls, so a timeline reached by rewinding or looking ahead must be
// rebuilt in full by a second, simpler run. The files go into a scratch directory made before each
// test and removed after it.
class RunTimelineCli : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = make_scratch_dir("cli-timeline");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_scratch_dir(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    static std::vector<uint8_t> bytes(const std::string& p) { return read_file_bytes(p); }

    // Parses the arguments (the ROM named "rig") and runs them on a fresh table-play game.
    static Result run(std::vector<std::string> args) {
        GameRig rig;
        // A rig that does not open gives parsed true with the code -2. That passes neither the
        // tests that expect code 0 nor the one that expects the arguments to be refused.
        if (!table_play_open(&rig)) return {true, -2, "", rig.error};
        apply_host_settings(rig.ctx, false);
        Result r = run_cli_session(rig.ctx, std::move(args));
        rig_close(&rig);
        return r;
    }
};

// Each entry is FRAME=BUTTONS and holds until the next one; "-" lets go. The late entries lie
// around frame 1700 on purpose: "a" goes down at 1690 and is still held there, while "b" at 1990
// lies in the stretch that the rewind takes back.
const char kInput[] = "100=a,130=-,600=left,640=-,1690=a,1990=b,2000=-";

// The rewind comes at the last frame, so nothing is played after it: 2000 - 300 leaves the game at
// frame 1700. The press of "b" at 1990 must leave no trace in the state.
TEST_F(RunTimelineCli, StateAfterARewindIsThatOfThePlainRunSoMuchShorter) {
    const std::string plain = path("plain.state");
    const std::string rewound = path("rewound.state");
    const Result a = run({"--frames", "1700", "--input", kInput, "--state-out", plain});
    ASSERT_EQ(a.code, 0) << a.err;
    const Result b =
        run({"--frames", "2000", "--input", kInput, "--rewind", "2000=300", "--state-out", rewound});
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_TRUE(bytes(plain) == bytes(rewound)) << "the states differ";
    EXPECT_EQ(a.out, b.out) << "the picture after the rewind is that of frame 1700";
}

// The frames in --rewind count frames played and are not reduced by earlier rewinds. Here 400
// played less 1 and 99 leaves 300, 300 more make 600, less 50 is 550, and the last 300 give 850.
// The options are out of order and two share frame 400, so neither order nor repetition may
// matter.
TEST_F(RunTimelineCli, SeveralRewindsAndTheRunGoingOnAfterThem) {
    // Without buttons the game's timeline is the frames played less those taken back.
    const std::string plain = path("plain.state");
    const std::string rewound = path("rewound.state");
    const Result a = run({"--frames", "850", "--state-out", plain});
    ASSERT_EQ(a.code, 0) << a.err;
    const Result b = run({"--frames", "1000", "--rewind", "700=50", "--rewind", "400=1", "--rewind", "400=99",
                          "--state-out", rewound, "--status"});
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_TRUE(bytes(plain) == bytes(rewound)) << "the states differ";
    // The game's own frame count went back with it.
    EXPECT_NE(b.out.find("serial "), std::string::npos) << b.out;
}

TEST_F(RunTimelineCli, RewindsThatCannotBeDoneAreRefusedBeforeTheRun) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Several cases sit one step past a limit. With 100=60 the game is back at 40, the 50 frames
    // up to 150 bring it to 90, and 91 is one too many; 4501 is one more than the buffer holds.
    const Case cases[] = {
        {{"--frames", "100", "--rewind", "50=51"}, "goes back further than the 50 frames played by then"},
        {{"--frames", "200", "--rewind", "100=60", "--rewind", "150=91"},
         "goes back further than the 90 frames played by then"},
        {{"--frames", "6000", "--rewind", "6000=4501"}, "further than the rewind buffer holds (4500 frames)"},
        {{"--frames", "100", "--rewind", "101=1"}, "after the last frame 100"},
        {{"--frames", "100", "--rewind", "50"}, "is not FRAME=FRAMES"},
        {{"--frames", "100", "--rewind", "0=5"}, "is not FRAME=FRAMES"},
        {{"--frames", "100", "--rewind", "50=0"}, "is not FRAME=FRAMES"},
        {{"--frames", "100", "--rewind", "5=x"}, "is not FRAME=FRAMES"},
        {{"--frames", "100", "--bare", "--rewind", "50=5"}, "needs the game"},
        {{"--frames", "100", "--lookahead", "4"}, "--lookahead needs 0 to 3 frames"},
        {{"--frames", "100", "--lookahead", "-1"}, "--lookahead needs 0 to 3 frames"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        // The fourth argument labels the case, so every row needs at least four.
        EXPECT_FALSE(r.parsed) << c.args[3];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The limits themselves are allowed.
    EXPECT_EQ(run({"--frames", "100", "--rewind", "50=50"}).code, 0);
    EXPECT_EQ(run({"--frames", "100", "--lookahead", "3"}).code, 0);
}

TEST_F(RunTimelineCli, LookaheadShowsLaterPicturesAndWritesTheRealState) {
    const std::string plain_state = path("plain.state");
    const std::string plain_wav = path("plain.wav");
    const Result plain =
        run({"--frames", "300", "--input", "40=a,90=-", "--state-out", plain_state, "--wav", plain_wav});
    ASSERT_EQ(plain.code, 0) << plain.err;
    // Zero is included: asking for no look-ahead must give the same files as leaving the option
    // out.
    for (int n = 0; n <= 3; n++) {
        SCOPED_TRACE("look-ahead " + std::to_string(n));
        const std::string state = path("ahead" + std::to_string(n) + ".state");
        const std::string wav = path("ahead" + std::to_string(n) + ".wav");
        const Result ahead = run({"--frames", "300", "--input", "40=a,90=-", "--lookahead", std::to_string(n),
                                  "--state-out", state, "--wav", wav});
        ASSERT_EQ(ahead.code, 0) << ahead.err;
        EXPECT_TRUE(bytes(state) == bytes(plain_state)) << "the states differ";
        EXPECT_TRUE(bytes(wav) == bytes(plain_wav)) << "the sound differs";
        // The picture shown after frame 300 is the plain run's after 300 + N (no button changes).
        const Result later = run({"--frames", std::to_string(300 + n), "--input", "40=a,90=-"});
        ASSERT_EQ(later.code, 0) << later.err;
        EXPECT_EQ(ahead.out, later.out);
    }
    // A press at frame 40 shows N frames sooner than without look-ahead, but not before it is made.
    auto first_shown = [](int n) {
        // Each length is run with and without the press, so movement the game makes by itself
        // cancels out and a difference comes from the button. The search starts before frame 40 to
        // catch a press that shows too early.
        for (int f = 36; f <= 46; f++) {
            const Result pressed =
                run({"--frames", std::to_string(f), "--input", "40=a", "--lookahead", std::to_string(n)});
            const Result idle = run({"--frames", std::to_string(f), "--lookahead", std::to_string(n)});
            if (pressed.out != idle.out) return f;
        }
        // No difference in the whole range; the check for more than 40 below rejects this value
        // too.
        return -1;
    };
    const int plain_frame = first_shown(0);
    ASSERT_GT(plain_frame, 40) << "the game shows a press a frame after it reads it";
    // The gain is cut off at the press itself: if the plain run showed it at 41, one frame of
    // look-ahead would give 40, and two would still give 40, not 39.
    EXPECT_EQ(first_shown(1), std::max(40, plain_frame - 1));
    EXPECT_EQ(first_shown(2), std::max(40, plain_frame - 2));
}

}  // namespace
