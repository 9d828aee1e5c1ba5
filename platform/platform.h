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
// --- Why a file could not be used, as the system said it ---

enum FileProblem : int32_t {
    kFileFine = 0,
    kFileNoSuchFile = 1,
    kFilePermissionDenied = 2,
    kFileTooManyLinks = 3,  // a loop of symbolic links
    kFileNameTooLong = 4,
    kFileIsAFolder = 5,
    kFileNotARegularFile = 6,  // a device, FIFO or socket where a file belongs
    kFileReadOnly = 7,         // the file is marked read-only: it is not replaced
    kFileReadOnlyDisk = 8,
    kFileNoReader = 9,  // a FIFO that nobody reads
    kFileBadName = 10,  // not a name the system takes (not UTF-8 on Windows)
    kFileDiskFull = 11,
    kFileInUse = 12,
    kFileSystemError = 13,  // anything else the system refused
};

// A few words for the user ("permission denied"), lower case, for a message about the file.
const char* file_problem_text(int32_t problem);

// Why path cannot be read now, asked again after a failed read (kFileFine when it opens as a
// regular file). A path that does not fit kPathBytes is too long whatever the system would say.
int32_t platform_read_problem(const char* path);

// Saves of the program's own files (settings, battery saves, states) replace only a regular file
// that is not read-only, and keep its permission bits; anything else at the target is left as it is
// and the save refused. A read-only file is the user's word that it must not change.
int32_t save_file_atomic(const char* path, const void* data, size_t length);
// What stands in the way of such a save now (kFileFine when nothing does), for its message.
int32_t platform_save_problem(const char* path);

// The temporary files a killed writer may have left beside path (path + kTempSuffix and
// path + kTempSuffixMain) are removed; only regular files of exactly those names.
void platform_remove_stale_temps(const char* path);

// A file the user named for output: a character device or FIFO is written in place (opened without
// waiting for a reader), anything else goes through path + kTempSuffix and replaces path on closing,
// by the rules of save_file_atomic.
struct OutputFile {
    FILE* stream;
    bool in_place;  // no temporary file: the stream may not seek either
    char path[kPathBytes];
};
// kFileFine with out->stream open, else the problem and no stream.
int32_t output_file_open(OutputFile* out, const char* path);
// Closes the stream; with keep the file takes its place, without it the temporary file goes. The
// problem of the flush, the close or the move, or kFileFine.
int32_t output_file_close(OutputFile* out, bool keep);
// Open, write and close in one.
int32_t write_output_file(const char* path, const void* data, size_t length);
// The line ending of text files a person reads: "\r\n" on Windows, "\n" elsewhere.
const char* platform_line_end();

// When a file was last written, in local time; false when it cannot be learnt (no such file).
struct FileTime {
    int32_t year;
    int32_t month;  // 1 to 12
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};
bool platform_file_time(const char* path, FileTime* out);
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
// The character a virtual key types on the current layout, without the dead-key flag (0 for none).
uint32_t platform_key_char(uint32_t virtual_key);
