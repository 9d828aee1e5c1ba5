/*
 * Runs a command function with its output and errors sent to temporary streams, then reads both
 * back beside the exit code.
 */
#include "tests/support/cli_call.h"

#include "tests/support/temp_stream.h"

CliResult call_cli(CliCommand command, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = temp_stream();
    std::FILE* err = temp_stream();
    CliResult r;
    r.code = command(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = read_back(out);
    r.err = read_back(err);
    return r;
}
