/*
 * Starts a detached thread that runs a callback with its user pointer. Both travel in a small heap
 * record, which the new thread copies and frees before the callback runs.
 */
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace {

struct ThreadStart {
    void (*run)(void* user);
    void* user;
};

DWORD WINAPI thread_main(LPVOID arg) {
    ThreadStart* start = static_cast<ThreadStart*>(arg);
    const ThreadStart copy = *start;
    delete start;
    copy.run(copy.user);
    return 0;
}

}  // namespace

bool platform_start_thread(void (*run)(void* user), void* user) {
    ThreadStart* start = new (std::nothrow) ThreadStart{run, user};
    if (!start) return false;
    HANDLE thread = CreateThread(nullptr, 0, thread_main, start, 0, nullptr);
    // No thread took over the record, so it is still owned here.
    if (!thread) {
        delete start;
        return false;
    }
    // The thread runs on its own; nobody waits for it.
    CloseHandle(thread);
    return true;
}
