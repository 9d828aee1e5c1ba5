// corvane-cli run's game session driven in the test program, as the command drives it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/context.h"
#include "tests/support/game_rig.h"

struct CliRun {
    bool parsed;      // the arguments were accepted
    int code;         // the session's exit code; 2, the command's, when the arguments were refused
    std::string out;  // standard output
    std::string err;  // standard error; the parser's message when the arguments were refused
};

// Parses args as `corvane-cli run` does, after a ROM named "rig", and runs the session on ctx.
CliRun run_cli_session(GameContext* ctx, std::vector<std::string> args);

// A test of corvane-cli run on rig games: a scratch folder of its own, removed afterwards, and the
// games it opened, closed afterwards.
class CliRigTest : public ::testing::Test {
protected:
    explicit CliRigTest(const char* name) : name_(name) {}

    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A freshly opened game on the rig program given, with the program's settings, as corvane-cli
    // run opens one.
    GameContext* fresh_game(const char* program);

    std::filesystem::path dir;

private:
    const char* name_;
    std::vector<GameRig*> rigs_;
};
