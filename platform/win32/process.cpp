#include "platform/win32/win32_shared.h"

#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/window.h"

namespace {

HINSTANCE g_instance;
int g_show_command = SW_SHOWDEFAULT;

int clamp_chars(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

}  // namespace

void win32_set_process(HINSTANCE instance, int show_command) {
    g_instance = instance;
    g_show_command = show_command;
}

HINSTANCE win32_instance() { return g_instance ? g_instance : GetModuleHandleW(nullptr); }

int win32_show_command() { return g_show_command; }

bool utf8_to_wide(const char* text, wchar_t* out, size_t out_chars) {
    if (out_chars == 0) return false;
    out[0] = 0;
    if (!text) return false;
    const int cap = clamp_chars(out_chars);
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, cap) > 0) return true;
    // Too long: whole characters are taken while their UTF-16 units fit before the terminator.
    size_t n = 0;
    int units = 0;
    while (text[n]) {
        const unsigned char lead = static_cast<unsigned char>(text[n]);
        size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        for (size_t i = 1; i < len; i++) {
            // A sequence broken off counts as its lead byte alone.
            if ((static_cast<unsigned char>(text[n + i]) & 0xC0) != 0x80) len = 1;
        }
        const int need = MultiByteToWideChar(CP_UTF8, 0, text + n, static_cast<int>(len), nullptr, 0);
        if (need <= 0 || units + need > cap - 1) break;
        units += need;
        n += len;
    }
    const int got = n > 0 ? MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out, cap - 1) : 0;
    out[got > 0 ? got : 0] = 0;
    return false;
}

bool wide_to_utf8(const wchar_t* text, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    if (!text) return false;
    const int cap = clamp_chars(size);
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, cap, nullptr, nullptr) > 0) return true;
    // Too long: whole characters (a surrogate pair is one) are taken while their bytes fit.
    size_t n = 0;
    int bytes = 0;
    while (text[n]) {
        const size_t len = IS_HIGH_SURROGATE(text[n]) && IS_LOW_SURROGATE(text[n + 1]) ? 2 : 1;
        const int need =
            WideCharToMultiByte(CP_UTF8, 0, text + n, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
        if (need <= 0 || bytes + need > cap - 1) break;
        bytes += need;
        n += len;
    }
    const int got =
        n > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out, cap - 1, nullptr, nullptr)
              : 0;
    out[got > 0 ? got : 0] = 0;
    return false;
}

// A Windows desktop is always there, also for a run that shows nothing.
void platform_allow_unseen_video() {}

int32_t platform_instance_number() {
    // A named mutex of the user's session; the handle is kept to the end of the process, which lets
    // it go however the process ends.
    for (int32_t n = 0; n < 8; n++) {
        wchar_t name[64];
        std::swprintf(name, 64, L"Local\\Corvane-copy-%d", static_cast<int>(n));
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        if (!mutex) return n;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return n;
        CloseHandle(mutex);
    }
    return 7;
}

void platform_process_start() {
    SetProcessDPIAware();
    timeBeginPeriod(1);
}

void platform_process_end() { timeEndPeriod(1); }

bool platform_exe_folder(char* out, size_t size) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    wchar_t* cut = std::wcsrchr(path, L'\\');
    if (!cut) return false;
    *cut = 0;
    return wide_to_utf8(path, out, size);
}

// Windows programs keep corvane.ini beside themselves, installed or not.
bool platform_config_folder(char*, size_t) { return false; }

bool platform_full_path(const char* path, char* out, size_t size) {
    wchar_t wide[kPathBytes + 1];
    wchar_t full[MAX_PATH];
    if (!utf8_to_wide(path, wide, kPathBytes + 1) || !wide[0]) return false;
    const DWORD n = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    char utf8[kPathBytes];
    if (!wide_to_utf8(full, utf8, sizeof utf8) || std::strlen(utf8) >= size) return false;
    std::memcpy(out, utf8, std::strlen(utf8) + 1);
    return true;
}

void platform_list_folder(const char* folder, const char* pattern,
                          void (*found)(void* user, const char* name), void* user) {
    wchar_t wide_folder[kPathBytes + 1];
    wchar_t wide_pattern[64];
    if (!utf8_to_wide(folder, wide_folder, kPathBytes + 1) || !utf8_to_wide(pattern, wide_pattern, 64)) {
        return;
    }
    wchar_t search[kPathBytes + 66];
    std::swprintf(search, sizeof search / sizeof search[0], L"%ls\\%ls", wide_folder, wide_pattern);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(search, &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char name[kPathBytes];
        if (wide_to_utf8(data.cFileName, name, sizeof name)) found(user, name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

double platform_now() {
    static double frequency = 0;
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = static_cast<double>(f.QuadPart);
    }
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / frequency;
}

void platform_sleep_ms(uint32_t ms) { Sleep(ms); }

void platform_keep_awake(bool on) {
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}
