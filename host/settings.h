// The settings file beside the program and the background writer of the battery saves.
#pragma once

#include <cstddef>

#include "host/app.h"

constexpr size_t kSettingsMaxBytes = 16384;
constexpr size_t kSettingsTextBytes = 8192;

// Zeroes the record, sets the defaults, loads the settings file and starts the saver thread once.
void app_init(App* app, const char* settings_path);
// Default bindings, then whatever the file holds; a missing, empty or oversized file keeps defaults.
void load_settings(App* app);
// Reads settings from text (zero-terminated). Keys missing from it keep what app holds.
void parse_settings(App* app, const char* text);
// The file's text for the current settings; returns its length (cut to size - 1).
size_t format_settings(const App* app, char* buffer, size_t size);
// Whether a path can be remembered in the settings file: it fits the path buffers whole and is
// UTF-8 text on one line. Any other path would be cut or would make the file unreadable.
bool settings_can_hold_path(const char* path);
// Writes all settings at once; a failed write leaves the old file whole.
bool save_settings(App* app);

// --- Files of earlier versions ---

constexpr size_t kLegacyPathChars = 259;
// Only the start of a legacy path file counts; a larger file is not one.
constexpr size_t kLegacyFileMaxBytes = 65536;

// Copies the legacy settings file to settings_path when that does not exist; a failed copy is ignored.
void adopt_legacy_settings(const char* settings_path, const char* legacy_path);
// The remembered ROM path of a legacy path file: raw UTF-16LE, at most 259 characters, no byte-order
// mark or terminator. False when the file is missing or its text is empty.
bool read_legacy_rom_path(const char* cfg_path, char* out, size_t size);
// The text of the first of the two files that holds one; false when neither does.
bool pick_legacy_rom_path(const char* first_cfg, const char* second_cfg, char* out, size_t size);

// --- Saver thread: one battery-save write at a time, off the main thread ---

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
