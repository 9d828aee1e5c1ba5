#include "tests/support/fifo.h"

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

bool returns_without_writer(const std::string& fifo, const std::function<void()>& action,
                            double limit_seconds) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        action();
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
    while (!done && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool in_time = done;
#ifndef _WIN32
    // A writer that comes and goes lets a waiting open return; what it then reads is the end.
    while (!done) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#else
    (void)fifo;
#endif
    worker.join();
    return in_time;
}
