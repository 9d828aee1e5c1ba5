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
// The state slots' files and their scratch game (state_slots.h).
// The file of a slot (1 to 9) for the quick-save path: slot 1 is that path itself, slot N the same
// name with ".N" before its extension. Empty when the name does not fit out, or the path is empty.
void slot_state_path(const char* state_path, int32_t slot, char* out, size_t size);
// The slot F5 and F9 save and load, 1 to 9.
int32_t current_slot(const App* app);
// Stale temporary files of every slot go, as for the quick-save file.
void remove_stale_slot_temps(const App* app);
// The scratch game goes (another ROM opens or the program ends).
void drop_slot_scratch(App* app);
// And with it the preview's buffers (the program ends).
void release_slots(App* app);
// Shut-down: the battery save once more (a failure goes to standard error, as the window is gone),
// then the game, its ROM and the presentation's buffers go.
void app_release(App* app);
