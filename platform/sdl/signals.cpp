// SIGTERM and SIGINT on Linux: the program ends as when its window is closed, also while a message
// box or the file chooser waits for the user. The handler only sets a flag and writes a pipe; a
// thread that reads the pipe then keeps ending the child processes (the chooser, and the processes
// SDL starts to show a message box), so that the waits on them return and the main loop sees the flag.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/sdl/sdl_window_internal.h"

namespace {

volatile sig_atomic_t g_signalled = 0;
pid_t g_owner = 0;
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
    // A forked copy of the program (SDL's message box) has no main loop to go back to.
    if (getpid() != g_owner) _exit(128 + sig);
    const int saved = errno;
    g_signalled = 1;
    const char byte = 1;
    const ssize_t written = write(g_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

// Every child of every thread of this process gets SIGTERM.
void end_children() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(g_owner));
    DIR* tasks = opendir(path);
    if (!tasks) return;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
        char list[sizeof path + sizeof t->d_name + 16];
        std::snprintf(list, sizeof list, "%s/%s/children", path, t->d_name);
        FILE* f = std::fopen(list, "r");
        if (!f) continue;
        long child = 0;
        while (std::fscanf(f, "%ld", &child) == 1) {
            if (child > 0) kill(static_cast<pid_t>(child), SIGTERM);
        }
        std::fclose(f);
    }
    closedir(tasks);
}

void watch_signals(void*) {
    while (true) {
        char byte = 0;
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n > 0) {
            // Until the process ends: a box that failed makes SDL try the next kind of box.
            while (true) {
                end_children();
                usleep(50 * 1000);
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

void sdl_signals_start() {
    if (g_owner != 0) return;
    g_owner = getpid();
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    // The handler never blocks on a full pipe: one byte waiting is enough.
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    if (!platform_start_thread(watch_signals, nullptr)) std::fprintf(stderr, "corvane: no signal thread\n");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait in the main thread returns and looks at the flag.
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool sdl_quit_signalled() { return g_signalled != 0; }
