#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"

namespace {

// UTF-8 to UTF-16 at the system call only; false when the text does not fit or is not UTF-8.
bool to_wide(const char* text, wchar_t* out, int out_chars) {
    if (!text) return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, out_chars);
    return n > 0;
}

constexpr int kTempPathChars = static_cast<int>(kPathBytes + 16);

// Room for the whole suffix: a cut name could be the target itself.
bool wide_temp_name(const char* path, const char* suffix, wchar_t (&out)[kTempPathChars]) {
    if (!path || !path[0] || !suffix || !suffix[0]) return false;
    char temp[kPathBytes + 16];
    const int n = std::snprintf(temp, sizeof temp, "%s%s", path, suffix);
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

int32_t platform_read_file(const char* path, uint64_t max_bytes, uint8_t** data, uint64_t* size) {
    *data = nullptr;
    *size = 0;
    wchar_t wide[kPathBytes + 1];
    if (!path || !path[0] || !to_wide(path, wide, static_cast<int>(kPathBytes + 1))) return kReadFileMissing;
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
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
        if (*size > max_bytes || *size >= SIZE_MAX) result = kReadFileTooLarge;
    }
    uint8_t* buffer = nullptr;
    if (result == kReadFileDone) {
        const size_t n = static_cast<size_t>(*size);
        buffer = static_cast<uint8_t*>(std::malloc(n + 1));
        size_t got = 0;
        while (buffer && got < n) {
            const size_t left = n - got;
            const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD read = 0;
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

bool write_temp_file(const char* path, const char* temp_suffix, const void* data, size_t length) {
    wchar_t temp[kTempPathChars];
    if (!wide_temp_name(path, temp_suffix, temp)) return false;
    // Whatever an earlier run left there goes first.
    DeleteFileW(temp);
    HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    bool good = true;
    while (good && left > 0) {
        const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        good = WriteFile(h, p, ask, &written, nullptr) && written == ask;
        p += written;
        left -= written;
    }
    // The move's WRITE_THROUGH covers the folder entry, not the file's own data.
    good = FlushFileBuffers(h) && good;
    good = CloseHandle(h) && good;
    if (!good) DeleteFileW(temp);
    return good;
}

bool commit_temp_file(const char* path, const char* temp_suffix) {
    wchar_t temp[kTempPathChars];
    wchar_t wide_path[kPathBytes + 1];
    if (!wide_temp_name(path, temp_suffix, temp) ||
        !to_wide(path, wide_path, static_cast<int>(kPathBytes + 1))) {
        return false;
    }
    if (MoveFileExW(temp, wide_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temp);
    return false;
}

void discard_temp_file(const char* path, const char* temp_suffix) {
    wchar_t temp[kTempPathChars];
    if (wide_temp_name(path, temp_suffix, temp)) DeleteFileW(temp);
}

bool write_file_atomic(const char* path, const void* data, size_t length) {
    return write_temp_file(path, kTempSuffix, data, length) && commit_temp_file(path, kTempSuffix);
}

bool platform_delete_file(const char* path) {
    wchar_t wide[kPathBytes + 1];
    return to_wide(path, wide, static_cast<int>(kPathBytes + 1)) && DeleteFileW(wide) != 0;
}

bool platform_file_exists(const char* path) {
    wchar_t wide[kPathBytes + 1];
    return to_wide(path, wide, static_cast<int>(kPathBytes + 1)) &&
           GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

bool platform_copy_file(const char* from, const char* to) {
    wchar_t wide_from[kPathBytes + 1];
    wchar_t wide_to[kPathBytes + 1];
    return to_wide(from, wide_from, static_cast<int>(kPathBytes + 1)) &&
           to_wide(to, wide_to, static_cast<int>(kPathBytes + 1)) && CopyFileW(wide_from, wide_to, TRUE) != 0;
}

bool platform_folder_writable(const char* folder) {
    wchar_t wide[kPathBytes + 1];
    if (!to_wide(folder, wide, static_cast<int>(kPathBytes + 1)) || !wide[0]) return false;
    wchar_t probe[kPathBytes + 48];
    std::swprintf(probe, sizeof probe / sizeof probe[0], L"%ls\\.corvane-write-test-%lu", wide,
                  static_cast<unsigned long>(GetCurrentProcessId()));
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
        if (*p != L'\\' && *p != L'/') continue;
        const wchar_t keep = *p;
        *p = 0;
        CreateDirectoryW(path, nullptr);
        *p = keep;
    }
    CreateDirectoryW(path, nullptr);
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
