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

enum ReadFileResult : int32_t {
    kReadFileDone = 0,
    kReadFileMissing = 1,   // cannot be opened
    kReadFileNotAFile = 2,  // a folder, FIFO, device or socket: refused without reading
    kReadFileEmpty = 3,
    kReadFileTooLarge = 4,  // more than the limit: refused without reading
    kReadFileFailed = 5,    // a read error, a file that changed while read, or no memory
};

// Every file the program reads comes in through here: a regular file of 1 to max_bytes bytes is read
// whole into a new buffer with one zero byte after it (free it with std::free). Anything else is
// refused without waiting on it, so a FIFO or a device can never block the caller. *size is the
// file's size whenever it was learnt, also for a refusal.
int32_t platform_read_file(const char* path, uint64_t max_bytes, uint8_t** data, uint64_t* size);

// The temporary file of an atomic write is path + suffix; the saver thread and the main thread use
// different suffixes when both may write the same file.
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kTempSuffixMain = ".main.tmp";

// First half of an atomic write: path + temp_suffix is created afresh (a stale file of that name is
// removed first and a link there is never followed), written and flushed to the disk. A failed
// write removes it.
bool write_temp_file(const char* path, const char* temp_suffix, const void* data, size_t length);
// Second half: path + temp_suffix takes the place of path, on the disk once this returns. A failed
// move removes the temporary file.
bool commit_temp_file(const char* path, const char* temp_suffix);
// Drops the temporary file of a write that will not be committed.
void discard_temp_file(const char* path, const char* temp_suffix);
// Both halves with kTempSuffix, so a reader sees the old file or the new one, never a piece.
bool write_file_atomic(const char* path, const void* data, size_t length);
bool platform_delete_file(const char* path);
bool platform_file_exists(const char* path);
// Copies a regular file to a name that must not exist yet.
bool platform_copy_file(const char* from, const char* to);
// Whether a file can be made in folder now. A probe file is created and removed again, so that
// read-only mounts, rights and the user's privileges all count the way the system counts them.
bool platform_folder_writable(const char* folder);
// Makes folder and the missing folders above it (readable by the user alone where the system has
// such rights); true when it is a folder afterwards.
bool platform_make_folders(const char* folder);

// --- Threads (posix/, win32/) ---

// Starts a detached thread that runs until the process ends; false when the system refuses one.
bool platform_start_thread(void (*run)(void* user), void* user);

// --- Terminal (posix/, win32/) ---

// Whether the stream writes to a terminal (a console on Windows), where a line may be rewritten.
bool platform_is_terminal(FILE* stream);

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
