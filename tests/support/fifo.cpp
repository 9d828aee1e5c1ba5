/*
 * Makes FIFOs and null devices, and times an action that may block on opening a FIFO. Both timing
 * functions share one helper and differ in the end of the FIFO it opens to free a stuck action. On
 * Windows nothing frees the action.
 */
#include "tests/support/fifo.h"

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

bool make_fifo(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0644) == 0;
#endif
}

namespace {

// release_flags names the end the action is not using: O_WRONLY frees a waiting reader, O_RDONLY a
// waiting writer.
bool runs_within(const std::string& fifo, const std::function<void()>& action, double limit_seconds,
                 int release_flags) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        action();
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
    while (!done && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the release loop, since an action freed there also sets done and would pass as
    // in time.
    const bool in_time = done;
#ifndef _WIN32
    // Repeats because a non-blocking O_WRONLY open fails until a reader waits, and the action may
    // open the FIFO more than once.
    while (!done) {
        const int fd = ::open(fifo.c_str(), release_flags | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#else
    (void)fifo;
    (void)release_flags;
#endif
    // The worker holds references to action and done, so it must end before this frame does.
    worker.join();
    return in_time;
}

}  // namespace

bool returns_without_reader(const std::string& fifo, const std::function<void()>& action,
                            double limit_seconds) {
#ifdef _WIN32
    return runs_within(fifo, action, limit_seconds, 0);
#else
    return runs_within(fifo, action, limit_seconds, O_RDONLY);
#endif
}

bool make_null_device(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
#endif
}

bool is_null_device(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
           minor(st.st_rdev) == 3;
#endif
}

bool returns_without_writer(const std::string& fifo, const std::function<void()>& action,
                            double limit_seconds) {
    // A writer that comes and goes lets a waiting open return; what it then reads is the end.
#ifdef _WIN32
    return runs_within(fifo, action, limit_seconds, 0);
#else
    return runs_within(fifo, action, limit_seconds, O_WRONLY);
#endif
}
