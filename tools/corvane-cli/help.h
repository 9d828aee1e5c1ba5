// The --help text of corvane-cli and of each command, printed from a table of its options so that an
// option is documented by adding one line next to where it is parsed.
#pragma once

#include <cstddef>
#include <cstdio>

struct HelpOption {
    const char* option;  // as written, with its value: "--frames N"
    const char* explains;
    const char* example;  // a whole command line that uses it
};

struct CommandHelp {
    const char* usage;  // the line after "usage: "
    const char* about;  // what the command does, one or more sentences
    const HelpOption* options;
    size_t option_count;
};

// True when an argument is -h or --help: the command then prints its help, whatever else was given.
// A file of that name is still reached as ./--help.
bool wants_help(int argc, char** argv);

// The usage, the text about the command and every option with its example.
void print_help(std::FILE* out, const CommandHelp* help);

template <size_t N>
constexpr CommandHelp command_help(const char* usage, const char* about, const HelpOption (&options)[N]) {
    return CommandHelp{usage, about, options, N};
}
