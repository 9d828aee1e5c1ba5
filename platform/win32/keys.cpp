#include "platform/win32/win32_shared.h"

#include <cstring>

#include "platform/platform.h"

uint32_t win32_key_from_message(uint64_t wparam, int64_t lparam) {
    const uint32_t key = static_cast<uint32_t>(wparam);
    const uint64_t bits = static_cast<uint64_t>(lparam);
    const bool extended = (bits >> 24 & 1) != 0;
    switch (key) {
    case VK_SHIFT: {
        // Both Shift keys come as VK_SHIFT without the extended bit: only the scan code tells them apart.
        const UINT scan = static_cast<UINT>(bits >> 16 & 0xFF);
        return MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX) == VK_RSHIFT ? VK_RSHIFT : VK_LSHIFT;
    }
    case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
    default: return key;
    }
}

WindowEvent win32_key_event(UINT msg, WPARAM wparam, LPARAM lparam) {
    WindowEvent e;
    std::memset(&e, 0, sizeof e);
    e.kind = kEventKey;
    e.key = win32_key_from_message(wparam, lparam);
    e.down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
    e.repeat = e.down && (lparam >> 30 & 1) != 0;
    e.alt = (lparam >> 29 & 1) != 0;
    return e;
}

uint32_t platform_key_char(uint32_t virtual_key) {
    // The top bit marks a dead key.
    return MapVirtualKeyW(virtual_key, MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
}
