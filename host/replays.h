// Replays in the program: the game recorded as it is played, into the replays folder beside the
// settings file; a replay file played back with its pictures and sound; the player taking over from
// a replay with a game button.
//
// Every frame's buttons come from replays_frame_buttons, right before the frame step: playback hands
// out the replay's buttons there and the recorder takes them, so whatever runs the frames (fast
// forward among them) plays and records the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/replay.h"
#include "host/bindings.h"
#include "host/replay_room.h"
#include "platform/platform.h"

struct App;

// Hours of play with a few hundred quick loads fit.
constexpr uint64_t kReplayFileMaxBytes = 64ull << 20;
constexpr const char* kReplayFolderName = "replays";
constexpr const char* kReplayExtension = ".qvr";
// The hot key that starts and stops recording (a virtual key, kept from the bindings).
constexpr uint32_t kRecordKey = kVkInsert;

// The per-frame button source: input is the player's buttons for the coming frame. During playback
// the replay's buttons, until a button the player did not hold before takes over; the buttons the
// frame runs with go into the recording.
uint8_t replays_frame_buttons(App* app, uint8_t input);

// The hot key: starts or stops recording (during playback: whether the take-over is recorded).
// Posts its outcome in the status line.
void replays_toggle_recording(App* app);
// A stopped recording is written (a failure keeps it going and says so); true when it was written.
bool replays_stop_recording(App* app);
// The replays folder: beside the settings file.
bool replays_folder(const App* app, char* out, size_t size);

// After a state was loaded into the running game (quick load): the recording goes on in a new
// segment from the loaded state; playback ends, as the player took over.
void replays_after_load(App* app);
// After a rewind in the program, once the state rewound to is in the game: frames_back is how far the
// game went back. The recording loses those frames and goes on in a new segment from the state the
// game now holds, so that playback shows exactly what was seen; when the rewind went back before the
// recording's start, the recording starts again from here. Playback ends, as the player took over.
void replays_after_rewind(App* app, uint64_t frames_back);
// The running game goes (another ROM, restart, quit): a recording is written, playback ends and the
// battery file is the player's again.
void replays_game_closing(App* app);

// Whether the file at path starts with the replay magic.
bool replays_file_is_replay(const char* path);
// Plays a replay file back: the ROM is the running one or a remembered one (opened for it), a replay
// from power-on starts on the game opened afresh. False with the reason in error when it cannot be
// played; the running game is then left as it was, unless the ROM it needs had to be opened.
bool replays_play_file(App* app, const char* path, char* error, size_t error_size);
