// What the files of the Win32 window layer share: the process's start values, the main window, the
// paint under way, text conversion at the system calls and functions looked up at run time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/window.h"

// Kept by the entry point before anything else runs.
void win32_set_process(HINSTANCE instance, int show_command);
HINSTANCE win32_instance();
int win32_show_command();

// The main window, or null while there is none.
HWND win32_main_window();
// The device context of the WM_PAINT under way, or null outside one.
HDC win32_paint_dc();

// Raw-input gamepads and joysticks report to this window, when hid.dll has what reading them needs.
void win32_register_hid_pads(HWND window);
// Where the main window reads a WM_INPUT's data from, as GetRawInputData(RID_INPUT) does; null
// restores the system's. Tests deliver reports of devices that are not there through it.
using RawInputReader = UINT (*)(void* user, HRAWINPUT input, void* data, UINT* size);
void win32_set_raw_input_reader(RawInputReader reader, void* user);

// UTF-8 to UTF-16 with a terminator; a longer text is cut at a character boundary. False for null
// text or a cut.
bool utf8_to_wide(const char* text, wchar_t* out, size_t out_chars);
// UTF-16 to UTF-8 with a terminator, cut the same way.
bool wide_to_utf8(const wchar_t* text, char* out, size_t size);
// What MessageBoxW shows of a UTF-8 text: its lines wrapped to a readable width, in UTF-16.
void message_box_text(const char* text, wchar_t* out, size_t out_chars);

// A function of a loaded library as its own type, or null. The detour through void (*)() is the one
// cast between function types that GCC accepts without a warning.
template <typename Fn>
Fn system_function(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Keys: the virtual key of a key message, Shift, Ctrl and Alt told left from right; and the one
// decoded key event the host gets for it (key, down, repeat, Alt held).
uint32_t win32_key_from_message(uint64_t wparam, int64_t lparam);
WindowEvent win32_key_event(UINT msg, WPARAM wparam, LPARAM lparam);
