/*
 * Works out absolute paths and the settings folder as plain text, and wraps the system calls that
 * find the program's folder and list a folder. The text functions get everything as arguments; the
 * platform functions feed them the environment, the working folder or directory entries. Paths go
 * into the caller's buffer, and one that does not fit gives false instead of a cut text.
 */
#include "platform/posix/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/window.h"

namespace {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters beyond ASCII must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both texts must have n characters to read; the callers compare lengths first.
bool equal_ignoring_case(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool absolute_path_text(const char* folder, const char* path, char* out, size_t size) {
    if (!path || !*path || size < 2) return false;
    if (path[0] != '/' && (!folder || folder[0] != '/')) return false;
    // The parts of both texts, one after the other, with each part's start kept on a stack.
    char buf[4096];
    size_t used = 0;
    size_t starts[512];
    size_t depth = 0;
    // An absolute path turns the folder into an empty text, so one loop serves both cases.
    const char* sources[2] = {path[0] == '/' ? "" : folder, path};
    for (const char* src : sources) {
        const char* p = src;
        while (*p) {
            while (*p == '/') p++;
            const char* end = p;
            while (*end && *end != '/') end++;
            const size_t len = static_cast<size_t>(end - p);
            const bool here = len == 0 || (len == 1 && p[0] == '.');
            if (len == 2 && p[0] == '.' && p[1] == '.') {
                // With folder "/a/b" and path "../c", used is 4 when ".." sets it back to 2, and
                // "/c" then gives "/a/c". At the root there is nothing to take back, and ".." is
                // dropped.
                if (depth > 0) used = starts[--depth];
            } else if (!here) {
                if (depth == sizeof starts / sizeof starts[0] || used + 1 + len >= sizeof buf) return false;
                starts[depth++] = used;
                buf[used++] = '/';
                std::memcpy(buf + used, p, len);
                used += len;
            }
            p = end;
        }
    }
    if (used == 0) buf[used++] = '/';
    // Equal is too long as well, since the closing zero needs a byte.
    if (used >= size) return false;
    std::memcpy(out, buf, used);
    out[used] = 0;
    return true;
}

bool name_matches_pattern(const char* name, const char* pattern) {
    if (!name || !pattern) return false;
    const size_t name_len = std::strlen(name);
    if (pattern[0] != '*') {
        return name_len == std::strlen(pattern) && equal_ignoring_case(name, pattern, name_len);
    }
    const char* suffix = pattern + 1;
    // For "*.gbc" the suffix has 4 characters, so "Game.GBC" is compared from its fifth character
    // on.
    const size_t suffix_len = std::strlen(suffix);
    // A name that is only the extension (".gbc") is a hidden file, not a ROM called nothing.
    return name_len > suffix_len && equal_ignoring_case(name + name_len - suffix_len, suffix, suffix_len);
}

bool config_folder_text(const char* xdg_config_home, const char* home, char* out, size_t size) {
    // A relative value is to be ignored: it would name another folder in every working folder.
    const char* base = xdg_config_home && xdg_config_home[0] == '/' ? xdg_config_home : nullptr;
    const char* tail = "";
    if (!base && home && home[0] == '/') {
        base = home;
        tail = "/.config";
    }
    if (!base) return false;
    size_t n = std::strlen(base);
    while (n > 1 && base[n - 1] == '/') n--;
    if (n == 1) n = 0;  // the root: "/" joined to the tail, or "/" alone
    const size_t tail_n = std::strlen(tail);
    const size_t total = n + tail_n;
    // A home of "/" gives 0 + 8 characters, "/.config". An xdg_config_home of "/" gives a total of
    // 0, yet "/" and its zero need 2 bytes.
    if (total + 1 > size || (total == 0 && size < 2)) return false;
    if (total == 0) {
        out[0] = '/';
        out[1] = 0;
        return true;
    }
    std::memcpy(out, base, n);
    std::memcpy(out + n, tail, tail_n + 1);
    return true;
}

// --- The folder services of platform/window.h on a POSIX system ---

namespace {

bool is_directory(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    // Links, and file systems that do not tell the type, need the fstatat below, which follows a
    // link to its target.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;
    return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool platform_exe_folder(char* out, size_t size) {
    char path[PATH_MAX];
    // readlink writes no closing zero, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    // The root folder keeps its one separator.
    if (slash == path) slash++;
    *slash = 0;
    if (std::strlen(path) >= size) return false;
    std::memcpy(out, path, std::strlen(path) + 1);
    return true;
}

bool platform_config_folder(char* out, size_t size) {
    return config_folder_text(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), out, size);
}

bool platform_full_path(const char* path, char* out, size_t size) {
    if (!path || !*path) return false;
    char resolved[PATH_MAX];
    // realpath needs an existing file and resolves links; the fallback below works on the text
    // alone and leaves links as they are.
    if (realpath(path, resolved)) {
        if (std::strlen(resolved) >= size) return false;
        std::memcpy(out, resolved, std::strlen(resolved) + 1);
        return true;
    }
    // A file that does not exist yet still gets a place: the current folder's.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    return absolute_path_text(cwd, path, out, size);
}

void platform_list_folder(const char* folder, const char* pattern,
                          void (*found)(void* user, const char* name), void* user) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    // The name lives in readdir's entry and may be overwritten by the next call, so found must
    // copy what it wants to keep.
    while (const dirent* entry = readdir(dir)) {
        if (name_matches_pattern(entry->d_name, pattern) && !is_directory(dir, entry))
            found(user, entry->d_name);
    }
    closedir(dir);
}
