#include "tools/corvane-cli/commands.h"

int cmd_info(int, char**, std::FILE*, std::FILE* err) {
    std::fprintf(err, "corvane-cli info: not built yet\n");
    return 1;
}
