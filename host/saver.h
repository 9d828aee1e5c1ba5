// The saver thread: one battery-save write at a time, off the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest job: a cartridge's whole battery RAM.
constexpr size_t kBatteryBytes = 32768;

// Starts the thread once per process; saver_running tells whether it runs.
void saver_start();
// Takes a copy of the job when the thread is idle; false while it is busy (the caller retries).
bool saver_queue(const char* path, const void* data, size_t length);
// Waits up to about 3 s for the thread to finish its job; true when it is idle.
bool saver_idle();
bool saver_running();

enum SaverCancel : int32_t {
    kSaverNoJob = 0,         // nothing for that path is queued or being written
    kSaverJobDropped = 1,    // a queued job for it will not be written
    kSaverStillWriting = 2,  // the thread still writes its temporary file, which will not be put in place
};
// For a foreground write of path while the thread may be busy with it: the thread's job for path
// stops counting, so that an older copy can never replace the newer one.
int32_t saver_cancel(const char* path);

// What writes the job's temporary file (write_temp_file; null puts it back). Tests hold the
// thread in the middle of a write with it.
using SaverWriteFn = bool (*)(void* user, const char* path, const char* temp_suffix, const void* data,
                              size_t length);
void saver_set_writer(SaverWriteFn write, void* user);
// Whether the last background write failed; reading clears it.
bool saver_take_failure();
// Whether a background write succeeded since the last call; reading clears it.
bool saver_take_success();
