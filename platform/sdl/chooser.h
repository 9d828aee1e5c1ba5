// The desktop's file dialog program for the ROM: which one is installed and the words it is run with.
// The program runs from an argument vector, never through a shell, so a title or a home folder with
// quotes or spaces in it stays one word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum ChooserKind : int32_t {
    kChooserNone = 0,
    kChooserZenity = 1,
    kChooserKdialog = 2,
};

constexpr int kChooserMaxArgs = 8;

struct ChooserCommand {
    int32_t kind;
    char program[kPathBytes];  // full path of the program found on PATH
    char title_arg[512];
    char home[kPathBytes];
    const char* argv[kChooserMaxArgs + 1];  // null-terminated; points into this record
    int32_t argc;
};

// Whether path names a program this user may run (the system's answer; tests give their own).
using IsProgramFn = bool (*)(void* user, const char* path);

// The first folder of a PATH list holding an executable name; empty entries (the current folder) are
// skipped. False when no folder holds one.
bool find_on_path(const char* path_list, const char* name, IsProgramFn is_program, void* user, char* out,
                  size_t size);
// Fills the command for the first of zenity and kdialog found on PATH; false (kind none) without one.
// The record must not move afterwards, since argv points into it.
bool chooser_command(ChooserCommand* c, const char* path_list, IsProgramFn is_program, void* user,
                     const char* title, const char* home);
// The chosen path from the dialog's output: the text without its trailing newline. False (cancelled)
// when nothing is left, when the text holds a zero byte or when it does not fit.
bool chooser_output_path(const char* output, size_t length, char* out, size_t size);
