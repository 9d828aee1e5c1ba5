// Message boxes and the ROM chooser on a POSIX desktop with SDL2.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/chooser.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/message_text.h"
#include "platform/window.h"

extern char** environ;

namespace {

constexpr const char* kChooserTitle =
    "Choose the ROM of your Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale";

bool is_program(void*, const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

void tell_how_to_give_the_rom() {
    char folder[kPathBytes] = "";
    if (!platform_exe_folder(folder, sizeof folder)) std::snprintf(folder, sizeof folder, "%s", ".");
    char text[2 * kPathBytes];
    std::snprintf(text, sizeof text,
                  "No file chooser was found on this system (Corvane uses zenity or kdialog).\n\n"
                  "To play, start Corvane with the path of your ROM as its argument, for example:\n\n"
                  "    corvane /path/to/rom.gbc\n\n"
                  "or put the ROM file into Corvane's folder:\n\n"
                  "    %s\n\n"
                  "Once a game runs, you can also drop another ROM file on its window.",
                  folder);
    platform_message_box("Corvane", text, kMessageBoxInformation);
}

// Runs the dialog and reads what it prints. The dialog is modal, so the program waits for it, but it
// keeps taking its own window's events so that the desktop does not call it hung. Returns a
// platform_choose_rom result.
int32_t run_chooser(const ChooserCommand* c, char* out, size_t size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kChoiceCancelled;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, c->program, &actions, nullptr, const_cast<char* const*>(c->argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return kChoiceCancelled;
    }
    char output[kPathBytes + 2];
    size_t length = 0;
    bool too_long = false;
    bool ended = false;
    while (true) {
        if (sdl_quit_signalled() && !ended) {
            // Told to end: the chooser goes too, and its pipe closes.
            kill(pid, SIGTERM);
            ended = true;
        }
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0) {
            if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        char chunk[512];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t got = static_cast<size_t>(n);
        if (length + got > sizeof output) {
            too_long = true;
        } else {
            std::memcpy(output + length, chunk, got);
            length += got;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    sdl_drop_main_input();
    if (ended) return kChoiceCancelled;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kChoiceCancelled;
    const size_t trimmed = length > 0 && output[length - 1] == '\n' ? length - 1 : length;
    if (too_long || trimmed >= size) return kChoicePathTooLong;
    return chooser_output_path(output, length, out, size) ? kChoiceMade : kChoiceCancelled;
}

}  // namespace

void platform_message_box(const char* title, const char* text, int32_t icon) {
    // A box that cannot be shown still reaches the user who started the program; on the dummy video
    // of a self-test without a display none can be.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver || std::strcmp(driver, "dummy") == 0 || sdl_quit_signalled()) {
        std::fprintf(stderr, "%s: %s\n", title, text);
        return;
    }
    // SDL shows every line at its full length; long ones would run off a small screen.
    char wrapped[4096];
    wrap_message_text(text, wrapped, sizeof wrapped, kMessageLineChars);
    // One button that both Return and Escape answer, as with a system box.
    const SDL_MessageBoxButtonData button = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    const SDL_MessageBoxData box = {
        icon == kMessageBoxWarning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION,
        sdl_visible_main_window(),
        title,
        wrapped,
        1,
        &button,
        nullptr,
    };
    int pressed = 0;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) std::fprintf(stderr, "%s: %s\n", title, text);
    sdl_keep_x_error_handler();
    sdl_drop_main_input();
}

int32_t platform_choose_rom(char* out, size_t size) {
    if (sdl_quit_signalled()) return kChoiceCancelled;
    static ChooserCommand command;
    const char* path_list = std::getenv("PATH");
    if (!chooser_command(&command, path_list ? path_list : "/usr/local/bin:/usr/bin:/bin", is_program,
                         nullptr, kChooserTitle, std::getenv("HOME"))) {
        tell_how_to_give_the_rom();
        return 0;
    }
    return run_chooser(&command, out, size);
}
