/*
 * Writes one job at a time to disk on a thread of its own, while the callers go on. saver_queue
 * moves the job from idle to queued, and saver_main takes it to writing and back to idle; the lock
 * guards each of these changes. The data goes into a temporary file without the lock and is put in
 * place under it, so saver_cancel can stop an old copy until then. The outcome waits in two flags
 * until a caller takes it.
 */
#include "host/saver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "host/text.h"
#include "platform/platform.h"

namespace {

struct SaverJob {
    int32_t state;  // 0 idle, 1 queued, 2 writing
    uint8_t data[kBatteryBytes];
    size_t length;
    char path[kPathBytes];
    bool failed;
    bool succeeded;
    bool cancelled;  // the main thread writes the file itself: this temporary file is not put in place
};

struct Saver {
    std::mutex lock;
    std::condition_variable wake;
    bool signalled;  // the auto-reset event: set by a queue, taken by the thread's wait
    bool started;
    SaverJob job;
    SaverWriteFn write;
    void* write_user;
};

// Built in place and never destroyed: the thread still waits on it while the process exits.
Saver& saver() {
    alignas(Saver) static unsigned char storage[sizeof(Saver)];
    // The empty parentheses matter: they set the plain fields, such as started and the job's
    // state, to zero before the thread or a caller reads them.
    static Saver* s = new (storage) Saver();
    return *s;
}

bool write_temp(void*, const char* path, const char* temp_suffix, const void* data, size_t length) {
    return write_temp_file(path, temp_suffix, data, length);
}

void saver_main(void*) {
    Saver& sv = saver();
    for (;;) {
        std::unique_lock<std::mutex> lock(sv.lock);
        if (sv.job.state == 1) {
            sv.job.state = 2;
            sv.job.cancelled = false;
            const SaverWriteFn write = sv.write ? sv.write : write_temp;
            void* user = sv.write_user;
            // Released for the slow part, so that callers can still ask, cancel or be refused
            // without waiting for the disk.
            lock.unlock();
            // Nobody changes the job while it is being written.
            const bool written = write(user, sv.job.path, kTempSuffix, sv.job.data, sv.job.length);
            lock.lock();
            // The move happens under the lock, so a cancel comes wholly before it or wholly after.
            bool ok = written;
            if (written && sv.job.cancelled) {
                discard_temp_file(sv.job.path, kTempSuffix);
            } else if (written) {
                ok = commit_temp_file(sv.job.path, kTempSuffix);
            }
            // A cancelled job counts as neither: the foreground write that cancelled it reports
            // its own result.
            sv.job.failed = !ok && !sv.job.cancelled;
            sv.job.succeeded = ok && !sv.job.cancelled;
            sv.job.cancelled = false;
            sv.job.state = 0;
            continue;
        }
        // The flag outlasts the notify, so a signal given before the thread waits is not lost. If
        // the test above already took that job, the leftover signal costs one empty turn.
        sv.wake.wait(lock, [&sv] { return sv.signalled; });
        sv.signalled = false;
    }
}

}  // namespace

void saver_start() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    if (sv.started) return;
    sv.started = platform_start_thread(saver_main, nullptr);
}

bool saver_queue(const char* path, const void* data, size_t length) {
    Saver& sv = saver();
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(sv.lock);
        if (sv.started && sv.job.state == 0) {
            sv.job.length = length < kBatteryBytes ? length : kBatteryBytes;
            std::memcpy(sv.job.data, data, sv.job.length);
            copy_text(sv.job.path, sizeof sv.job.path, path);
            sv.job.state = 1;
            sv.signalled = true;
            taken = true;
        }
    }
    if (taken) sv.wake.notify_one();
    return taken;
}

bool saver_idle() {
    Saver& sv = saver();
    // The lock is dropped before each sleep; held throughout, it would keep saver_main from ever
    // reaching idle.
    for (int i = 0;; i++) {
        {
            std::lock_guard<std::mutex> lock(sv.lock);
            if (sv.job.state == 0) return true;
        }
        if (i >= 3000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t saver_cancel(const char* path) {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    if (sv.job.state == 0 || std::strcmp(sv.job.path, path) != 0) return kSaverNoJob;
    // The signal stays set, but the thread then wakes to state 0 and simply waits again.
    if (sv.job.state == 1) {
        sv.job.state = 0;
        return kSaverJobDropped;
    }
    sv.job.cancelled = true;
    return kSaverStillWriting;
}

// Both change under one lock, and saver_main reads both under it, so a function never runs with
// another's user pointer.
void saver_set_writer(SaverWriteFn write, void* user) {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    sv.write = write;
    sv.write_user = user;
}

bool saver_running() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    return sv.started;
}

// Read and cleared under one lock, so a result arriving in between cannot be lost.
bool saver_take_failure() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    const bool failed = sv.job.failed;
    sv.job.failed = false;
    return failed;
}

bool saver_take_success() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    const bool succeeded = sv.job.succeeded;
    sv.job.succeeded = false;
    return succeeded;
}
