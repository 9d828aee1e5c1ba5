// The process and the clock on a POSIX desktop with SDL2.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

bool env_empty(const char* name) {
    const char* v = std::getenv(name);
    return !v || !*v;
}

bool g_unseen_allowed = false;

}  // namespace

void platform_allow_unseen_video() { g_unseen_allowed = true; }

int32_t platform_instance_number() {
    // In the user's runtime folder when there is one, else in /tmp under the user's id. The
    // descriptor stays open to the end of the process: closing it would give the lock away.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool own_folder = runtime && runtime[0] == '/';
    for (int32_t n = 0; n < 8; n++) {
        char path[512];
        if (own_folder) {
            std::snprintf(path, sizeof path, "%s/corvane-copy-%d.lock", runtime, static_cast<int>(n));
        } else {
            std::snprintf(path, sizeof path, "/tmp/corvane-%u-copy-%d.lock", static_cast<unsigned>(getuid()),
                          static_cast<int>(n));
        }
        const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return n;  // no lock to be had: count as this number
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return n;
        close(fd);
    }
    return 7;
}

void platform_process_start() {
    SDL_SetMainReady();
    // The program's own handlers, which also reach a message box or the chooser, not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_signals_start();
    // Not at creation: full screen alone asks the compositor to stand aside (see the window layer).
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
    sdl_x_error_handler_before_video();
    bool video = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    // Without a window system SDL falls back to drivers that draw nowhere; a window there would
    // never be seen, so the program ends instead.
    const char* driver = video ? SDL_GetCurrentVideoDriver() : nullptr;
    if (video && !driver_named && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video = false;
    }
    // A run that shows nothing needs no display: it draws into SDL's dummy driver.
    if (!video && g_unseen_allowed) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        video = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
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
