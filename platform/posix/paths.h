// Paths on a POSIX system: their text, worked out without asking the system anything; and the
// folder services of platform/window.h (the program's folder, the settings folder, absolute paths,
// folder listings) that the SDL layer uses there.
#pragma once

#include <cstddef>

// An absolute path for path: path itself when it starts with '/', else folder + '/' + path; "." and ".."
// parts and doubled separators are taken out by their text. False (out untouched) when it does not fit.
bool absolute_path_text(const char* folder, const char* path, char* out, size_t size);
// The folder for programs' settings as the XDG base directories name it: xdg_config_home when it is
// an absolute path, else home + "/.config" when home is absolute. Either may be null. False (out
// untouched) when neither serves or the result does not fit.
bool config_folder_text(const char* xdg_config_home, const char* home, char* out, size_t size);
// Whether a file name matches "*.ext" (any name ending in ".ext") or, without the star, the whole
// pattern; letters compare without case, since ROMs copied from Windows are often named "*.GBC".
bool name_matches_pattern(const char* name, const char* pattern);
