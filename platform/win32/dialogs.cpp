#include "platform/win32/win32_shared.h"

#include <commdlg.h>

#include <cstring>

#include "platform/window.h"

void platform_message_box(const char* title, const char* text, int32_t icon) {
    wchar_t wide_title[256];
    wchar_t wide_text[2048];
    utf8_to_wide(title, wide_title, 256);
    utf8_to_wide(text, wide_text, 2048);
    const UINT kind = icon == kMessageBoxWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    MessageBoxW(win32_main_window(), wide_text, wide_title, MB_OK | kind);
}

int32_t platform_choose_rom(char* out, size_t size) {
    wchar_t file[MAX_PATH];
    file[0] = 0;
    OPENFILENAMEW ofn;
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = win32_main_window();
    ofn.lpstrFilter = L"Game Boy Color ROM (*.gbc, *.gb)\0*.gbc;*.gb;*.cgb\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = L"Choose the ROM of your Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale";
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return 0;
    wide_to_utf8(file, out, size);
    return 1;
}

uint32_t platform_key_from_scan(uint32_t scan_code) { return MapVirtualKeyW(scan_code, MAPVK_VSC_TO_VK_EX); }

uint32_t platform_key_char(uint32_t virtual_key) {
    // The top bit marks a dead key.
    return MapVirtualKeyW(virtual_key, MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
}
