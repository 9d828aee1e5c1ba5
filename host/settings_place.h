// Where corvane.ini lives: beside the executable when its folder can be written (portable use, and
// Windows always), else in the user's settings folder, as for a program installed system-wide.
#pragma once

#include <cstddef>

#include "platform/platform.h"

struct SettingsPlace {
    char folder[kPathBytes];
    bool make_on_save;  // the folder may not exist yet; the first save makes it
};

// The choice itself. config_folder is the user's settings folder, null or empty when the system has
// none. A folder that would not fit in a path beside the file name is not chosen.
void choose_settings_place(SettingsPlace* out, const char* exe_folder, bool exe_folder_writable,
                           const char* config_folder);
// The choice with what the system tells about exe_folder and the user's settings folder.
void find_settings_place(SettingsPlace* out, const char* exe_folder);
