/*
 * Runs the tool's game session inside the test program: the tool's own parser sees the arguments
 * first, and only accepted ones reach the session, whose output is read back from temporary
 * streams. The fixture keeps its games in rigs_ until TearDown.
 */
#include "tests/support/cli_session.h"

#include <cstdio>

#include "tests/support/files.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/run_options.h"

CliRun run_cli_session(GameContext* ctx, std::vector<std::string> args) {
    args.insert(args.begin(), "rig");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    RunOptions o;
    char error[512] = "";
    // Refused arguments return before any stream is opened.
    if (!parse_run_options(static_cast<int>(argv.size()), argv.data(), &o, error, sizeof error)) {
        return {false, 2, "", error};
    }
    std::FILE* out = temp_stream();
    std::FILE* err = temp_stream();
    const int code = run_game_session(ctx, &o, out, err);
    CliRun r{true, code, read_back(out), read_back(err)};
    return r;
}

void CliRigTest::SetUp() {
    dir = make_scratch_dir(std::string("cli-") + name_);
    ASSERT_FALSE(dir.empty()) << "no scratch folder for " << name_;
}

void CliRigTest::TearDown() {
    for (GameRig* r : rigs_) {
        rig_close(r);
        delete r;
    }
    rigs_.clear();
    remove_scratch_dir(dir);
}

GameContext* CliRigTest::fresh_game(const char* program) {
    GameRig* r = new GameRig;
    // Registered before opening, so TearDown also closes and deletes a rig that failed to open.
    rigs_.push_back(r);
    EXPECT_TRUE(rig_open(r, program)) << r->error;
    apply_host_settings(r->ctx, false);
    return r->ctx;
}
