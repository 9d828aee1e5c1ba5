#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Room for the whole suffix: a cut name could be the target itself.
bool temp_name(const char* path, const char* suffix, char (&out)[kPathBytes + 16]) {
    if (!path || !path[0] || !suffix || !suffix[0]) return false;
    const int n = std::snprintf(out, sizeof out, "%s%s", path, suffix);
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

// Opens path for reading only when it is a regular file. O_NONBLOCK keeps the open itself from
// waiting for a FIFO's writer; it means nothing for the regular file that is kept.
int32_t open_regular(const char* path, int* fd_out, uint64_t* size_out) {
    if (!path || !path[0]) return kReadFileMissing;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EISDIR ? kReadFileNotAFile : kReadFileMissing;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return kReadFileFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kReadFileNotAFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *fd_out = fd;
    *size_out = static_cast<uint64_t>(st.st_size);
    return kReadFileDone;
}

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FILE* open_utf8_file(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

int32_t platform_read_file(const char* path, uint64_t max_bytes, uint8_t** data, uint64_t* size) {
    *data = nullptr;
    *size = 0;
    int fd = -1;
    uint64_t file_size = 0;
    const int32_t opened = open_regular(path, &fd, &file_size);
    if (opened != kReadFileDone) return opened;
    *size = file_size;
    int32_t result = kReadFileDone;
    if (file_size == 0) result = kReadFileEmpty;
    if (file_size > max_bytes || file_size >= SIZE_MAX) result = kReadFileTooLarge;
    uint8_t* buffer = nullptr;
    if (result == kReadFileDone) {
        const size_t n = static_cast<size_t>(file_size);
        buffer = static_cast<uint8_t*>(std::malloc(n + 1));
        size_t got = 0;
        while (buffer && got < n) {
            const ssize_t r = ::read(fd, buffer + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (!buffer || got != n) {
            std::free(buffer);
            buffer = nullptr;
            result = kReadFileFailed;
        } else {
            buffer[n] = 0;
        }
    }
    ::close(fd);
    *data = buffer;
    return result;
}

bool write_temp_file(const char* path, const char* temp_suffix, const void* data, size_t length) {
    char temp[kPathBytes + 16];
    if (!temp_name(path, temp_suffix, temp)) return false;
    // Whatever an earlier run left there goes first; a link there must not carry the write elsewhere.
    ::unlink(temp);
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool good = write_all(fd, static_cast<const uint8_t*>(data), length);
    good = ::fsync(fd) == 0 && good;
    good = ::close(fd) == 0 && good;
    if (!good) ::unlink(temp);
    return good;
}

bool commit_temp_file(const char* path, const char* temp_suffix) {
    char temp[kPathBytes + 16];
    if (!temp_name(path, temp_suffix, temp)) return false;
    if (std::rename(temp, path) != 0) {
        ::unlink(temp);
        return false;
    }
    sync_parent_folder(path);
    return true;
}

void discard_temp_file(const char* path, const char* temp_suffix) {
    char temp[kPathBytes + 16];
    if (temp_name(path, temp_suffix, temp)) ::unlink(temp);
}

bool write_file_atomic(const char* path, const void* data, size_t length) {
    return write_temp_file(path, kTempSuffix, data, length) && commit_temp_file(path, kTempSuffix);
}

bool platform_delete_file(const char* path) { return path && std::remove(path) == 0; }

bool platform_file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

bool platform_copy_file(const char* from, const char* to) {
    if (!from || !to) return false;
    int in = -1;
    uint64_t size = 0;
    if (open_regular(from, &in, &size) != kReadFileDone) return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool good = true;
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !write_all(out, buf, static_cast<size_t>(n))) {
            good = false;
            break;
        }
    }
    good = ::close(out) == 0 && good;
    ::close(in);
    if (!good) ::unlink(to);
    return good;
}

bool platform_folder_writable(const char* folder) {
    if (!folder || !folder[0]) return false;
    char probe[kPathBytes + 48];
    const int n = std::snprintf(probe, sizeof probe, "%s/.corvane-write-test-%ld", folder,
                                static_cast<long>(::getpid()));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof probe) return false;
    const int fd = ::open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe);
    return true;
}

bool platform_make_folders(const char* folder) {
    if (!folder || !folder[0]) return false;
    char path[kPathBytes];
    if (std::strlen(folder) >= sizeof path) return false;
    std::strcpy(path, folder);
    // Each folder on the way, then the last; one that exists already is no failure.
    for (char* p = path + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        ::mkdir(path, 0700);
        *p = '/';
    }
    ::mkdir(path, 0700);
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
