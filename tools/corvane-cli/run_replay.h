// corvane-cli run with replays: --record writes the replay of the run, --replay plays one back,
// --load-state makes a quick load before a frame (a new segment of a recording).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "game/replay.h"
#include "tools/corvane-cli/run_options.h"

struct GameContext;

bool is_replay_option(const char* name);
// One of the replay options with its value into o; false with a one-line message.
bool parse_replay_option(const char* name, const char* value, RunOptions* o, char* error, size_t error_size);
// The options that cannot go with a replay played back; false with a one-line message.
bool check_replay_options(const RunOptions* o, char* error, size_t error_size);

// Reads and checks a replay file. False with one line on err, prefixed "corvane-cli COMMAND: ",
// that says why it was refused.
bool read_replay_file(const char* path, Replay* out, const char* command, std::FILE* err);

struct RunReplay {
    bool recording = false;
    Replay recorded;
    Replay played;
    ReplayPlayer player{};
    size_t next_load = 0;
    RunOptions options;  // the run's options with the frames of the replay played back
};

// Starts what the options ask for on the opened game (after --state-in): the recording, or the
// playback, checked whole before anything runs. Returns the options the run goes by (those given,
// or a copy with the replay's frames), or null with a message on err.
const RunOptions* run_replay_begin(RunReplay* rr, GameContext* ctx, const RunOptions* o, std::FILE* err);
// The buttons of frame f, with the quick load before it done and the frame recorded; scripted is
// what --input holds for it. False with a message on err when a state cannot be loaded.
bool run_replay_frame(RunReplay* rr, GameContext* ctx, const RunOptions* o, long f, uint8_t scripted,
                      uint8_t* buttons, std::FILE* err);
// Writes the recording, when there is one; false with a message on err.
bool run_replay_finish(RunReplay* rr, const RunOptions* o, std::FILE* err);
