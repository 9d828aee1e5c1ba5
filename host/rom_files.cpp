/*
 * Opens a ROM as the running game and looks after the files beside it: the battery save and the
 * state slots. Opening, restarting and switching all go through app_open_rom, which builds the new
 * game completely before it saves and closes the old one. Whether the battery RAM needs writing is
 * decided against battery_copy, where a length of 0 means that nothing counts as written. Such a
 * write goes to the saver thread or straight to disk, in both cases by way of a temporary file.
 * The hooks tell the rest of the program when a game is about to close and when its state was
 * replaced or loaded.
 */
#include "host/rom_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/rewind.h"
#include "game/rom_icons.h"
#include "game/save_state.h"
#include "host/settings.h"
#include "host/status.h"
#include "host/text.h"

const char* const kUnexpectedRomText =
    "This is not the expected ROM.\n\nCorvane needs the ROM dumped from your own Quillon Pinball cartridge "
    "(US version, Quillon Pinball (USA, Australia) (Rumble Version)), or Quillon Pinball Tenvale 1.6 (its "
    "patch applied to that ROM).";

const char* const kBatteryFailedText = "The battery save could not be written: it is tried again";

namespace {

// Room for a message that nobody reads, so cutting it short loses nothing.
constexpr size_t kQuietErrorBytes = 512;

// A copy length of 0 can never equal the length of real RAM, so the next save_battery sees a
// change and writes again. With a check each second the message would keep coming back;
// battery_failure_shown holds it to one until a write succeeds.
void battery_failed(App* app) {
    app->battery_failing = true;
    app->battery_copy_len = 0;
    if (app->battery_failure_shown) return;
    app->battery_failure_shown = true;
    copy_text(app->pending_message, sizeof app->pending_message, kBatteryFailedText);
}

// Arms the message again: fail, fail, success, fail shows it twice, not three times.
void battery_written(App* app) {
    app->battery_failing = false;
    app->battery_failure_shown = false;
}

void tell(void (*hook)(App*), App* app) {
    if (hook) hook(app);
}

void set_error(char* error, size_t size, const char* text) { copy_text(error, size, text); }

// A replacement opener must keep game_open's convention that 0 means success, since app_open_rom
// tests for nothing else.
int open_game(App* app, GameContext* ctx, const uint8_t* image, size_t size) {
    if (app->open_game) return app->open_game(app->open_game_user, ctx, image, size, kGameSampleRate);
    return game_open(ctx, image, size, kGameSampleRate);
}

// Works on app->game, so the new game must already be in place there.
void set_up_game(App* app) {
    GameContext* g = app->game;
    set_up_for_play(g, app->settings.narrow || app->settings.handheld);
    build_rom_icons(rom_icon_source(g));
}

// The copy is taken from the game's RAM after loading, not from the file's bytes, so later
// comparisons start from what the game really holds. With no save file the fresh RAM becomes the
// copy, and an ordinary save writes nothing until the game changes it.
void load_battery(App* app) {
    uint64_t size = 0;
    uint8_t* bytes = nullptr;
    if (platform_read_file(app->sav_path, kBatteryBytes, &bytes, &size) == kReadFileDone)
        game_load_battery_ram(app->game, bytes, static_cast<size_t>(size));
    std::free(bytes);
    uint32_t len = 0;
    const uint8_t* ram = game_battery_ram(app->game, &len);
    // RAM longer than kBatteryBytes counts as none; save_battery refuses the same lengths.
    if (!ram || len > kBatteryBytes) len = 0;
    if (len) std::memcpy(app->battery_copy, ram, len);
    app->battery_copy_len = len;
}

// Also runs when no game is open yet, as on the first ROM. Both games go before the image is
// freed, and the pointers are cleared so that a second call finds nothing left to free.
void close_game(App* app) {
    if (app->game) {
        game_close(app->game);
        std::free(app->game);
        app->game = nullptr;
    }
    // The game that draws the slots' pictures plays this ROM.
    drop_slot_scratch(app);
    std::free(app->rom_image);
    app->rom_image = nullptr;
    app->rom_size = 0;
}

// Why a ROM could not be read, in the words of the system where it said something.
const char* rom_read_problem(int32_t read, const char* path) {
    switch (read) {
    case kReadFileEmpty: return "the file is empty";
    case kReadFileTooLarge: return "larger than 8 MiB";
    case kReadFileFailed: return "read error";
    default: {
        const int32_t problem = platform_read_problem(path);
        // The file may look fine by the time it is asked about; a failed read must not be
        // explained with the text for success.
        return file_problem_text(problem == kFileFine ? kFileSystemError : problem);
    }
    }
}

// Opens path afresh; on failure the error text goes nowhere.
bool reopen_quietly(App* app, const char* path) {
    char copy[kPathBytes];
    copy_text(copy, sizeof copy, path);
    char error[kQuietErrorBytes];
    return app_open_rom(app, copy, error, sizeof error);
}

}  // namespace

void derive_file_names(const char* rom_path, char* sav_path, char* state_path) {
    char base[kPathBytes];
    copy_text(base, sizeof base, rom_path);
    // Only the last point counts: "a/b.c.gbc" gives "a/b.c.sav", while "v1.0/game" has its point
    // before the slash and becomes "v1.0/game.sav".
    char* dot = std::strrchr(base, '.');
    const char* slash = std::strrchr(base, '/');
    const char* backslash = std::strrchr(base, '\\');
    const char* separator = slash > backslash ? slash : backslash;
    // A point in a folder's name is not an extension.
    if (dot && (!separator || dot > separator)) *dot = 0;
    const size_t n = std::strlen(base);
    sav_path[0] = 0;
    state_path[0] = 0;
    // The terminating zero needs room too, hence >= in the test. A base of kPathBytes - 5
    // characters still gets its ".sav" name, but ".state" is two longer and that path stays empty.
    // Both outputs must hold kPathBytes.
    auto with_suffix = [&](char* out, const char* suffix) {
        const size_t m = std::strlen(suffix);
        if (n + m >= kPathBytes) return;
        std::memcpy(out, base, n);
        std::memcpy(out + n, suffix, m + 1);
    };
    with_suffix(sav_path, ".sav");
    with_suffix(state_path, ".state");
}

// Falls into two halves. Up to the battery save everything lives in locals, so a failure frees
// them and the running game goes on untouched; after it there is no failing return. On success app
// owns both ctx and image, until close_game frees them.
bool app_open_rom(App* app, const char* path_in, char* error, size_t error_size) {
    // The path may be one of app's own fields, which change below. One that does not fit would be
    // cut into the name of another file.
    if (std::strlen(path_in) >= kPathBytes) {
        if (error_size)
            std::snprintf(error, error_size, "This file cannot be read (%s):\n%s",
                          file_problem_text(kFileNameTooLong), path_in);
        return false;
    }
    char path[kPathBytes];
    copy_text(path, sizeof path, path_in);

    uint64_t size = 0;
    uint8_t* image = nullptr;
    const int32_t read = platform_read_file(path, kRomMaxBytes, &image, &size);
    if (read != kReadFileDone) {
        if (error_size)
            std::snprintf(error, error_size, "This file cannot be read (%s):\n%s",
                          rom_read_problem(read, path), path);
        return false;
    }
    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (!ctx) {
        set_error(error, error_size, "Not enough memory.");
        std::free(image);
        return false;
    }
    if (open_game(app, ctx, image, static_cast<size_t>(size)) != 0) {
        set_error(error, error_size, kUnexpectedRomText);
        // A context whose opening failed still passes through game_close before its memory goes;
        // the image was not taken over and is freed here as well.
        game_close(ctx);
        std::free(ctx);
        std::free(image);
        return false;
    }

    // Only now does the running game go, its battery save written first.
    save_battery(app, false, false);
    // Called while app->game is still the old game.
    tell(app->hooks.game_closing, app);
    close_game(app);
    app->game = ctx;
    app->rom_image = image;
    app->rom_size = size;

    set_up_game(app);
    present_drop_deflicker(&app->present);
    app_forget_lookahead(app);

    copy_text(app->rom_path, sizeof app->rom_path, path);
    derive_file_names(app->rom_path, app->sav_path, app->state_path);
    // What a writer killed in an earlier run left beside this game's files; the saver thread's own
    // temporary file is only stale once it is idle.
    if (!saver_running() || saver_idle()) platform_remove_stale_temps(app->sav_path);
    platform_remove_stale_temps(app->state_path);
    remove_stale_slot_temps(app);
    const bool tenvale = app_runs_tenvale(app);
    // Each of the two games keeps its own remembered path, so opening one leaves the other's for
    // switch_game.
    char* remembered = tenvale ? app->settings.remembered_rom_tenvale : app->settings.remembered_rom;
    // A path the settings file cannot hold leaves the one remembered before.
    if (settings_can_hold_path(path)) copy_text(remembered, kPathBytes, path);

    // Needs the new game and the new sav_path, and comes before state_replaced so that the hook
    // finds the cartridge RAM already loaded.
    load_battery(app);

    app->skin.needs_reset = true;
    app->ui.no_game_yet = false;
    app->ui.is_tenvale = tenvale;
    app->ui.other_game_known =
        (tenvale ? app->settings.remembered_rom : app->settings.remembered_rom_tenvale)[0] != 0;

    store_settings(app);
    tell(app->hooks.state_replaced, app);
    return true;
}

// battery_copy is updated as soon as a job is queued, before the data is known to be on disk. The
// outcome is therefore collected on a later call, ahead of the comparison: a failure empties the
// copy, and even unchanged RAM is then written again.
void save_battery(App* app, bool force, bool in_background) {
    // A game played from a replay holds the replay's cartridge RAM, not the player's.
    if (!app->game || app->replays.battery_held) return;
    uint32_t len = 0;
    const uint8_t* ram = game_battery_ram(app->game, &len);
    if (!ram || len < 1 || len > kBatteryBytes) return;
    const bool threaded = saver_running();
    // A background write that failed makes the RAM count as changed.
    if (threaded && saver_take_success()) battery_written(app);
    if (threaded && saver_take_failure()) battery_failed(app);
    if (!force && len == app->battery_copy_len && std::memcmp(ram, app->battery_copy, len) == 0) return;
    // Without a file name nothing may be written: the name would be the ROM's own or a bare ".tmp".
    if (!app->sav_path[0]) return;
    if (in_background && threaded) {
        // A busy thread refuses the job. The copy then stays as it was, so the next check finds
        // the RAM still changed and offers it again.
        if (saver_queue(app->sav_path, ram, len)) {
            std::memcpy(app->battery_copy, ram, len);
            app->battery_copy_len = len;
        }
        return;
    }
    const char* temp_suffix = kTempSuffix;
    // saver_idle waits for up to about three seconds, so a write that is merely under way ends
    // here and the ordinary path follows.
    if (threaded && !saver_idle()) {
        // The thread is stuck with this file: its data is older, and its temporary file is not ours.
        const int32_t cancelled = saver_cancel(app->sav_path);
        // The copy may describe data that only the cancelled job would have put on disk.
        if (cancelled != kSaverNoJob) app->battery_copy_len = 0;
        if (cancelled == kSaverStillWriting) temp_suffix = kTempSuffixMain;
    }
    // The temporary file is put in place only after it was written successfully, so a failed write
    // leaves the previous save as it was.
    if (write_temp_file(app->sav_path, temp_suffix, ram, len) &&
        commit_temp_file(app->sav_path, temp_suffix)) {
        std::memcpy(app->battery_copy, ram, len);
        app->battery_copy_len = len;
        battery_written(app);
    } else {
        battery_failed(app);
    }
}

// The next check is counted from now, not from the time it was due: a check due at 10.0 but made
// at 14.5 is followed by one at 15.5, with no catching up.
void battery_tick(App* app, double now) {
    if (!app->game || now < app->next_battery_check) return;
    app->next_battery_check = now + 1.0;
    const int changed = enforce_default_keys(app->game);
    if (changed) {
        // Forced and in the foreground, because a result of 2 opens the ROM again below and
        // load_battery then reads this very file back.
        save_battery(app, true, false);
        // The host changed the game: a recording goes on from the changed state.
        if (changed == 1) tell(app->hooks.state_loaded, app);
        if (changed == 2 && app->rom_path[0]) reopen_quietly(app, app->rom_path);
        show_status(app, "Game key config reset to the defaults (F2: controls)");
    }
    save_battery(app, false, true);
}

void quick_save(App* app) {
    if (!app->game) return;
    const uint32_t size = game_state_size();
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer) return;
    game_save_state(app->game, buffer);
    const int32_t slot = current_slot(app);
    char path[kPathBytes];
    slot_state_path(app->state_path, slot, path, sizeof path);
    // An empty path means that the slot has no usable file name; it becomes an error code so that
    // the user is told.
    const int32_t problem = path[0] ? save_file_atomic(path, buffer, size) : kFileNoSuchFile;
    std::free(buffer);
    char text[128];
    if (problem == kFileFine) {
        // Slot 1 is the quick save of old, and speaks as it did.
        if (slot == 1) {
            show_status(app, "State saved (F9 to load it)");
        } else {
            std::snprintf(text, sizeof text, "State saved in slot %d (F9 to load it)",
                          static_cast<int>(slot));
            show_status(app, text);
        }
        return;
    }
    std::snprintf(text, sizeof text, "The state could not be saved (%s)", file_problem_text(problem));
    show_status(app, text);
}

void quick_load(App* app) {
    if (!app->game) return;
    uint64_t size = 0;
    uint8_t* bytes = nullptr;
    // Nothing longer than a state is read: a longer file is no state, a much longer one no file of ours.
    const int32_t slot = current_slot(app);
    char path[kPathBytes];
    slot_state_path(app->state_path, slot, path, sizeof path);
    const int32_t read =
        path[0] ? platform_read_file(path, game_state_size(), &bytes, &size) : kReadFileMissing;
    // A file longer than a state but within kStateFileMaxBytes is reported as one that cannot be
    // loaded; a still longer one falls through to the message for no saved state.
    if (read == kReadFileTooLarge && size <= kStateFileMaxBytes) {
        show_status(app, "This saved state cannot be loaded");
        return;
    }
    char text[128];
    if (read != kReadFileDone) {
        if (slot == 1) {
            show_status(app, "No saved state (F5 to save one)");
        } else {
            std::snprintf(text, sizeof text, "No saved state in slot %d (F5 to save one)",
                          static_cast<int>(slot));
            show_status(app, text);
        }
        return;
    }
    const int result = game_load_state(app->game, bytes, static_cast<size_t>(size));
    std::free(bytes);
    // A loaded state tells both hooks, whereas opening a ROM tells only state_replaced and a key
    // reset with result 1 only state_loaded.
    if (result == 0) {
        tell(app->hooks.state_replaced, app);
        tell(app->hooks.state_loaded, app);
    }
    app_forget_lookahead(app);
    show_status(app, result == 0 ? "State loaded" : "This saved state cannot be loaded");
    // Slot 1 is the quick save of old and speaks as it did; another slot names itself.
    if (result == 0 && slot != 1) {
        std::snprintf(text, sizeof text, "State loaded from slot %d", static_cast<int>(slot));
        show_status(app, text);
    }
}

// A restart is a full reopening from disk: app_open_rom saves the battery RAM and load_battery
// reads the file back, so saved progress carries over.
void restart_game(App* app) {
    if (!app->rom_path[0]) return;
    reopen_quietly(app, app->rom_path);
    show_status(app, "Game restarted");
}

void switch_game(App* app) {
    const bool tenvale = app_runs_tenvale(app);
    const char* other = tenvale ? app->settings.remembered_rom : app->settings.remembered_rom_tenvale;
    if (!other[0]) {
        show_status(app, tenvale ? "Open the ROM of Quillon Pinball (drag it onto the window)"
                                 : "Open the ROM of Quillon Pinball Tenvale (drag it onto the window)");
        return;
    }
    // other points into the settings, which a successful opening rewrites; reopen_quietly passes
    // on a copy. When the opening fails the current game keeps running.
    if (!reopen_quietly(app, other)) show_status(app, "The other game's ROM cannot be opened");
}

void slot_state_path(const char* state_path, int32_t slot, char* out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    const size_t n = std::strlen(state_path);
    if (n == 0 || slot < 1 || slot > kStateSlots) return;
    if (slot == 1) {
        if (n < size) std::memcpy(out, state_path, n + 1);
        return;
    }
    // The quick-save path ends in ".state"; the slot's number goes before it.
    const char* ext = ".state";
    const size_t m = std::strlen(ext);
    // For "roms/game.state" and slot 3, n is 15 and m is 6, so the stem is the 9 characters
    // "roms/game" and the result "roms/game.3.state". A path without that ending is kept whole as
    // the stem.
    const size_t stem = (n >= m && std::strcmp(state_path + n - m, ext) == 0) ? n - m : n;
    // Holds the point, two digits and the terminating zero; a slot above 99 would be cut to
    // another slot's number.
    char number[4];
    std::snprintf(number, sizeof number, ".%d", static_cast<int>(slot));
    const size_t k = std::strlen(number);
    if (stem + k + m >= size) return;
    std::memcpy(out, state_path, stem);
    std::memcpy(out + stem, number, k);
    std::memcpy(out + stem + k, ext, m + 1);
}

// The stored index counts from 0 and slot numbers from 1: index 8 is slot 9. An index out of range
// falls back to slot 1.
int32_t current_slot(const App* app) {
    const int32_t c = app->slots.current;
    return (c >= 0 && c < kStateSlots ? c : 0) + 1;
}

void remove_stale_slot_temps(const App* app) {
    // Starts at 2 because slot 1 is state_path itself, which app_open_rom handles just before this
    // call.
    for (int32_t slot = 2; slot <= kStateSlots; slot++) {
        char path[kPathBytes];
        slot_state_path(app->state_path, slot, path, sizeof path);
        if (path[0]) platform_remove_stale_temps(path);
    }
}

void drop_slot_scratch(App* app) {
    StateSlots* s = &app->slots;
    if (s->scratch) {
        game_close(s->scratch);
        std::free(s->scratch);
    }
    s->scratch = nullptr;
    // Only forgotten, not freed; close_game calls this before it frees the ROM image.
    s->scratch_rom = nullptr;
}

void release_slots(App* app) {
    drop_slot_scratch(app);
    std::free(app->slots.preview.pixels);
    app->slots.preview.pixels = nullptr;
    app->slots.preview.shown = false;
    overlay_free(&app->slots.overlay);
}

// The order matters: the battery save reads the game's RAM and the closing hook still finds the
// game, so both come before close_game.
void app_release(App* app) {
    if (app->rewind) {
        rewind_destroy(app->rewind);
        std::free(app->rewind);
        app->rewind = nullptr;
    }
    save_battery(app, false, false);
    tell(app->hooks.game_closing, app);
    // battery_failing stays set until a write succeeds, so this also reports an earlier failure
    // that the last save did not make good. It is tested here because close_game clears app->game.
    if (app->game && app->battery_failing) {
        std::fprintf(stderr, "corvane: the battery save could not be written: %s\n", app->sav_path);
    }
    close_game(app);
    release_slots(app);
    present_free(&app->present);
    skin_free(&app->skin);
    lookahead_destroy(&app->lookahead);
    app->lookahead_failed = false;
}
