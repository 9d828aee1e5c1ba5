/*
 * Reads, writes and examines files by UTF-8 paths, which are converted to UTF-16 just before each
 * system call. Whole-file saves go through a temporary file beside the target: it is created,
 * written, flushed and closed, and only then moved over the target, so a failed write leaves the
 * old content in place. Output streams take the same path, except that devices and pipes are
 * written directly. Most failures are turned into the program's own kFile codes by shared helpers,
 * which also check that the target may be replaced. No state is kept between calls; an open output
 * lives in the caller's OutputFile.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cwchar>

#include "platform/platform.h"

namespace {

// UTF-8 to UTF-16 at the system call only; false when the text does not fit or is not UTF-8.
bool to_wide(const char* text, wchar_t* out, int out_chars) {
    if (!text) return false;
    // The length -1 converts the terminator too, so success gives at least 1. An empty text
    // therefore succeeds with an empty result, which is why several callers also test the first
    // character.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, out_chars);
    return n > 0;
}

constexpr int kTempPathChars = static_cast<int>(kPathBytes + 16);

// Room for the whole suffix: a cut name could be the target itself.
bool wide_temp_name(const char* path, const char* suffix, wchar_t (&out)[kTempPathChars]) {
    if (!path || !path[0] || !suffix || !suffix[0]) return false;
    char temp[kPathBytes + 16];
    const int n = std::snprintf(temp, sizeof temp, "%s%s", path, suffix);
    // snprintf returns the length it wanted to write, so a value of sizeof temp or more means the
    // name was cut.
    return n > 0 && static_cast<size_t>(n) < sizeof temp && to_wide(temp, out, kTempPathChars);
}

}  // namespace

FILE* open_utf8_file(const char* path, const char* mode) {
    wchar_t wide_path[kPathBytes + 1];
    wchar_t wide_mode[16];
    if (!to_wide(path, wide_path, static_cast<int>(kPathBytes + 1)) || !to_wide(mode, wide_mode, 16)) {
        return nullptr;
    }
    return _wfopen(wide_path, wide_mode);
}

// On kReadFileDone the caller owns *data and releases it with free; on every other result *data is
// null. *size may still be set then, for instance to the length of a file that is too large. One
// zero byte follows the content and is not counted in *size.
int32_t platform_read_file(const char* path, uint64_t max_bytes, uint8_t** data, uint64_t* size) {
    *data = nullptr;
    *size = 0;
    wchar_t wide[kPathBytes + 1];
    if (!path || !path[0] || !to_wide(path, wide, static_cast<int>(kPathBytes + 1))) return kReadFileMissing;
    // Shares everything, so a file that another program holds open can still be read if that
    // program allows it.
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Opened this way, without FILE_FLAG_BACKUP_SEMANTICS, a folder fails just like a missing
        // file; the attributes tell the two apart.
        const DWORD attributes = GetFileAttributesW(wide);
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        return folder ? kReadFileNotAFile : kReadFileMissing;
    }
    // Consoles, pipes and other devices open like files; only a file on a disk is read.
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    int32_t result = kReadFileDone;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result = kReadFileNotAFile;
    } else if (!GetFileSizeEx(h, &length) || length.QuadPart < 0) {
        result = kReadFileFailed;
    } else {
        *size = static_cast<uint64_t>(length.QuadPart);
        if (*size == 0) result = kReadFileEmpty;
        // The SIZE_MAX test keeps n + 1 below from wrapping to 0 where size_t has 32 bits.
        if (*size > max_bytes || *size >= SIZE_MAX) result = kReadFileTooLarge;
    }
    uint8_t* buffer = nullptr;
    if (result == kReadFileDone) {
        const size_t n = static_cast<size_t>(*size);
        buffer = static_cast<uint8_t*>(std::malloc(n + 1));
        size_t got = 0;
        while (buffer && got < n) {
            const size_t left = n - got;
            // ReadFile counts in 32 bits, so large files are read in pieces of at most 256 MiB:
            // 600 MiB takes 256, 256 and 88.
            const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD read = 0;
            // Zero bytes read means the end came before the measured size, as when the file shrank
            // meanwhile. The short count then makes the result kReadFileFailed.
            if (!ReadFile(h, buffer + got, ask, &read, nullptr) || read == 0) break;
            got += read;
        }
        if (!buffer || got != n) {
            std::free(buffer);
            buffer = nullptr;
            result = kReadFileFailed;
        } else {
            buffer[n] = 0;
        }
    }
    CloseHandle(h);
    *data = buffer;
    return result;
}

namespace {

// Folds system error codes into the program's kFile codes; codes not listed become
// kFileSystemError. ERROR_SUCCESS maps to kFileFine, so a caller that knows of a failure but has
// no code must not pass it here.
int32_t problem_of(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS: return kFileFine;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return kFileNoSuchFile;
    case ERROR_ACCESS_DENIED: return kFilePermissionDenied;
    case ERROR_CANT_RESOLVE_FILENAME: return kFileTooManyLinks;
    case ERROR_FILENAME_EXCED_RANGE: return kFileNameTooLong;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return kFileBadName;
    case ERROR_WRITE_PROTECT: return kFileReadOnlyDisk;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kFileDiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kFileInUse;
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return kFileNoReader;
    default: return kFileSystemError;
    }
}

// A path the conversion refused: too long for the program's buffers, or not UTF-8.
int32_t unconvertible(const char* path) {
    if (!path || !path[0]) return kFileNoSuchFile;
    return std::strlen(path) >= kPathBytes ? kFileNameTooLong : kFileBadName;
}

// Whether the name opens as something other than a file on a disk: NUL, CON, COM1, a pipe.
bool is_device(const wchar_t* wide) {
    // Asking for no access rights lets the type be read even where reading would be refused. The
    // backup flag lets folders open too, and they count as disk files, so a folder is not a
    // device. A name that does not open gives false.
    HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}

// Whether a file of ours may take the place of wide: nothing there, or a file that is not read-only.
int32_t replaceable(const wchar_t* wide) {
    if (is_device(wide)) return kFileNotARegularFile;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only a missing file in an existing folder is fine. A missing folder gives
        // ERROR_PATH_NOT_FOUND instead and is reported, since nothing could be created there.
        return error == ERROR_FILE_NOT_FOUND ? kFileFine : problem_of(error);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kFileIsAFolder;
    // Reported by its own code here; the move in commit_temp would fail on such a file with a
    // plain access error.
    if (attributes & FILE_ATTRIBUTE_READONLY) return kFileReadOnly;
    return kFileFine;
}

// A plain file of that name is what an earlier write left; a folder or a device stays, and then the
// create below refuses.
void remove_leftover(const wchar_t* temp) {
    // create_temp uses CREATE_NEW, which needs the name to be free.
    const DWORD attributes = GetFileAttributesW(temp);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) || is_device(temp))
        return;
    DeleteFileW(temp);
}

// The target is checked before the temporary name is touched, so a refused save leaves nothing
// behind. *out is set only on kFileFine, and the caller must then close it.
int32_t create_temp(const char* path, const char* temp_suffix, HANDLE* out) {
    wchar_t temp[kTempPathChars];
    wchar_t wide_path[kPathBytes + 1];
    if (!to_wide(path, wide_path, static_cast<int>(kPathBytes + 1)) ||
        !wide_temp_name(path, temp_suffix, temp))
        return unconvertible(path);
    const int32_t problem = replaceable(wide_path);
    if (problem != kFileFine) return problem;
    remove_leftover(temp);
    // With share mode 0 nobody else can open the file while it is written. It also means that our
    // own handle must be closed before the file can be moved or deleted.
    HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The name is still taken after remove_leftover, so what holds it could not be removed.
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? kFileNotARegularFile
                                                                           : problem_of(error);
    }
    *out = h;
    return kFileFine;
}

// On success the complete file waits, closed, under the temporary name; on failure after its
// creation it is deleted. The target itself is not changed here.
int32_t write_temp(const char* path, const char* temp_suffix, const void* data, size_t length) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const int32_t problem = create_temp(path, temp_suffix, &h);
    if (problem != kFileFine) return problem;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    bool good = true;
    DWORD error = ERROR_SUCCESS;
    while (good && left > 0) {
        const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        // A write that took fewer bytes than asked counts as a failure too. The error code is
        // saved at once, as the flush and close below may replace it.
        good = WriteFile(h, p, ask, &written, nullptr) && written == ask;
        if (!good) error = GetLastError();
        p += written;
        left -= written;
    }
    // The move's WRITE_THROUGH covers the folder entry, not the file's own data.
    good = FlushFileBuffers(h) && good;
    // CloseHandle stands first so that it runs even after a failure; the delete below needs the
    // handle closed.
    good = CloseHandle(h) && good;
    if (good) return kFileFine;
    discard_temp_file(path, temp_suffix);
    return error != ERROR_SUCCESS ? problem_of(error) : kFileSystemError;
}

// Second half of a save; the temporary file must be complete and closed. If the target is refused
// or the move fails, the temporary file is deleted and the old target stays.
int32_t commit_temp(const char* path, const char* temp_suffix) {
    wchar_t temp[kTempPathChars];
    wchar_t wide_path[kPathBytes + 1];
    if (!wide_temp_name(path, temp_suffix, temp) ||
        !to_wide(path, wide_path, static_cast<int>(kPathBytes + 1)))
        return unconvertible(path);
    // Checked again, because the target may have changed since create_temp looked at it.
    int32_t problem = replaceable(wide_path);
    // The temporary file lies in the target's own folder, so the move is a rename and copies no
    // data.
    if (problem == kFileFine &&
        !MoveFileExW(temp, wide_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        problem = problem_of(GetLastError());
    if (problem != kFileFine) DeleteFileW(temp);
    return problem;
}

}  // namespace

// This and commit_temp_file are the two halves of a save for callers that need no reason for a
// failure. Between them the caller may still call discard_temp_file; all three must get the same
// path and suffix.
bool write_temp_file(const char* path, const char* temp_suffix, const void* data, size_t length) {
    return write_temp(path, temp_suffix, data, length) == kFileFine;
}

bool commit_temp_file(const char* path, const char* temp_suffix) {
    return commit_temp(path, temp_suffix) == kFileFine;
}

void discard_temp_file(const char* path, const char* temp_suffix) {
    wchar_t temp[kTempPathChars];
    if (wide_temp_name(path, temp_suffix, temp)) DeleteFileW(temp);
}

// Writes and commits in one call. Both halves clean up after themselves, so no further step is
// needed on failure.
int32_t save_file_atomic(const char* path, const void* data, size_t length) {
    const int32_t problem = write_temp(path, kTempSuffix, data, length);
    return problem != kFileFine ? problem : commit_temp(path, kTempSuffix);
}

bool write_file_atomic(const char* path, const void* data, size_t length) {
    return save_file_atomic(path, data, length) == kFileFine;
}

// Tells ahead of a save whether the target could be replaced, without writing anything. The answer
// holds only for the moment; the save checks again.
int32_t platform_save_problem(const char* path) {
    wchar_t wide[kPathBytes + 1];
    if (!to_wide(path, wide, static_cast<int>(kPathBytes + 1)) || !wide[0]) return unconvertible(path);
    return replaceable(wide);
}

// Removes what an interrupted save may have left beside path, under either suffix. Folders, links
// and devices of that name are left alone.
void platform_remove_stale_temps(const char* path) {
    for (const char* suffix : {kTempSuffix, kTempSuffixMain}) {
        wchar_t temp[kTempPathChars];
        if (!wide_temp_name(path, suffix, temp)) continue;
        const DWORD attributes = GetFileAttributesW(temp);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || is_device(temp))
            continue;
        DeleteFileW(temp);
    }
}

// Really opens the file for reading, so refused rights and sharing conflicts show up as well as a
// missing file.
int32_t platform_read_problem(const char* path) {
    wchar_t wide[kPathBytes + 1];
    if (!to_wide(path, wide, static_cast<int>(kPathBytes + 1)) || !wide[0]) return unconvertible(path);
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved before GetFileAttributesW, which can replace the last error. The folder test comes
        // first because opening a folder this way fails as access denied, which would read as a
        // rights problem.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return kFileIsAFolder;
        return problem_of(error);
    }
    const int32_t problem = GetFileType(h) == FILE_TYPE_DISK ? kFileFine : kFileNotARegularFile;
    CloseHandle(h);
    return problem;
}

// On kFileFine the caller writes to out->stream and must end with output_file_close, which alone
// puts a regular file in its place. On failure the stream is null and nothing stays open.
int32_t output_file_open(OutputFile* out, const char* path) {
    *out = OutputFile{};
    wchar_t wide[kPathBytes + 1];
    if (!to_wide(path, wide, static_cast<int>(kPathBytes + 1)) || !wide[0]) return unconvertible(path);
    // Kept because closing needs it to build the temporary name again and to find the target.
    std::memcpy(out->path, path, std::strlen(path) + 1);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (is_device(wide)) {
        // NUL, CON or a pipe: written as it is.
        h = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE) return problem_of(GetLastError());
        out->in_place = true;
    } else {
        const int32_t problem = create_temp(path, kTempSuffix, &h);
        if (problem != kFileFine) return problem;
    }
    // The descriptor takes over the handle, and the stream then takes over the descriptor. Binary
    // mode keeps line ends as written.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    out->stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!out->stream) {
        // Only the outermost owner is closed: _close also closes the handle beneath it, so
        // CloseHandle is for the case where no descriptor was made.
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
        if (!out->in_place) discard_temp_file(path, kTempSuffix);
        return kFileSystemError;
    }
    return kFileFine;
}

// With keep set, a regular file that was written without error replaces its target; otherwise the
// temporary file is discarded. Discarding on request is not a failure, so keep false can still
// return kFileFine. A stream that is null, never opened or already closed, is fine too.
int32_t output_file_close(OutputFile* out, bool keep) {
    if (!out->stream) return kFileFine;
    // fflush hands the C library's buffer to the system, and only then can FlushFileBuffers bring
    // it to the disk. Devices and pipes skip the second step.
    bool good = std::fflush(out->stream) == 0;
    DWORD error = ERROR_SUCCESS;
    if (good && !out->in_place) {
        const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out->stream)));
        good = FlushFileBuffers(h) != 0;
        if (!good) error = GetLastError();
    }
    // fclose stands first so that it runs even after a failed flush. It also closes the handle,
    // without which the file could be neither moved nor deleted.
    good = std::fclose(out->stream) == 0 && good;
    out->stream = nullptr;
    const int32_t problem =
        good ? kFileFine : (error != ERROR_SUCCESS ? problem_of(error) : kFileSystemError);
    // What went to a device or pipe is already out, so there is nothing to commit or discard.
    if (out->in_place) return problem;
    if (problem != kFileFine || !keep) {
        discard_temp_file(out->path, kTempSuffix);
        return problem;
    }
    return commit_temp(out->path, kTempSuffix);
}

// Output streams are opened in binary mode, which does not turn \n into \r\n; writers of text have
// to add this themselves.
const char* platform_line_end() { return "\r\n"; }

int32_t write_output_file(const char* path, const void* data, size_t length) {
    OutputFile out;
    const int32_t problem = output_file_open(&out, path);
    if (problem != kFileFine) return problem;
    // With length 0 data is not touched and may be null; the result is an empty file. A short
    // write closes with keep false, so the target keeps its old content.
    const bool written = length == 0 || std::fwrite(data, 1, length, out.stream) == length;
    const int32_t closed = output_file_close(&out, written);
    return written ? closed : kFileSystemError;
}

bool platform_delete_file(const char* path) {
    wchar_t wide[kPathBytes + 1];
    return to_wide(path, wide, static_cast<int>(kPathBytes + 1)) && DeleteFileW(wide) != 0;
}

// True for a folder as well, since only the attributes are asked for.
bool platform_file_exists(const char* path) {
    wchar_t wide[kPathBytes + 1];
    return to_wide(path, wide, static_cast<int>(kPathBytes + 1)) &&
           GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// Gives the time of the last write as local time. *out is changed only on success.
bool platform_file_time(const char* path, FileTime* out) {
    wchar_t wide[kPathBytes + 1];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !to_wide(path, wide, static_cast<int>(kPathBytes + 1)) ||
        !GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) {
        return false;
    }
    // Through the time zone's rules for that date, not today's daylight saving.
    SYSTEMTIME utc;
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t))
        return false;
    *out = FileTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}

bool platform_copy_file(const char* from, const char* to) {
    wchar_t wide_from[kPathBytes + 1];
    wchar_t wide_to[kPathBytes + 1];
    // TRUE makes CopyFileW fail when the destination exists, so nothing is overwritten.
    return to_wide(from, wide_from, static_cast<int>(kPathBytes + 1)) &&
           to_wide(to, wide_to, static_cast<int>(kPathBytes + 1)) && CopyFileW(wide_from, wide_to, TRUE) != 0;
}

// Finds out by creating a file, since attributes alone do not show the rights on a folder. The
// process id keeps two running copies of the program from using the same name.
bool platform_folder_writable(const char* folder) {
    wchar_t wide[kPathBytes + 1];
    if (!to_wide(folder, wide, static_cast<int>(kPathBytes + 1)) || !wide[0]) return false;
    wchar_t probe[kPathBytes + 48];
    std::swprintf(probe, sizeof probe / sizeof probe[0], L"%ls\\.corvane-write-test-%lu", wide,
                  static_cast<unsigned long>(GetCurrentProcessId()));
    // CREATE_NEW does not touch an existing file of that name, and the delete-on-close flag
    // removes the probe when its handle is closed.
    const HANDLE h = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool platform_make_folders(const char* folder) {
    wchar_t path[kPathBytes + 1];
    if (!to_wide(folder, path, static_cast<int>(kPathBytes + 1)) || !path[0]) return false;
    // Each folder on the way, then the last; a drive ("C:") or one that exists refuses quietly.
    for (wchar_t* p = path + 1; *p; p++) {
        // Each separator is replaced by a zero for a moment, so that path ends there: C:\a\b tries
        // C:, then C:\a, and after the loop the whole. Starting at the second character skips a
        // leading separator.
        if (*p != L'\\' && *p != L'/') continue;
        const wchar_t keep = *p;
        *p = 0;
        CreateDirectoryW(path, nullptr);
        *p = keep;
    }
    CreateDirectoryW(path, nullptr);
    // Success is judged by the folder being there at the end, because CreateDirectoryW also fails
    // for folders that already exist.
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
