/*
 * Starts detached threads, which nobody can join. A heap block carries the function and its
 * argument across: the new thread copies and frees it before running, and the starter frees it
 * when no thread was created.
 */
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace {

struct ThreadStart {
    void (*run)(void* user);
    void* user;
};

void* thread_main(void* arg) {
    ThreadStart* start = static_cast<ThreadStart*>(arg);
    const ThreadStart copy = *start;
    delete start;
    copy.run(copy.user);
    return nullptr;
}

}  // namespace

bool platform_start_thread(void (*run)(void* user), void* user) {
    ThreadStart* start = new (std::nothrow) ThreadStart{run, user};
    if (!start) return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, thread_main, start) != 0) {
        delete start;
        return false;
    }
    pthread_detach(thread);
    return true;
}
