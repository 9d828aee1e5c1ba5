// The process, the clock, folders, message boxes and the ROM chooser on a POSIX desktop with SDL2.
#include <SDL.h>
#include <SDL_ttf.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/sdl/chooser_logic.h"
#include "platform/sdl/path_logic.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/message_text.h"
#include "platform/window.h"

extern char** environ;

namespace {

constexpr const char* kChooserTitle =
    "Choose the ROM of your Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale";

bool env_empty(const char* name) {
    const char* v = std::getenv(name);
    return !v || !*v;
}

bool is_program(void*, const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool is_directory(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;
    return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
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
    while (true) {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kChoiceCancelled;
    const size_t trimmed = length > 0 && output[length - 1] == '\n' ? length - 1 : length;
    if (too_long || trimmed >= size) return kChoicePathTooLong;
    return chooser_output_path(output, length, out, size) ? kChoiceMade : kChoiceCancelled;
}

}  // namespace

// --- Process and clock ---

void platform_process_start() {
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#ifdef SDL_HINT_APP_NAME
    // The name the sound server's mixer and the screen saver's inhibitors show.
    SDL_SetHint(SDL_HINT_APP_NAME, "Corvane");
#endif
    // SDL keeps the screen saver off by default; platform_keep_awake decides instead.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A driver named by the user is used as it is, even one that draws nowhere (the tests' dummy).
    const bool driver_named = !env_empty("SDL_VIDEODRIVER");
    // Without a runtime folder no Wayland compositor can be reached, and libwayland would say so on
    // standard error in a line of its own.
    if (!driver_named && env_empty("WAYLAND_DISPLAY") && env_empty("XDG_RUNTIME_DIR")) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    bool video = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    // Without a window system SDL falls back to drivers that draw nowhere; a window there would
    // never be seen, so the program ends instead.
    const char* driver = video ? SDL_GetCurrentVideoDriver() : nullptr;
    if (video && !driver_named && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video = false;
    }
    if (!video) {
        if (!env_empty("DISPLAY")) {
            std::fprintf(stderr, "corvane: no display: cannot open the X display \"%s\"\n",
                         std::getenv("DISPLAY"));
        } else {
            std::fprintf(stderr,
                         "corvane: no display: DISPLAY is not set and no Wayland compositor answers\n");
        }
        return;
    }
    // Apart from the video, so that a machine without sound still gets its window.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "corvane: no sound: %s\n", SDL_GetError());
    }
    if (TTF_Init() != 0) std::fprintf(stderr, "corvane: no text: %s\n", TTF_GetError());
    // Pads also reach a window in the background, as raw input does on Windows.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!sdl_gamepads_start()) std::fprintf(stderr, "corvane: no gamepads: %s\n", SDL_GetError());
}

void platform_process_end() {
    sdl_gamepads_stop();
    platform_window_destroy();
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
}

bool platform_exe_folder(char* out, size_t size) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    // The root folder keeps its one separator.
    if (slash == path) slash++;
    *slash = 0;
    if (std::strlen(path) >= size) return false;
    std::memcpy(out, path, std::strlen(path) + 1);
    return true;
}

bool platform_config_folder(char* out, size_t size) {
    return config_folder_text(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), out, size);
}

bool platform_full_path(const char* path, char* out, size_t size) {
    if (!path || !*path) return false;
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) {
        if (std::strlen(resolved) >= size) return false;
        std::memcpy(out, resolved, std::strlen(resolved) + 1);
        return true;
    }
    // A file that does not exist yet still gets a place: the current folder's.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    return absolute_path_text(cwd, path, out, size);
}

void platform_list_folder(const char* folder, const char* pattern,
                          void (*found)(void* user, const char* name), void* user) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (name_matches_pattern(entry->d_name, pattern) && !is_directory(dir, entry))
            found(user, entry->d_name);
    }
    closedir(dir);
}

// One clock from the first call on, whether SDL is running or not.
double platform_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void platform_sleep_ms(uint32_t ms) { SDL_Delay(ms); }

void platform_keep_awake(bool on) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (on) {
        SDL_DisableScreenSaver();
    } else {
        SDL_EnableScreenSaver();
    }
}

// --- Dialogs ---

void platform_message_box(const char* title, const char* text, int32_t icon) {
    // A box that cannot be shown still reaches the user who started the program.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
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
}

int32_t platform_choose_rom(char* out, size_t size) {
    static ChooserCommand command;
    const char* path_list = std::getenv("PATH");
    if (!chooser_command(&command, path_list ? path_list : "/usr/local/bin:/usr/bin:/bin", is_program,
                         nullptr, kChooserTitle, std::getenv("HOME"))) {
        tell_how_to_give_the_rom();
        return 0;
    }
    return run_chooser(&command, out, size);
}
