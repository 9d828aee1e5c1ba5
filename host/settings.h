// The settings the player chooses and the file that keeps them: the one record, its reading and
// writing, and the files of earlier versions. Nothing here posts a message or knows App.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bindings.h"
#include "platform/platform.h"

constexpr size_t kSettingsMaxBytes = 16384;
constexpr size_t kSettingsTextBytes = 8192;
constexpr int32_t kFastForwardDefault = 8;
constexpr int32_t kFastForwardMin = 2;
constexpr int32_t kFastForwardMax = 16;

// Every setting the file holds. App keeps the one copy: the pause menu and the paint read it, the
// actions write it.
struct Settings {
    bool narrow;
    int32_t smooth;  // ScalingMode: 0 sharp, 1 smooth, 2 crisp-even
    bool handheld;
    bool sound;
    bool vibration;
    bool controls;       // touch keys hidden in a game
    int32_t touch_mode;  // TouchMode
    int32_t filter;
    int32_t colors;
    int32_t fast_forward;     // speed while the fast-forward key is held, times normal
    bool fast_forward_sound;  // sped-up sound while fast-forwarding, else silence
    int32_t lookahead;  // frames shown from the future, 0 to kLookaheadMaxFrames
    char remembered_rom[kPathBytes];
    char remembered_rom_tenvale[kPathBytes];
    Bindings bindings;
};

// Where the settings are kept, and what the reading found.
struct SettingsFile {
    char path[kPathBytes];
    bool make_folder;  // the file's folder is made by the first save
    // 1: the file could not be read and goes to ".bad" before a save replaces it; 2: that copy
    // failed, was reported, and saves stay off so the file survives.
    uint8_t unreadable;
    // The file's text for the settings as this copy last read or wrote them: a save writes only the
    // lines that differ from it onto the file as it is on the disk then, so that another copy of the
    // program sharing the file keeps its changes.
    char base[kSettingsTextBytes];
};

// Sound and vibration on, one look-ahead frame, the default bindings, everything else off or empty.
void settings_defaults(Settings* settings);
// Default bindings, then whatever the file holds; a missing, empty or oversized file keeps defaults.
// A text for the status line goes to message.
void settings_load(SettingsFile* file, Settings* settings, char* message, size_t message_size);
// Takes settings as what the file holds (after a load or a write): later saves write only what
// differs from them.
void settings_mark_saved(SettingsFile* file, const Settings* settings);
// Reads settings from text (zero-terminated). Keys missing from it keep what settings holds.
void settings_parse(Settings* settings, const char* text, char* message, size_t message_size);
// The file's text for the settings; returns its length (cut to size - 1).
size_t settings_format(const Settings* settings, char* buffer, size_t size);
// Whether a path can be remembered in the settings file: it fits the path buffers whole and is
// UTF-8 text on one line. Any other path would be cut or would make the file unreadable.
bool settings_can_hold_path(const char* path);
// Writes the settings this copy changed since it last read or wrote the file onto the file as it is
// now (read, merge, atomic replace); every other line comes from the file. A failed write leaves
// the old file whole.
bool settings_save(SettingsFile* file, const Settings* settings, char* message, size_t message_size);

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
