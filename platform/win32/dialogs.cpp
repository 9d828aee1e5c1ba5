/*
 * Shows message boxes and the ROM file chooser as system dialogs owned by the main window. Text
 * comes in as UTF-8 and is converted just before the system call, message text being wrapped into
 * lines first. The chooser returns a choice code and hands the path back as UTF-8.
 */
#include "platform/win32/win32_shared.h"

#include <cderr.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>

#include "platform/message_text.h"
#include "platform/window.h"

void message_box_text(const char* text, wchar_t* out, size_t out_chars) {
    char wrapped[4096];
    wrap_message_text(text, wrapped, sizeof wrapped, kMessageLineChars);
    utf8_to_wide(wrapped, out, out_chars);
}

void platform_message_box(const char* title, const char* text, int32_t icon) {
    wchar_t wide_title[256];
    wchar_t wide_text[4096];
    utf8_to_wide(title, wide_title, 256);
    message_box_text(text, wide_text, 4096);
    const UINT kind = icon == kMessageBoxWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    // A box that cannot be shown still reaches whoever reads the program's output.
    if (MessageBoxW(win32_main_window(), wide_text, wide_title, MB_OK | kind) == 0) {
        std::fprintf(stderr, "%s: %s\n", title, text);
    }
}

int32_t platform_choose_rom(char* out, size_t size) {
    wchar_t file[MAX_PATH];
    file[0] = 0;
    OPENFILENAMEW ofn;
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = win32_main_window();
    // Pairs of label and pattern, each ended by a zero; the literal's own terminator adds the
    // second zero that ends the list.
    ofn.lpstrFilter = L"Game Boy Color ROM (*.gbc, *.gb)\0*.gbc;*.gb;*.cgb\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = L"Choose the ROM of your Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale";
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) {
        // A cancelled dialog and a failed one both return zero. Only a path too long for file is
        // told apart; the rest counts as cancelled.
        return CommDlgExtendedError() == FNERR_BUFFERTOOSMALL ? kChoicePathTooLong : kChoiceCancelled;
    }
    if (!wide_to_utf8(file, out, size)) {
        out[0] = 0;
        return kChoicePathTooLong;
    }
    return kChoiceMade;
}

