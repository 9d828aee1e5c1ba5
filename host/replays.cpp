/*
 * Records the running game into a replay and plays replays back into it, one frame's buttons at a
 * time. The shared state is app->replays, which owns the recording and the played replay.
 * replays_frame_buttons, called before each frame step, picks the player's or the replay's buttons
 * and passes its choice to the recorder. end_playback returns the game to the player after a
 * pressed button, a load, a rewind or the replay's end. Loads and rewinds must be reported once
 * the new state is in the game, since the next segment is recorded from it.
 */
#include "host/replays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "game/context.h"
#include "game/profiles.h"
#include "host/app.h"
#include "host/pacer.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "host/text.h"
#include "platform/window.h"

namespace {

ReplayRoom* room_of(App* app) { return &app->replays; }

// "1:23", or "1:02:03" from an hour on.
void format_time(uint64_t frames, char* out, size_t size) {
    // Whole seconds, with the rest cut off: 5000 frames at 59.7275 a second are 83.7 seconds, so s
    // is 83 and the text is 1:23.
    const uint64_t s = static_cast<uint64_t>(static_cast<double>(frames) / kFrameRate);
    const unsigned long long h = s / 3600;
    const unsigned long long m = s / 60 % 60;
    const unsigned long long sec = s % 60;
    if (h) {
        std::snprintf(out, size, "%llu:%02llu:%02llu", h, m, sec);
    } else {
        std::snprintf(out, size, "%llu:%02llu", m, sec);
    }
}

void update_status(ReplayRoom* room) {
    char a[24];
    char b[24];
    if (room->played) {
        format_time(room->player.played, a, sizeof a);
        format_time(room->played->frames, b, sizeof b);
        std::snprintf(room->status, sizeof room->status, "Replay %s of %s", a, b);
    } else if (room->recording) {
        format_time(room->recording->frames, a, sizeof a);
        std::snprintf(room->status, sizeof room->status, "Recording %s", a);
    } else {
        room->status[0] = 0;
    }
}

// The file name for a recording started now: the local date and time.
void name_recording(ReplayRoom* room) {
    PlatformDateTime t{};
    if (!platform_local_time(&t)) {
        copy_text(room->recording_name, sizeof room->recording_name, "replay");
        return;
    }
    std::snprintf(room->recording_name, sizeof room->recording_name, "%04d-%02d-%02d_%02d-%02d-%02d",
                  static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                  static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second));
}

// A path in the replays folder that names no file yet: a file there is never replaced.
bool free_replay_path(const App* app, const char* name, char* out, size_t size) {
    char folder[kPathBytes];
    if (!replays_folder(app, folder, sizeof folder)) return false;
    // The first try has no suffix, then come _2 to _99. A path that would be cut short fails at
    // once instead of naming another file.
    for (int n = 1; n < 100; n++) {
        char suffix[8] = "";
        if (n > 1) std::snprintf(suffix, sizeof suffix, "_%d", n);
        const int len =
            std::snprintf(out, size, "%s%c%s%s%s", folder, kPathSeparator, name, suffix, kReplayExtension);
        if (len < 0 || static_cast<size_t>(len) >= size) return false;
        if (!platform_file_exists(out)) return true;
    }
    return false;
}

bool start_recording(App* app) {
    ReplayRoom* room = room_of(app);
    Replay* r = new (std::nothrow) Replay();
    if (!r) return false;
    // The room takes the recording only once it holds its first state, so a failure here leaves
    // the room unchanged.
    if (!replay_record_from_state(r, app->game)) {
        delete r;
        return false;
    }
    room->recording = r;
    room->loads++;
    name_recording(room);
    update_status(room);
    return true;
}

void drop_recording(ReplayRoom* room) {
    delete room->recording;
    room->recording = nullptr;
}

// Writes the recording; the problem, or kFileFine with the path written in path.
int32_t write_recording(App* app, char* path, size_t size) {
    ReplayRoom* room = room_of(app);
    char folder[kPathBytes];
    if (!replays_folder(app, folder, sizeof folder)) return kFileNameTooLong;
    if (!platform_make_folders(folder)) {
        const int32_t problem = platform_save_problem(folder);
        // The folder could not be made even if no problem is found afterwards, so kFileFine must
        // not be returned: replays_stop_recording would drop the recording as saved.
        return problem == kFileFine ? kFileSystemError : problem;
    }
    if (!free_replay_path(app, room->recording_name, path, size)) return kFileNameTooLong;
    const std::vector<uint8_t> bytes = replay_encode(room->recording);
    return save_file_atomic(path, bytes.data(), bytes.size());
}

// Playback is over; the game goes on with the player's buttons and its own settings.
void end_playback(App* app, const char* text) {
    ReplayRoom* room = room_of(app);
    // The order matters: the player is stopped while the replay still exists, and the settings go
    // back before a new recording takes its first state. battery_held stays set, as the cartridge
    // RAM still comes from the replay.
    replay_play_stop(&room->player);
    delete room->played;
    room->played = nullptr;
    room->player = ReplayPlayer{};
    // The table width as the player has it now: F8 may have been pressed during playback.
    uint8_t settings = static_cast<uint8_t>(room->player_settings & ~kReplayNarrow);
    if (app->settings.narrow || app->settings.handheld) settings |= kReplayNarrow;
    if (app->game) replay_apply_settings(app->game, settings);
    bool recording = false;
    if (room->record_on_take_over && app->game) {
        room->record_on_take_over = false;
        recording = start_recording(app);
    }
    update_status(room);
    char line[kMessageBytes];
    std::snprintf(line, sizeof line, "%s%s", text, recording ? " (recording)" : "");
    show_status(app, line);
}

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// Whether the ROM file at path is the one the replay was recorded with.
bool rom_file_matches(const Replay* r, const char* path) {
    if (!path[0]) return false;
    uint8_t* image = nullptr;
    uint64_t size = 0;
    const bool read = platform_read_file(path, kRomMaxBytes, &image, &size) == kReadFileDone;
    const bool match = read && replay_check_rom(r, image, static_cast<size_t>(size)) == kReplayOk;
    std::free(image);
    return match;
}

void rom_needed_text(const Replay* r, const char* path, char* error, size_t size) {
    char digest[41];
    for (int i = 0; i < 20; i++) std::snprintf(digest + 2 * i, 3, "%02x", unsigned{r->rom_sha1[i]});
    const char* edition = edition_name(r->edition);
    std::snprintf(error, size,
                  "This replay was recorded with another ROM: %s (SHA-1 %s).\n\nOpen that ROM first (drop it "
                  "onto the window), then the replay again.\n%s",
                  edition ? edition : "an unknown edition", digest, path);
}

// The replay's next buttons; a segment started on the way counts as a load.
bool next_played(ReplayRoom* room, GameContext* ctx, uint8_t* buttons) {
    // Both are read before the call, which can change them. A due segment and a changed index in
    // the same call count as one load.
    const size_t segment = room->player.segment;
    const bool due = room->player.segment_due;
    const bool more = replay_play_next(&room->player, ctx, buttons);
    if (due || room->player.segment != segment) room->loads++;
    return more;
}

// A new segment of the recording from the game as it is now; false when that cannot be made.
bool record_segment(ReplayRoom* room, GameContext* ctx) {
    if (!replay_record_from_state(room->recording, ctx)) return false;
    room->loads++;
    return true;
}

}  // namespace

uint8_t replays_frame_buttons(App* app, uint8_t input) {
    ReplayRoom* room = room_of(app);
    uint8_t buttons = input;
    if (room->played) {
        // Only a newly pressed button takes over: after 0x01, an input of 0x03 leaves 0x02 set,
        // while 0x01 or 0x00 leaves nothing. A button held since playback began must be released
        // and pressed again.
        const bool pressed = (input & ~room->last_input) != 0;
        room->last_input = input;
        uint8_t played = 0;
        if (pressed) {
            end_playback(app, "You took over from the replay");
        } else if (next_played(room, app->game, &played)) {
            buttons = played;
        } else {
            // Worked out first, because end_playback deletes the replay.
            const bool whole = room->player.played >= room->played->frames;
            end_playback(app, whole ? "The replay is over: play on"
                                    : "The replay stopped: a state in it cannot be loaded");
        }
    }
    // This comes after the take-over, so when end_playback has just started a recording, its first
    // frame is the one that took over, with the player's own buttons.
    if (room->recording) replay_record_frame(room->recording, app->game, buttons);
    if (room->played || room->recording) update_status(room);
    return buttons;
}

void replays_toggle_recording(App* app) {
    ReplayRoom* room = room_of(app);
    if (room->played) {
        room->record_on_take_over = !room->record_on_take_over;
        show_status(app, room->record_on_take_over ? "Recording starts when you take over (Insert: not)"
                                                   : "No recording when you take over");
        return;
    }
    if (room->recording) {
        replays_stop_recording(app);
        return;
    }
    if (!app->game) {
        show_status(app, "No game to record");
        return;
    }
    show_status(app,
                start_recording(app) ? "Recording a replay (Insert to stop)" : "The recording cannot start");
}

bool replays_stop_recording(App* app) {
    ReplayRoom* room = room_of(app);
    if (!room->recording) return false;
    char path[kPathBytes];
    // The recording is dropped only after the write succeeded. On failure it stays in the room and
    // keeps growing, and the caller decides what follows; replays_game_closing gives it up.
    const int32_t problem = write_recording(app, path, sizeof path);
    char line[kMessageBytes];
    if (problem != kFileFine) {
        std::snprintf(line, sizeof line,
                      "The replay could not be saved (%s): still recording, Insert tries again",
                      file_problem_text(problem));
        show_status(app, line);
        return false;
    }
    drop_recording(room);
    update_status(room);
    // A long name is cut in the status line; the file keeps it whole.
    if (std::snprintf(line, sizeof line, "Replay saved: %s%c%s", kReplayFolderName, kPathSeparator,
                      base_name(path)) < 0) {
        line[0] = 0;
    }
    show_status(app, line);
    return true;
}

bool replays_folder(const App* app, char* out, size_t size) {
    const char* settings = app->settings_file.path;
    const char* name = base_name(settings);
    // base_name points into the same string, so the difference is the length of the folder with
    // its separator: for /data/set.cfg it is 6, which gives /data/replays.
    const size_t folder = static_cast<size_t>(name - settings);
    // A settings path without a folder lies in the working folder.
    const int len =
        folder ? std::snprintf(out, size, "%.*s%s", static_cast<int>(folder), settings, kReplayFolderName)
               : std::snprintf(out, size, "%s", kReplayFolderName);
    return len >= 0 && static_cast<size_t>(len) < size;
}

void replays_after_load(App* app) {
    ReplayRoom* room = room_of(app);
    if (room->played) end_playback(app, "You took over from the replay");
    // Frames after the load do not follow from those before it, so a new segment has to start
    // here. If it cannot be made, the recording is stopped with what it has.
    if (room->recording && !record_segment(room, app->game)) replays_stop_recording(app);
}

void replays_after_rewind(App* app, uint64_t frames_back) {
    ReplayRoom* room = room_of(app);
    if (room->played) end_playback(app, "You took over from the replay");
    // Read after end_playback, which may have started a recording a moment ago.
    Replay* r = room->recording;
    if (!r || !app->game) return;
    // The rewound-to state goes in as a loaded state does: a rewind restores what a state holds.
    if (replay_truncate(r, frames_back) < frames_back) {
        // Back before the recording's start: nothing recorded was kept, it starts again from here.
        r->segments.clear();
        r->frames = 0;
    }
    // Needed in both cases: a shortened recording must continue from the state now in the game,
    // and an emptied one needs a first segment before frames are added.
    if (!record_segment(room, app->game)) replays_stop_recording(app);
    update_status(room);
}

// The last chance to keep a recording: if it cannot be written, it is deleted with a note on
// stderr. This also clears battery_held, so code that marks a game as coming from a replay must
// set it after this call.
void replays_game_closing(App* app) {
    ReplayRoom* room = room_of(app);
    if (room->recording && !replays_stop_recording(app)) {
        char folder[kPathBytes];
        if (!replays_folder(app, folder, sizeof folder)) folder[0] = 0;
        std::fprintf(stderr, "corvane: the replay being recorded could not be saved in %s\n", folder);
        drop_recording(room);
    }
    if (room->played) {
        replay_play_stop(&room->player);
        delete room->played;
        room->played = nullptr;
        room->player = ReplayPlayer{};
    }
    room->battery_held = false;
    update_status(room);
}

bool replays_file_is_replay(const char* path) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const bool read = platform_read_file(path, kReplayFileMaxBytes, &data, &size) == kReadFileDone;
    // The size is checked first, so a file shorter than the magic is not compared past its end.
    const bool magic =
        read && size >= sizeof kReplayMagic && std::memcmp(data, kReplayMagic, sizeof kReplayMagic) == 0;
    std::free(data);
    return magic;
}

bool replays_play_file(App* app, const char* path_in, char* error, size_t error_size) {
    ReplayRoom* room = room_of(app);
    char path[kPathBytes];
    copy_text(path, sizeof path, path_in);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const int32_t read = platform_read_file(path, kReplayFileMaxBytes, &data, &size);
    if (read != kReadFileDone && read != kReadFileEmpty) {
        const char* why = read == kReadFileTooLarge ? "larger than a replay may be" : "it cannot be read";
        std::snprintf(error, error_size, "This replay cannot be played (%s):\n%s", why, path);
        return false;
    }
    Replay* r = new (std::nothrow) Replay();
    if (!r) {
        std::free(data);
        copy_text(error, error_size, "Not enough memory.");
        return false;
    }
    const ReplayCheck decoded = replay_decode(data, data ? static_cast<size_t>(size) : 0, r);
    std::free(data);
    if (decoded != kReplayOk) {
        std::snprintf(error, error_size, "This replay cannot be played: %s.\n%s", replay_check_text(decoded),
                      path);
        delete r;
        return false;
    }

    // The ROM: the running one, else a remembered one.
    char rom[kPathBytes] = "";
    // The running game is checked by its image in memory. Only without a match are the remembered
    // files read from disk, and the first that matches is used.
    const bool running =
        app->game && replay_check_rom(r, app->rom_image, static_cast<size_t>(app->rom_size)) == kReplayOk;
    if (running) {
        copy_text(rom, sizeof rom, app->rom_path);
    } else {
        for (const char* remembered : {app->settings.remembered_rom, app->settings.remembered_rom_tenvale}) {
            if (rom_file_matches(r, remembered)) {
                copy_text(rom, sizeof rom, remembered);
                break;
            }
        }
    }
    if (!rom[0]) {
        rom_needed_text(r, path, error, error_size);
        delete r;
        return false;
    }

    // What was being recorded is kept, and the recording goes on as a new one when the player takes
    // over.
    const bool was_recording = room->recording || room->record_on_take_over;
    // was_recording is taken beforehand, because a successful stop clears room->recording.
    if (room->recording) replays_stop_recording(app);
    const bool from_state = r->segments.front().from_state != 0;
    // A replay that begins with a saved state can start inside the running game, as that state
    // replaces what is there. One from power-on needs the game opened afresh, even when its ROM is
    // already running.
    if (!running || !from_state) {
        char open_error[1024];
        if (!app_open_rom(app, rom, open_error, sizeof open_error)) {
            copy_text(error, error_size, open_error);
            delete r;
            return false;
        }
    } else if (room->played) {
        // The replay being played must be stopped and freed before room->player is used for the
        // next one.
        replays_game_closing(app);
    }
    // Read before replay_play_begin hands the game to the replay; end_playback builds the settings
    // it applies from this value.
    const uint8_t settings = replay_settings_of(app->game);
    const ReplayCheck begun = replay_play_begin(&room->player, r, app->game);
    if (begun != kReplayOk) {
        std::snprintf(error, error_size, "This replay cannot be played: %s.\n%s", replay_check_text(begun),
                      path);
        delete r;
        return false;
    }
    // From here the room owns the replay; the failure exits above delete it themselves.
    room->played = r;
    room->loads++;
    room->player_settings = settings;
    room->record_on_take_over = was_recording;
    // This has to follow the opening or closing above, because replays_game_closing clears it.
    room->battery_held = true;
    // Buttons held right now count as already seen: with 0x08 held, 0x08 & ~0x08 is 0 on the first
    // frame and playback goes on.
    room->last_input = static_cast<uint8_t>(app->keys_bits | app->pad_bits);
    update_status(room);
    show_status(app, "Playing a replay: a game button takes over");
    return true;
}
