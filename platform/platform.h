// The operating system behind free functions: files here, window-level services beside them.
// Text is UTF-8 everywhere; an implementation converts it only where the system wants another form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Paths are kept in buffers of this size, cut silently.
constexpr size_t kPathBytes = 1024;

// --- Files (posix/, win32/) ---

// A C stream for a UTF-8 path, or null.
FILE* open_utf8_file(const char* path, const char* mode);
// Writes path + ".tmp", flushes it to the disk and only then puts it in place of path, so a reader
// sees the old file or the new one, never a piece. A failed write removes the temporary file.
bool write_file_atomic(const char* path, const void* data, size_t length);
bool platform_delete_file(const char* path);
bool platform_file_exists(const char* path);
// Copies a file to a name that must not exist yet.
bool platform_copy_file(const char* from, const char* to);

// --- Threads (posix/, win32/) ---

// Starts a detached thread that runs until the process ends; false when the system refuses one.
bool platform_start_thread(void (*run)(void* user), void* user);

// --- Window-level services (the window layer; tests link fake/) ---

enum MessageBoxIcon : int32_t {
    kMessageBoxInformation = 0,
    kMessageBoxWarning = 1,
};

// A modal box with one OK button.
void platform_message_box(const char* title, const char* text, int32_t icon);
// The virtual key of a keyboard scan code, telling left and right Shift apart (0 when unknown).
uint32_t platform_key_from_scan(uint32_t scan_code);
// The character a virtual key types on the current layout, without the dead-key flag (0 for none).
uint32_t platform_key_char(uint32_t virtual_key);
