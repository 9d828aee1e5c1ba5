/*
 * Builds the argument list for a file dialog and takes the chosen path from what the dialog
 * printed. chooser_command looks for zenity first, then kdialog, through find_on_path, which
 * leaves the test of each candidate to the caller's is_program. Texts made at run time are stored
 * in the record, and argv points at them or at constants.
 */
#include "platform/sdl/chooser.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kZenityFilterRoms = "--file-filter=Game Boy Color ROM (*.gbc, *.gb) | *.gbc *.gb *.cgb";
constexpr const char* kZenityFilterAll = "--file-filter=All files | *";
constexpr const char* kKdialogFilter = "*.gbc *.gb *.cgb|Game Boy Color ROM";

void add_arg(ChooserCommand* c, const char* arg) {
    // argv has one slot beyond kChooserMaxArgs, so the closing null fits even when the list is
    // full.
    if (c->argc < kChooserMaxArgs) c->argv[c->argc++] = arg;
    c->argv[c->argc] = nullptr;
}

}  // namespace

bool find_on_path(const char* path_list, const char* name, IsProgramFn is_program, void* user, char* out,
                  size_t size) {
    if (!path_list || !name || !*name || size == 0) return false;
    const size_t name_len = std::strlen(name);
    const char* p = path_list;
    while (true) {
        const char* end = std::strchr(p, ':');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len > 0) {
            char candidate[kPathBytes];
            const bool slash = p[len - 1] == '/';
            // Strictly less leaves a byte for the terminator: /usr/bin and zenity take 8 + 1 + 6 =
            // 15 characters, so 16 bytes.
            if (len + (slash ? 0 : 1) + name_len < sizeof candidate) {
                std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(len), p,
                              slash ? "" : "/", name);
                // A match too long for out does not end the search; later folders are still tried.
                if (is_program(user, candidate) && std::strlen(candidate) < size) {
                    std::memcpy(out, candidate, std::strlen(candidate) + 1);
                    return true;
                }
            }
        }
        if (!end) return false;
        p = end + 1;
    }
}

bool chooser_command(ChooserCommand* c, const char* path_list, IsProgramFn is_program, void* user,
                     const char* title, const char* home) {
    c->kind = kChooserNone;
    c->argc = 0;
    c->argv[0] = nullptr;
    if (find_on_path(path_list, "zenity", is_program, user, c->program, sizeof c->program)) {
        c->kind = kChooserZenity;
        std::snprintf(c->title_arg, sizeof c->title_arg, "--title=%s", title);
        add_arg(c, c->program);
        add_arg(c, "--file-selection");
        add_arg(c, c->title_arg);
        add_arg(c, kZenityFilterRoms);
        add_arg(c, kZenityFilterAll);
        return true;
    }
    if (find_on_path(path_list, "kdialog", is_program, user, c->program, sizeof c->program)) {
        c->kind = kChooserKdialog;
        std::snprintf(c->title_arg, sizeof c->title_arg, "%s", title);
        // kdialog opens in the folder it is given; the home folder is where a user's files start.
        std::snprintf(c->home, sizeof c->home, "%s", home && *home ? home : ".");
        add_arg(c, c->program);
        add_arg(c, "--title");
        add_arg(c, c->title_arg);
        add_arg(c, "--getopenfilename");
        // The start folder and then the filter follow --getopenfilename as plain words, so their
        // order matters.
        add_arg(c, c->home);
        add_arg(c, kKdialogFilter);
        return true;
    }
    return false;
}

bool chooser_output_path(const char* output, size_t length, char* out, size_t size) {
    if (length > 0 && output[length - 1] == '\n') length--;
    // A length equal to size is refused because the terminator needs a byte too: 8 characters take
    // a size of 9.
    if (length == 0 || length >= size || std::memchr(output, 0, length)) return false;
    std::memcpy(out, output, length);
    out[length] = 0;
    return true;
}
