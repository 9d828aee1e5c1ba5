// The user's files: the ROM image, the battery save and the quick-save state beside it.
#pragma once

#include <cstddef>

#include "host/app.h"

constexpr uint64_t kRomMaxBytes = 8388608;
constexpr uint64_t kStateFileMaxBytes = 67108864;
constexpr int kGameSampleRate = 48000;
extern const char* const kUnexpectedRomText;

// The battery-save and state paths of a ROM path: its extension replaced by ".sav" and ".state".
// A name whose suffix would not fit stays empty, so no file is ever written under the ROM's name.
void derive_file_names(const char* rom_path, char* sav_path, char* state_path);
// Reads, identifies and opens a ROM; the running game is replaced only when the new one opened.
// On failure error holds the reason and nothing changed.
bool app_open_rom(App* app, const char* path, char* error, size_t error_size);
// Writes the cartridge RAM when it differs from the last written copy (always with force), through
// the saver thread when in_background and the thread runs. The first failure of a run is posted in
// the status line; the RAM then counts as changed, so the next save tries again.
void save_battery(App* app, bool force, bool in_background);
// The text of the battery-save failure.
extern const char* const kBatteryFailedText;
// Once a second: the game's key configuration check and the background battery save.
void battery_tick(App* app, double now);
void quick_save(App* app);
void quick_load(App* app);
void restart_game(App* app);
void switch_game(App* app);
// Shut-down: the battery save once more (a failure goes to standard error, as the window is gone),
// then the game, its ROM and the presentation's buffers go.
void app_release(App* app);
