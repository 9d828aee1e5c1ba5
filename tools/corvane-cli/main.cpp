// corvane-cli: command-line access to the machine and the game adaptation.
#include <cstdio>
#include <cstring>

#include "tools/corvane-cli/commands.h"

namespace {

#ifndef CORVANE_HAVE_EXPORT
// Takes the export entry of kCommands when the build has no video export. The name is then still
// recognised, and the user gets the reason with exit code 1 instead of "unknown command" with exit
// code 2.
int export_not_built(int, char**, std::FILE*, std::FILE* err) {
    std::fprintf(err,
                 "corvane-cli export: this corvane-cli is built without video export (it needs FFmpeg's "
                 "libraries, in the Linux build)\n");
    return 1;
}
#endif

struct Command {
    const char* name;
    int (*run)(int argc, char** argv, std::FILE* out, std::FILE* err);
    const char* summary;  // one line of the tool's help
};

// Dispatch, the usage line and the help text all walk this table, so an entry added here is
// reachable and listed everywhere. Names are compared whole and with case.
const Command kCommands[] = {
    {"info", cmd_info, "what a ROM file is and whether the game adaptation accepts it"},
    {"run", cmd_run, "runs a ROM for some frames: picture hash, pictures, sound, states, status lines"},
    {"testrom", cmd_testrom, "runs a public test ROM on the bare machine and prints its verdict"},
    {"bench", cmd_bench, "times the game's frame step, or the bare machine (--bare)"},
#ifdef CORVANE_HAVE_EXPORT
    {"export", cmd_export, "writes a replay as an MP4 video of the whole table, with its sound"},
#else
    {"export", export_not_built, "(not built in: needs FFmpeg's libraries, in the Linux build)"},
#endif
};

// The short form for mistakes: main prints it on stderr and returns 2, while help, which was asked
// for, goes to stdout with exit code 0.
void usage(std::FILE* f) {
    std::fprintf(f, "usage: corvane-cli COMMAND ...\ncommands:");
    for (const Command& c : kCommands) std::fprintf(f, " %s", c.name);
    std::fprintf(f, "\n");
#ifndef CORVANE_HAVE_EXPORT
    std::fprintf(f, "(export is not built in: it needs FFmpeg's libraries, in the Linux build)\n");
#endif
}

void help(std::FILE* f) {
    std::fprintf(f,
                 "usage: corvane-cli COMMAND [ARGUMENTS]\n\n"
                 "Command-line access to Corvane's Game Boy Color machine and its adaptation to the game.\n\n"
                 "commands:\n");
    for (const Command& c : kCommands) std::fprintf(f, "  %-10s %s\n", c.name, c.summary ? c.summary : "");
    std::fprintf(f,
                 "\n\"corvane-cli COMMAND --help\" (or -h) explains a command's options, with examples:\n"
                 "  corvane-cli run --help\n");
}

bool is_help(const char* a) {
    return std::strcmp(a, "help") == 0 || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (is_help(argv[1])) {
        // "help COMMAND" is that command's --help.
        if (argc >= 3) {
            for (const Command& c : kCommands) {
                if (std::strcmp(argv[2], c.name) == 0) {
                    // run takes char**, and a string literal does not convert to char*, hence the
                    // writable array. The command sees one argument and a closing null, just as if
                    // --help had been typed after its name.
                    char flag[] = "--help";
                    char* args[] = {flag, nullptr};
                    return c.run(1, args, stdout, stderr);
                }
            }
            std::fprintf(stderr, "corvane-cli: unknown command '%s'\n", argv[2]);
            usage(stderr);
            return 2;
        }
        help(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        // A command gets only what follows its name: "corvane-cli run x.gbc --frames 60" has argc
        // 5, so run is called with argc 3 and its argv[0] is "x.gbc", not a program name.
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2, stdout, stderr);
    }
    std::fprintf(stderr, "corvane-cli: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
