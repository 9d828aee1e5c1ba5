// A corvane-cli command called in the test program, its output captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What a command gave: its exit code, standard output and standard error.
struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

// A command's entry point (cmd_run, cmd_info, ...).
using CliCommand = int (*)(int argc, char** argv, std::FILE* out, std::FILE* err);

// Calls the command on args (its own, without the tool's name and the command's).
CliResult call_cli(CliCommand command, std::vector<std::string> args);
