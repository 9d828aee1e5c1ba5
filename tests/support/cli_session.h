// corvane-cli run's game session driven in the test program, as the command drives it.
#pragma once

#include <string>
#include <vector>

#include "game/context.h"

struct CliRun {
    bool parsed;      // the arguments were accepted
    int code;         // the session's exit code; 2, the command's, when the arguments were refused
    std::string out;  // standard output
    std::string err;  // standard error; the parser's message when the arguments were refused
};

// Parses args as `corvane-cli run` does, after a ROM named "rig", and runs the session on ctx.
CliRun run_cli_session(GameContext* ctx, std::vector<std::string> args);
