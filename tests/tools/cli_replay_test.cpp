// corvane-cli run --record and --replay on the test rig's game: a replay played back ends in the
// byte-identical state file of the recorded run, from power-on, from a state and across quick
// loads; damaged and foreign replays are refused with the reason and nothing written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game/context.h"
#include "tests/support/cli_session.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/run_options.h"

namespace {

namespace fs = std::filesystem;

using Result = CliRun;

// A failed ASSERT leaves this helper but not the test that called it; the test goes on with the
// failure recorded.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(write_file_bytes(path, bytes)) << path;
}

// Sets up runs of the command on the rig's game. A test gets a new game from fresh for each run,
// so nothing but the files named through path can carry from a recording to its playback.
class CliReplay : public CliRigTest {
protected:
    CliReplay() : CliRigTest("replay") {}

    GameContext* fresh(const char* program = kRigPlayMain) { return fresh_game(program); }

    static Result run_on(GameContext* ctx, std::vector<std::string> args) {
        return run_cli_session(ctx, std::move(args));
    }
};

// An entry holds until the next: left+a on frame 40, left alone from 41 to 89, nothing from 90.
// The last entry is at 262, so a run of 300 frames ends with the buttons released.
const char kScript[] = "5=a,40=left+a,41=left,90=-,120=right,121=right+b,200=a+b,230=-,260=start,262=-";

struct RecordCase {
    const char* name;
    std::vector<std::string> extra;  // state files: "S0" stands for a state saved by an earlier run
};

// Records a run with its final state, plays the replay in a new game and compares the two state
// files byte by byte.
TEST_F(CliReplay, PlaybackEndsInTheRecordedState) {
    // States to start from and to load: the end of earlier runs.
    ASSERT_EQ(run_on(fresh(), {"--frames", "70", "--input", "3=a,30=b", "--state-out", path("s0")}).code, 0);
    ASSERT_EQ(run_on(fresh(), {"--frames", "130", "--input", "10=right", "--state-out", path("s1")}).code, 0);
    // Playback is given just the replay file. Start state, quick loads and the narrow table
    // therefore have to come out of the replay itself, or the final states would differ.
    const RecordCase cases[] = {
        {"power-on", {}},
        {"narrow", {"--narrow"}},
        {"from a state", {"--state-in", path("s0")}},
        {"across a quick load", {"--load-state", "150=" + path("s1")}},
        {"from a state across two quick loads",
         {"--state-in", path("s1"), "--load-state", "100=" + path("s0"), "--load-state",
          "200=" + path("s1")}},
    };
    for (const RecordCase& rc : cases) {
        // The same 300 frames and script for all cases; the extra options are appended, so the
        // cases differ in nothing else.
        std::vector<std::string> rec = {"--frames", "300",     "--input",     kScript,
                                        "--record", path("r"), "--state-out", path("recorded")};
        rec.insert(rec.end(), rc.extra.begin(), rc.extra.end());
        GameContext* a = fresh();
        // extra is empty for the power-on case, so that is tested before its first element is
        // read.
        if (!rc.extra.empty() && rc.extra[0] == "--narrow")
            set_narrow_table(a, true);  // as the command opens it
        const Result recorded = run_on(a, rec);
        ASSERT_EQ(recorded.code, 0) << rc.name << ": " << recorded.err;

        // This game is not set to the narrow table by the test, not even for the narrow case,
        // where the replay has to bring that about.
        const Result played = run_on(fresh(), {"--replay", path("r"), "--state-out", path("played")});
        ASSERT_EQ(played.code, 0) << rc.name << ": " << played.err;
        EXPECT_EQ(played.out, recorded.out) << rc.name;  // the hash of the last picture
        const std::vector<uint8_t> want = read_file_bytes(path("recorded"));
        // Without this, two empty results would compare as equal and the case would pass with
        // nothing saved.
        ASSERT_FALSE(want.empty());
        // Compared with == inside EXPECT_TRUE so that a difference does not print the bytes of
        // both files.
        EXPECT_TRUE(read_file_bytes(path("played")) == want) << rc.name;
    }
}

TEST_F(CliReplay, FramesPlaysThePartOfTheReplay) {
    ASSERT_EQ(run_on(fresh(), {"--frames", "300", "--input", kScript, "--record", path("r")}).code, 0);
    // The measure for the partial playback is a plain run of 125 frames with the same script.
    // Frame 125 lies within right+b, held from 121 to 199, so the cut falls while buttons are
    // down.
    ASSERT_EQ(run_on(fresh(), {"--frames", "125", "--input", kScript, "--state-out", path("part")}).code, 0);
    const Result played =
        run_on(fresh(), {"--replay", path("r"), "--frames", "125", "--state-out", path("p")});
    ASSERT_EQ(played.code, 0) << played.err;
    EXPECT_TRUE(read_file_bytes(path("p")) == read_file_bytes(path("part")));

    // One frame more than was recorded is refused with code 1. The replay has to be read before
    // this can be known, so it is not a usage error with code 2, and no state file may be left.
    const Result longer =
        run_on(fresh(), {"--replay", path("r"), "--frames", "301", "--state-out", path("q")});
    EXPECT_EQ(longer.code, 1);
    EXPECT_NE(longer.err.find("more than the 300 frames"), std::string::npos) << longer.err;
    EXPECT_FALSE(fs::exists(path("q")));
}

TEST_F(CliReplay, RefusedReplaysWriteNothing) {
    ASSERT_EQ(run_on(fresh(), {"--frames", "120", "--input", kScript, "--record", path("r")}).code, 0);
    const std::vector<uint8_t> good = read_file_bytes(path("r"));
    // The changes below reach 10 bytes back from the end, so a shorter file would be indexed out
    // of range.
    ASSERT_GT(good.size(), 10u);
    std::vector<uint8_t> flipped = good;
    // A single flipped bit with the length unchanged, so the checksum has to find it. Dropping
    // three bytes instead must be told apart as a file cut short.
    flipped[flipped.size() - 10] ^= 0x04;
    write_bytes(path("flipped"), flipped);
    write_bytes(path("cut"), std::vector<uint8_t>(good.begin(), good.end() - 3));
    std::vector<uint8_t> newer = good;
    // The checksum is not made anew after this change, yet the expected message is the one about a
    // newer version. The version must thus be judged ahead of the damage.
    newer[4] = 9;
    write_bytes(path("newer"), newer);
    write_bytes(path("text"), {'h', 'e', 'l', 'l', 'o'});

    struct Case {
        const char* file;
        const char* program;
        const char* says;
    };
    // "missing" is a file that was not written. "r" is the unharmed recording, played on a game
    // with another program, so it is refused for its ROM alone.
    const Case cases[] = {
        {"flipped", kRigPlayMain, "this replay cannot be played: damaged (checksum)"},
        {"cut", kRigPlayMain, "this replay cannot be played: damaged (cut short)"},
        {"newer", kRigPlayMain, "written by a newer version of the program"},
        {"text", kRigPlayMain, "this replay cannot be played: not a replay"},
        {"missing", kRigPlayMain, "cannot open"},
        {"r", kRigIdleMain, "recorded with another ROM (Quillon Pinball"},
    };
    for (const Case& c : cases) {
        // Asks for several output files at once, so a refusal that came after one of them was
        // opened would show. The names are the same for all cases; a file left by one case would
        // fail the next as well.
        std::vector<std::string> args = {"--replay",  path(c.file), "--state-out",
                                         path("out"), "--wav",      path("out.wav")};
        if (have_png_support()) args.insert(args.end(), {"--png", path("out.png")});
        const Result r = run_on(fresh(c.program), args);
        EXPECT_EQ(r.code, 1) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.file;
        for (const char* name : {"out", "out.wav", "out.png"}) EXPECT_FALSE(fs::exists(path(name))) << c.file;
    }
}

TEST_F(CliReplay, OptionsThatCannotGoWithAReplay) {
    // A replay already fixes input, start state, loads and table, so these options contradict it.
    // The next three have a load after the last frame, two loads on one frame, and a frame that is
    // no number. The last asks a bare run to record.
    const std::vector<std::vector<std::string>> cases = {
        {"--replay", "r", "--input", "3=a"},
        {"--replay", "r", "--state-in", "s"},
        {"--replay", "r", "--load-state", "3=s"},
        {"--replay", "r", "--record", "q"},
        {"--replay", "r", "--narrow"},
        {"--frames", "10", "--load-state", "11=s"},
        {"--frames", "10", "--load-state", "5=s", "--load-state", "5=t"},
        {"--frames", "10", "--load-state", "x=s"},
        {"--frames", "10", "--bare", "--record", "r"},
    };
    for (const std::vector<std::string>& args : cases) {
        const Result r = run_on(fresh(), args);
        // The files named here are not created. Code 2, not the 1 of a file that cannot be opened,
        // shows that the combination is refused first. args[2] exists in each list and labels the
        // failure.
        EXPECT_EQ(r.code, 2) << args[2];
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
