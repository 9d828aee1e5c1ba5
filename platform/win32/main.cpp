// The entry point of corvane.exe: the command line as UTF-8 words for the host.
#include "platform/win32/win32_shared.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/startup.h"

namespace {

// Too large for the stack, and there is one of each per process.
MainState g_main_state;
App g_app;

// A GUI program has no console: what it prints for the command line (the usage, a wrong self-test
// duration) goes to the console it was started from, unless its output is redirected.
void attach_parent_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!std::freopen("CONOUT$", "w", stdout)) return;
    if (!std::freopen("CONOUT$", "w", stderr)) return;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/, int show_command) {
    win32_set_process(instance, show_command);

    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) argc = 0;
    // One block: the word pointers, then the words.
    size_t bytes = sizeof(char*) * static_cast<size_t>(argc + 1);
    for (int i = 0; i < argc; i++) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        bytes += n > 0 ? static_cast<size_t>(n) : 1;
    }
    void* block = std::malloc(bytes);
    if (!block) {
        if (wide) LocalFree(wide);
        return 1;
    }
    char** argv = static_cast<char**>(block);
    char* text = reinterpret_cast<char*>(argv + argc + 1);
    char* end = static_cast<char*>(block) + bytes;
    for (int i = 0; i < argc; i++) {
        argv[i] = text;
        wide_to_utf8(wide[i], text, static_cast<size_t>(end - text));
        text += std::strlen(text) + 1;
    }
    argv[argc] = nullptr;
    if (wide) LocalFree(wide);
    if (argc >= 2 && argv[1][0] == '-') attach_parent_console();

    const int code = corvane_main(&g_main_state, &g_app, argc, argv);
    std::free(block);
    return code;
}
