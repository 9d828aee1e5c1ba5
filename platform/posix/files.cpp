/*
 * Reads, checks, copies and replaces whole files through POSIX calls, and turns errno values into
 * the program's own result codes. A save puts its bytes in a temporary file beside the target,
 * syncs it, renames it over the target and then syncs the folder, so a reader finds either the old
 * content or the new. write_temp and commit_temp are the two halves and must get the same path and
 * suffix, because the temporary name is all that links them. Streamed output takes the same route
 * through OutputFile, except that FIFOs and character devices are written directly.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace {

// The rename is only durable once the folder's entry is on the disk as well.
void sync_parent_folder(const char* path) {
    char folder[kPathBytes + 8];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    // "saves/a.sav" gives "saves", "/a.sav" gives "/", and a bare "a.sav" gives ".", the working
    // folder.
    if (!slash) {
        std::snprintf(folder, sizeof folder, ".");
    } else if (slash == folder) {
        folder[1] = 0;
    } else {
        *slash = 0;
    }
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY);
    // The rename has already happened by now, so a folder that cannot be opened is not reported as
    // a failed save.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Room for the whole suffix: a cut name could be the target itself.
bool temp_name(const char* path, const char* suffix, char (&out)[kPathBytes + 16]) {
    if (!path || !path[0] || !suffix || !suffix[0]) return false;
    // snprintf returns the length the whole name needs even when it had to cut it, so n equal to
    // the buffer size already means a lost character.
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
    // Asking the open descriptor instead of the path ties the type and size to the very file that
    // will be read.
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
        // write may take less than asked: of 10000 bytes it might take 4096, and the loop goes on
        // with the other 5904.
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

// The caller frees *data with std::free. It is null for every result but kReadFileDone, while
// *size still tells the length of a file that was too large.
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
    // A length of SIZE_MAX would make n + 1 below wrap to 0, so it counts as too large whatever
    // max_bytes allows.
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
        // A file that shrank since the fstat ends the loop early and fails as a whole, so no
        // partly filled buffer gets out.
        if (!buffer || got != n) {
            std::free(buffer);
            buffer = nullptr;
            result = kReadFileFailed;
        } else {
            // This extra byte is not counted in *size; it lets text content be used as a C string.
            buffer[n] = 0;
        }
    }
    ::close(fd);
    *data = buffer;
    return result;
}

namespace {

int32_t problem_of(int error) {
    switch (error) {
    case 0: return kFileFine;
    case ENOENT:
    case ENOTDIR: return kFileNoSuchFile;
    case EACCES:
    case EPERM: return kFilePermissionDenied;
    case ELOOP: return kFileTooManyLinks;
    case ENAMETOOLONG: return kFileNameTooLong;
    case EISDIR: return kFileIsAFolder;
    case EROFS: return kFileReadOnlyDisk;
    case ENXIO: return kFileNoReader;
    case ENOSPC:
    case EDQUOT: return kFileDiskFull;
    case ETXTBSY: return kFileInUse;
    default: return kFileSystemError;
    }
}

// Whether a file of ours may take path's place: nothing there, or a regular file someone may write.
// *mode gets the permission bits the new file keeps (0644 for a new one).
int32_t replaceable(const char* path, mode_t* mode) {
    *mode = 0644;
    if (!path || !path[0]) return kFileNoSuchFile;
    if (std::strlen(path) >= kPathBytes) return kFileNameTooLong;
    struct stat st;
    // Only ENOENT means the place is free. ENOTDIR stays a failure, because something on the way
    // to the name is not a folder.
    if (::stat(path, &st) != 0) return errno == ENOENT ? kFileFine : problem_of(errno);
    if (S_ISDIR(st.st_mode)) return kFileIsAFolder;
    if (!S_ISREG(st.st_mode)) return kFileNotARegularFile;
    // These are the write bits of owner, group and others: 0444 is refused, 0644 passes. A rename
    // needs write access to the folder, not to the file, so without this test a read-only file
    // would be replaced.
    if ((st.st_mode & 0222) == 0) return kFileReadOnly;
    *mode = st.st_mode & 0777;
    return kFileFine;
}

// A regular file or a link of that name is what an earlier write left; anything else stays, and
// then the exclusive create below refuses.
void remove_leftover(const char* temp) {
    struct stat st;
    // lstat looks at a link itself, and unlink removes only the link, so the file it points to
    // stays.
    if (::lstat(temp, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(temp);
}

// The temporary file created afresh with the target's permission bits (the umask would take some).
int32_t create_temp(const char* path, const char* temp, int* fd_out) {
    mode_t mode = 0644;
    const int32_t problem = replaceable(path, &mode);
    if (problem != kFileFine) return problem;
    remove_leftover(temp);
    // O_EXCL refuses a name that has appeared again since the removal, so the bytes go only into a
    // file created here.
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? kFileNotARegularFile : problem_of(errno);
    if (mode != 0644) ::fchmod(fd, mode);
    *fd_out = fd;
    return kFileFine;
}

// On success the temporary file stays under its name until it is committed or discarded.
int32_t write_temp(const char* path, const char* temp_suffix, const void* data, size_t length) {
    char temp[kPathBytes + 16];
    // temp_name has one false for both cases, so the path is looked at again to tell an absent one
    // from one that is too long.
    if (!temp_name(path, temp_suffix, temp)) return path && path[0] ? kFileNameTooLong : kFileNoSuchFile;
    int fd = -1;
    const int32_t problem = create_temp(path, temp, &fd);
    if (problem != kFileFine) return problem;
    errno = 0;
    bool good = write_all(fd, static_cast<const uint8_t*>(data), length);
    // The content must be on the disk before the rename, or a crash could leave the target's name
    // on a file with missing bytes.
    good = ::fsync(fd) == 0 && good;
    const int error = errno;
    // close stands left of the && so that the descriptor is released after a failed write too. Its
    // errno is not kept: a failure seen only here ends as kFileSystemError.
    good = ::close(fd) == 0 && good;
    if (good) return kFileFine;
    ::unlink(temp);
    return error ? problem_of(error) : kFileSystemError;
}

int32_t commit_temp(const char* path, const char* temp_suffix) {
    char temp[kPathBytes + 16];
    if (!temp_name(path, temp_suffix, temp)) return kFileNameTooLong;
    // Looked at again: something else may have taken the target's place meanwhile.
    mode_t mode = 0;
    int32_t problem = replaceable(path, &mode);
    // Both names lie in the same folder, so rename can put the new file in the old one's place in
    // a single step.
    if (problem == kFileFine && std::rename(temp, path) != 0) problem = problem_of(errno);
    if (problem != kFileFine) {
        ::unlink(temp);
        return problem;
    }
    sync_parent_folder(path);
    return kFileFine;
}

}  // namespace

bool write_temp_file(const char* path, const char* temp_suffix, const void* data, size_t length) {
    return write_temp(path, temp_suffix, data, length) == kFileFine;
}

bool commit_temp_file(const char* path, const char* temp_suffix) {
    return commit_temp(path, temp_suffix) == kFileFine;
}

// For a write given up between write_temp_file and commit_temp_file; a temporary file that is not
// there is no error.
void discard_temp_file(const char* path, const char* temp_suffix) {
    char temp[kPathBytes + 16];
    if (temp_name(path, temp_suffix, temp)) ::unlink(temp);
}

int32_t save_file_atomic(const char* path, const void* data, size_t length) {
    const int32_t problem = write_temp(path, kTempSuffix, data, length);
    return problem != kFileFine ? problem : commit_temp(path, kTempSuffix);
}

bool write_file_atomic(const char* path, const void* data, size_t length) {
    return save_file_atomic(path, data, length) == kFileFine;
}

// Asks what a save asks before it writes, without creating anything. Whether the folder itself
// accepts new files is not tested.
int32_t platform_save_problem(const char* path) {
    mode_t mode = 0;
    return replaceable(path, &mode);
}

// Must not run between a write and its commit for the same path, since a pending temporary file
// looks just like one left behind.
void platform_remove_stale_temps(const char* path) {
    for (const char* suffix : {kTempSuffix, kTempSuffixMain}) {
        char temp[kPathBytes + 16];
        struct stat st;
        if (temp_name(path, suffix, temp) && ::lstat(temp, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp);
    }
}

int32_t platform_read_problem(const char* path) {
    if (!path || !path[0]) return kFileNoSuchFile;
    if (std::strlen(path) >= kPathBytes) return kFileNameTooLong;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return problem_of(errno);
    struct stat st;
    int32_t problem = kFileFine;
    // A folder can be opened for reading, so a successful open does not yet prove that path is a
    // file.
    if (::fstat(fd, &st) != 0) {
        problem = problem_of(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = kFileIsAFolder;
    } else if (!S_ISREG(st.st_mode)) {
        problem = kFileNotARegularFile;
    }
    ::close(fd);
    return problem;
}

// After success the caller must call output_file_close, which finds the temporary file again by
// the path stored here.
int32_t output_file_open(OutputFile* out, const char* path) {
    *out = OutputFile{};
    if (!path || !path[0]) return kFileNoSuchFile;
    if (std::strlen(path) >= sizeof out->path) return kFileNameTooLong;
    std::memcpy(out->path, path, std::strlen(path) + 1);
    struct stat st;
    // Renaming a file over a FIFO or a device would replace it instead of feeding it, so these are
    // written in place.
    if (::stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // Without O_NONBLOCK the open would wait for a FIFO's reader for good.
        const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return problem_of(errno);
        // The name may have come to mean another file between stat and open, so the descriptor is
        // checked before anything is written.
        if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            ::close(fd);
            return kFileNotARegularFile;
        }
        // A reader is there: from now on the writes wait for it as a pipe's writes do.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // A successful fdopen hands the descriptor to the stream, and fclose then closes it; only
        // after a failure is it closed here.
        out->stream = ::fdopen(fd, "wb");
        if (!out->stream) {
            ::close(fd);
            return kFileSystemError;
        }
        out->in_place = true;
        return kFileFine;
    }
    char temp[kPathBytes + 16];
    if (!temp_name(path, kTempSuffix, temp)) return kFileNameTooLong;
    int fd = -1;
    const int32_t problem = create_temp(path, temp, &fd);
    if (problem != kFileFine) return problem;
    out->stream = ::fdopen(fd, "wb");
    if (!out->stream) {
        ::close(fd);
        ::unlink(temp);
        return kFileSystemError;
    }
    return kFileFine;
}

int32_t output_file_close(OutputFile* out, bool keep) {
    if (!out->stream) return kFileFine;
    errno = 0;
    bool good = std::fflush(out->stream) == 0;
    // The flush comes first because fsync covers only what has left the stream's own buffer. A
    // pipe cannot be synced, so in-place output skips this.
    if (good && !out->in_place) good = ::fsync(::fileno(out->stream)) == 0;
    // Kept now because fclose may change errno.
    const int error = errno;
    good = std::fclose(out->stream) == 0 && good;
    out->stream = nullptr;
    const int32_t problem = good ? kFileFine : (error ? problem_of(error) : kFileSystemError);
    if (out->in_place) return problem;
    // With keep false the target stays as it was, and the result is still kFileFine if flushing
    // and closing went well.
    if (problem != kFileFine || !keep) {
        discard_temp_file(out->path, kTempSuffix);
        return problem;
    }
    return commit_temp(out->path, kTempSuffix);
}

const char* platform_line_end() { return "\n"; }

int32_t write_output_file(const char* path, const void* data, size_t length) {
    OutputFile out;
    const int32_t problem = output_file_open(&out, path);
    if (problem != kFileFine) return problem;
    // A length of 0 skips fwrite, so data may be null then, and the result is an empty file.
    const bool written = length == 0 || std::fwrite(data, 1, length, out.stream) == length;
    const int error = errno;
    // A short write passes keep as false, which drops the temporary file; its own error, saved
    // above, is then returned instead of the close's result.
    const int32_t closed = output_file_close(&out, written);
    if (!written) return error == ENOSPC ? kFileDiskFull : problem_of(error ? error : EIO);
    return closed;
}

bool platform_delete_file(const char* path) { return path && std::remove(path) == 0; }

// stat follows links, so a link to nothing counts as missing, while a folder counts as existing.
bool platform_file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

bool platform_file_time(const char* path, FileTime* out) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return false;
    struct tm local;
    const time_t when = st.st_mtime;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1 below.
    if (!::localtime_r(&when, &local)) return false;
    *out = FileTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour,        local.tm_min,     local.tm_sec};
    return true;
}

bool platform_copy_file(const char* from, const char* to) {
    if (!from || !to) return false;
    int in = -1;
    uint64_t size = 0;
    if (open_regular(from, &in, &size) != kReadFileDone) return false;
    // An existing target makes the copy fail here, so the unlink at the end can only concern a
    // file this copy created.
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
    // Some write errors show only at close, so its result counts as well.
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
    // Creating a real file also notices a read-only disk, which permission bits would not show.
    // The process id keeps two running programs from using the same name.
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
    // The loop cuts the text at each '/' in turn: "/a/b" makes "/a", and the call after the loop
    // makes "/a/b". Starting at the second character skips the root's slash.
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
    // The mkdir results are ignored, so this look decides: the folder must be there, whether made
    // now or earlier.
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
