// corvane-cli: command-line access to the machine and the game adaptation.
#include <cstdio>
#include <cstring>

#include "tools/corvane-cli/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv, std::FILE* out, std::FILE* err);
};

const Command kCommands[] = {
    {"info", cmd_info},
    {"run", cmd_run},
    {"testrom", cmd_testrom},
    {"bench", cmd_bench},
};

void usage(std::FILE* f) {
    std::fprintf(f, "usage: corvane-cli COMMAND ...\ncommands:");
    for (const Command& c : kCommands) std::fprintf(f, " %s", c.name);
    std::fprintf(f, "\n");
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
