// A stand-in xinput1_4.dll for the tests: placed beside a program, it is the library the program
// loads. Pads answer with states the test sets, and every XInputSetState call is kept.
//
// A program run from outside (the end-to-end runs) is driven through two files beside the library,
// used when "xinput-pad.txt" is there as the library loads:
//   xinput-pad.txt      read on every XInputGetState: one line per connected pad,
//                       "INDEX BUTTONS [LT RT LX LY]" (numbers as strtol reads them, 0x for hex);
//                       a pad not listed, or a missing file, is not connected
//   xinput-rumble.txt   one line "INDEX LEFT RIGHT" appended for every XInputSetState call
#include <windows.h>
#include <xinput.h>

#include <cstdlib>
#include <cwchar>

namespace {

constexpr int kPads = 4;
constexpr int kLogSize = 256;

struct Rumble {
    DWORD pad;
    WORD left;
    WORD right;
};

bool g_connected[kPads];
XINPUT_GAMEPAD g_state[kPads];
DWORD g_packet;
Rumble g_log[kLogSize];
int g_log_count;

bool g_file_mode;
wchar_t g_pad_path[MAX_PATH];
wchar_t g_rumble_path[MAX_PATH];

bool path_beside(HMODULE module, const wchar_t* name, wchar_t* out) {
    const DWORD n = GetModuleFileNameW(module, out, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    wchar_t* slash = std::wcsrchr(out, L'\\');
    if (!slash) return false;
    const size_t folder = static_cast<size_t>(slash - out) + 1;
    if (folder + std::wcslen(name) >= MAX_PATH) return false;
    std::wcscpy(out + folder, name);
    return true;
}

// The pad file's state of one pad; false when the pad is not listed or the file cannot be read. A
// script replaces the file whole (written aside, then renamed), so it is never seen half written.
bool read_pad_file(DWORD index, XINPUT_GAMEPAD* out) {
    HANDLE f = CreateFileW(g_pad_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char text[1024];
    DWORD got = 0;
    const BOOL ok = ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    if (!ok) return false;
    text[got] = 0;
    for (char* line = text; *line;) {
        char* end = line;
        long fields[6] = {};
        int count = 0;
        while (count < 6) {
            // strtol would skip a line end as white space and read on into the next line.
            while (*end == ' ' || *end == '\t') end++;
            if (*end == '\r' || *end == '\n' || *end == 0) break;
            char* next = nullptr;
            const long v = std::strtol(end, &next, 0);
            if (next == end) break;
            fields[count++] = v;
            end = next;
        }
        if (count >= 2 && fields[0] == static_cast<long>(index)) {
            out->wButtons = static_cast<WORD>(fields[1]);
            out->bLeftTrigger = static_cast<BYTE>(fields[2]);
            out->bRightTrigger = static_cast<BYTE>(fields[3]);
            out->sThumbLX = static_cast<SHORT>(fields[4]);
            out->sThumbLY = static_cast<SHORT>(fields[5]);
            return true;
        }
        while (*line && *line != '\n') line++;
        if (*line) line++;
    }
    return false;
}

void append_rumble_file(DWORD index, WORD left, WORD right) {
    HANDLE f = CreateFileW(g_rumble_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char line[64];
    const int n = wsprintfA(line, "%lu %u %u\r\n", index, left, right);
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_file_mode = path_beside(instance, L"xinput-pad.txt", g_pad_path) &&
                      path_beside(instance, L"xinput-rumble.txt", g_rumble_path) &&
                      GetFileAttributesW(g_pad_path) != INVALID_FILE_ATTRIBUTES;
    }
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI XInputGetState(DWORD index, XINPUT_STATE* state) {
    if (index >= kPads || !state) return ERROR_BAD_ARGUMENTS;
    if (g_file_mode) {
        g_connected[index] = read_pad_file(index, &g_state[index]);
    }
    if (!g_connected[index]) return ERROR_DEVICE_NOT_CONNECTED;
    state->dwPacketNumber = ++g_packet;
    state->Gamepad = g_state[index];
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI XInputSetState(DWORD index, XINPUT_VIBRATION* vibration) {
    if (index >= kPads || !vibration) return ERROR_BAD_ARGUMENTS;
    if (g_log_count < kLogSize)
        g_log[g_log_count++] = Rumble{index, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed};
    if (g_file_mode) append_rumble_file(index, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed);
    return g_connected[index] ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

// Test side: plugs a pad in with a state, or pulls it (connected 0).
__declspec(dllexport) void corvane_test_pad(DWORD index, BOOL connected, const XINPUT_GAMEPAD* state) {
    if (index >= kPads) return;
    g_connected[index] = connected != FALSE;
    if (state) g_state[index] = *state;
}

// Test side: the rumble calls so far, as pad, left, right triples; returns their count.
__declspec(dllexport) int corvane_test_rumbles(DWORD* out, int max_calls) {
    const int n = g_log_count < max_calls ? g_log_count : max_calls;
    for (int i = 0; i < n; i++) {
        out[3 * i] = g_log[i].pad;
        out[3 * i + 1] = g_log[i].left;
        out[3 * i + 2] = g_log[i].right;
    }
    return n;
}

}  // extern "C"
