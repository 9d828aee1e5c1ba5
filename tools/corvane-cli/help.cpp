#include "tools/corvane-cli/help.h"

#include <cstring>

namespace {

constexpr int kTextColumn = 26;  // where explanations start
constexpr int kLineWidth = 100;

// Writes text from column `indent` on, breaking at spaces before kLineWidth; the first line
// continues wherever the caller left the cursor (`column`).
void put_wrapped(std::FILE* out, const char* text, int column, int indent) {
    const char* p = text;
    bool first = true;
    while (*p) {
        const char* word_end = p;
        while (*word_end && *word_end != ' ') word_end++;
        const int n = static_cast<int>(word_end - p);
        if (!first && column + 1 + n > kLineWidth) {
            std::fprintf(out, "\n%*s", indent, "");
            column = indent;
        } else if (!first) {
            std::fputc(' ', out);
            column++;
        }
        first = false;
        std::fwrite(p, 1, static_cast<size_t>(n), out);
        column += n;
        p = word_end;
        while (*p == ' ') p++;
    }
    std::fputc('\n', out);
}

}  // namespace

bool wants_help(int argc, char** argv) {
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

void print_help(std::FILE* out, const CommandHelp* help) {
    std::fprintf(out, "usage: %s\n\n", help->usage);
    put_wrapped(out, help->about, 0, 0);
    std::fprintf(out, "\noptions:\n");
    for (size_t i = 0; i < help->option_count; i++) {
        const HelpOption& o = help->options[i];
        int column = std::fprintf(out, "  %s", o.option);
        if (column >= kTextColumn - 1) {
            std::fprintf(out, "\n");
            column = 0;
        }
        std::fprintf(out, "%*s", kTextColumn - column, "");
        put_wrapped(out, o.explains, kTextColumn, kTextColumn);
        // A command line is not broken, so that it can be copied whole.
        std::fprintf(out, "%*sexample: %s\n", kTextColumn, "", o.example);
    }
    std::fprintf(out, "  -h, --help%*sthis text\n", kTextColumn - 12, "");
}
