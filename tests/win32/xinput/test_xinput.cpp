// A stand-in xinput1_4.dll for the tests: placed beside a program, it is the library the program
// loads. Pads answer with states the test sets, and every XInputSetState call is kept.
#include <windows.h>
#include <xinput.h>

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

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI XInputGetState(DWORD index, XINPUT_STATE* state) {
    if (index >= kPads || !state) return ERROR_BAD_ARGUMENTS;
    if (!g_connected[index]) return ERROR_DEVICE_NOT_CONNECTED;
    state->dwPacketNumber = ++g_packet;
    state->Gamepad = g_state[index];
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI XInputSetState(DWORD index, XINPUT_VIBRATION* vibration) {
    if (index >= kPads || !vibration) return ERROR_BAD_ARGUMENTS;
    if (g_log_count < kLogSize)
        g_log[g_log_count++] = Rumble{index, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed};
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
