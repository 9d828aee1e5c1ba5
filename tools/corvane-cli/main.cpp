// corvane-cli: command-line access to the machine and the game adaptation.
#include <cstdio>
#include <cstring>

#include "tools/corvane-cli/commands.h"

namespace {

#ifndef CORVANE_HAVE_EXPORT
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
};

const Command kCommands[] = {
    {"info", cmd_info},     {"run", cmd_run}, {"testrom", cmd_testrom}, {"bench", cmd_bench},
#ifdef CORVANE_HAVE_EXPORT
    {"export", cmd_export},
#else
    {"export", export_not_built},
#endif
};

void usage(std::FILE* f) {
    std::fprintf(f, "usage: corvane-cli COMMAND ...\ncommands:");
    for (const Command& c : kCommands) std::fprintf(f, " %s", c.name);
    std::fprintf(f, "\n");
#ifndef CORVANE_HAVE_EXPORT
    std::fprintf(f, "(export is not built in: it needs FFmpeg's libraries, in the Linux build)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2, stdout, stderr);
    }
    std::fprintf(stderr, "corvane-cli: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
