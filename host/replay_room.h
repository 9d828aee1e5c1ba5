// The record of the replay room (replays.h): what is recorded and played back in the running game.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/replay.h"

constexpr size_t kReplayStatusBytes = 64;

struct ReplayRoom {
    Replay* recording;         // the recording being made, or null
    char recording_name[64];   // its file name in the replays folder
    bool record_on_take_over;  // recording starts again when the player takes over playback
    Replay* played;            // the replay played back, or null
    ReplayPlayer player;
    uint8_t last_input;       // the player's buttons at the last frame of playback
    uint8_t player_settings;  // the game's own settings, given back when playback ends
    // The running game came from a replay: its cartridge RAM is not the player's, and the battery
    // file is not written until another game is opened (or this one restarted).
    bool battery_held;
    char status[kReplayStatusBytes];  // "Recording 1:23", "Replay 0:12 of 1:30", or empty
    // Counts the states the room loaded into the running game: a recording's start and each new
    // segment (a state saved and loaded back), playback's start and each segment it reaches. Whatever
    // keeps frames of the game (look-ahead, rewind buffer) treats a change of it as a load.
    uint32_t loads;
};
