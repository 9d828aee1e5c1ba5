#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/platform.h"

namespace {

// UTF-8 to UTF-16 at the system call only; false when the text does not fit or is not UTF-8.
bool to_wide(const char* text, wchar_t* out, int out_chars) {
    if (!text) return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, out_chars);
    return n > 0;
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

bool write_file_atomic(const char* path, const void* data, size_t length) {
    if (!path || !path[0]) return false;
    char temp[kPathBytes + 8];
    const int n = std::snprintf(temp, sizeof temp, "%s.tmp", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return false;
    wchar_t wide_path[kPathBytes + 1];
    wchar_t wide_temp[kPathBytes + 8];
    if (!to_wide(path, wide_path, static_cast<int>(kPathBytes + 1)) ||
        !to_wide(temp, wide_temp, static_cast<int>(kPathBytes + 8))) {
        return false;
    }
    FILE* f = _wfopen(wide_temp, L"wb");
    if (!f) return false;
    bool good = length == 0 || std::fwrite(data, 1, length, f) == length;
    good = std::fclose(f) == 0 && good;
    if (!good) {
        DeleteFileW(wide_temp);
        return false;
    }
    // WRITE_THROUGH returns only when the replaced file is on the disk.
    return MoveFileExW(wide_temp, wide_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
