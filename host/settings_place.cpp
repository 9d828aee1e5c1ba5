#include "host/settings_place.h"

#include <cstdio>
#include <cstring>

#include "host/text.h"
#include "platform/window.h"

namespace {

// The longest name kept in the folder: corvane.ini with its temporary and .bad companions.
constexpr size_t kLongestName = sizeof "corvane.ini.main.tmp";

bool fits(const char* folder) { return std::strlen(folder) + 1 + kLongestName <= kPathBytes; }

}  // namespace

void choose_settings_place(SettingsPlace* out, const char* exe_folder, bool exe_folder_writable,
                           const char* config_folder) {
    out->make_on_save = false;
    copy_text(out->folder, sizeof out->folder, exe_folder);
    if (exe_folder_writable || !config_folder || !config_folder[0]) return;
    char mine[kPathBytes + 16];
    std::snprintf(mine, sizeof mine, "%s%ccorvane", config_folder, kPathSeparator);
    if (!fits(mine)) return;
    copy_text(out->folder, sizeof out->folder, mine);
    out->make_on_save = true;
}

void find_settings_place(SettingsPlace* out, const char* exe_folder) {
    char config[kPathBytes];
    // Only a system with a settings folder needs to know: Windows keeps the file beside the program
    // without asking.
    const bool has_config = platform_config_folder(config, sizeof config);
    const bool writable = !has_config || platform_folder_writable(exe_folder);
    choose_settings_place(out, exe_folder, writable, has_config ? config : nullptr);
}
