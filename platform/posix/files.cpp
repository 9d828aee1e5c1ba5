#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The rename is only durable once the folder's entry is on the disk as well.
void sync_parent_folder(const char* path) {
    char folder[kPathBytes + 8];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (!slash) {
        std::snprintf(folder, sizeof folder, ".");
    } else if (slash == folder) {
        folder[1] = 0;
    } else {
        *slash = 0;
    }
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FILE* open_utf8_file(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

bool write_file_atomic(const char* path, const void* data, size_t length) {
    if (!path || !path[0]) return false;
    // Room for the whole suffix: a cut name could be the target itself.
    char temp[kPathBytes + 8];
    const int n = std::snprintf(temp, sizeof temp, "%s.tmp", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return false;
    FILE* f = std::fopen(temp, "wb");
    if (!f) return false;
    bool good = length == 0 || std::fwrite(data, 1, length, f) == length;
    good = std::fflush(f) == 0 && good;
    good = ::fsync(::fileno(f)) == 0 && good;
    good = std::fclose(f) == 0 && good;
    if (!good) {
        std::remove(temp);
        return false;
    }
    if (std::rename(temp, path) != 0) {
        std::remove(temp);
        return false;
    }
    sync_parent_folder(path);
    return true;
}

bool platform_delete_file(const char* path) { return path && std::remove(path) == 0; }

bool platform_file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

bool platform_copy_file(const char* from, const char* to) {
    if (!from || !to) return false;
    const int in = ::open(from, O_RDONLY);
    if (in < 0) return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool good = true;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
            good = false;
            break;
        }
    }
    good = ::close(out) == 0 && good;
    ::close(in);
    if (!good) ::unlink(to);
    return good;
}
