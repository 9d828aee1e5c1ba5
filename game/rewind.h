// The rewind buffer: the running game recorded after every frame (or every second frame), so that
// the host can take it back in time exactly.
//
// Only the newest recorded state is kept whole. Each older one is kept as the bytes in which it
// differs from its newer neighbour (skip, length, old bytes), so that one frame of play costs a few
// kilobytes and the oldest entries can be dropped without touching the others. The buttons of every
// frame are stored as well: a rewind to a frame between two entries restores the earlier entry and
// plays the recorded buttons up to it, and a rewind that lands on an ordinary entry starts one
// entry earlier and plays one step, so that the game's picture is that of the frame reached.
//
// A recorded state is everything game_save_state writes. A rewind loads it as game_load_state does
// and then puts back the sound unit's resampler position and sample ring, so that the state and the
// sound go on as they did the first time; the output rate stays the running program's, as with a
// load. Record after the host has taken the frame's sound out of the ring: frames replayed by a
// rewind discard theirs (rewinding is silent), so that their states then match too.
//
// The buffer goes on across a quick load, a restart and a switch to another game: the host records
// the new state with rewind_record_jump, and every entry carries the host's tag of the game it
// belongs to; a rewind into another game's entries is refused until the host runs that game.
//
// The buffer never writes files. The cartridge RAM is part of the state and goes back with it in
// memory; whether the battery save on disk follows is the host's business.
//
// Memory is taken at rewind_create only; recording and rewinding allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "machine/machine.h"

// A recorded state: the save state without its 16-byte header.
constexpr uint32_t kRewindBodySize = kSnapshotSize + kPersistedSize;
constexpr int32_t kRewindMaxStep = 2;
// What one entry's differences can take at most (a whole state and the run headers).
constexpr size_t kRewindMaxDelta = kRewindBodySize + kRewindBodySize / 64 + 64;

struct RewindConfig {
    size_t total_bytes = 32u << 20;  // everything the buffer allocates
    int32_t step = 1;                // frames between entries, 1 or 2
    int32_t horizon = 4500;          // frames the buffer promises to reach back (75 s)
};

struct RewindEntry {
    uint32_t at;    // offset of its differences in the ring
    uint32_t size;  // their length; unused for the oldest entry
    int64_t frame;  // frames played up to this entry
    uint32_t game_tag;
    uint8_t key;     // the state was replaced (load, restart, game switch) after the frames below
    uint8_t frames;  // frames played since the previous entry
    uint8_t buttons[kRewindMaxStep];  // their buttons, oldest first
};

struct RewindBuffer {
    RewindConfig config;
    uint8_t* current;  // the newest entry's state, kRewindBodySize bytes
    uint8_t* scratch;  // a whole save state, for loading
    uint8_t* ring;
    size_t ring_size;
    size_t ring_head;  // where the next entry's differences go
    RewindEntry* entries;
    uint32_t entry_capacity;
    uint32_t first;  // index of the oldest entry
    uint32_t count;
    int64_t frame;                    // frames played up to now
    uint8_t pending[kRewindMaxStep];  // buttons of frames since the newest entry
    int32_t pending_count;
};

enum RewindResult : int32_t {
    kRewindDone = 0,
    kRewindTooFar,     // the buffer does not reach that far back
    kRewindOtherGame,  // the state to restore belongs to another game (rewind_game_at names it)
    kRewindRefused,    // the game refused the recorded state (another edition or cartridge RAM)
};

// Allocates everything; false when memory is short or the configuration cannot hold the horizon's
// entries and at least one worst-case entry. The buffer starts empty.
bool rewind_create(RewindBuffer* rb, const RewindConfig& config);
void rewind_destroy(RewindBuffer* rb);
// Forgets everything recorded.
void rewind_clear(RewindBuffer* rb);

// Records the running game as it is now, as the starting point (the buffer is cleared first).
void rewind_start(RewindBuffer* rb, const GameContext* ctx, uint32_t game_tag);
// After each frame step the host ran, with the buttons it passed. On an empty buffer the state after
// the frame becomes the starting point.
void rewind_record_after_frame(RewindBuffer* rb, const GameContext* ctx, uint8_t buttons);
// After the running game's state was replaced: a quick load, a restart or another game opened.
void rewind_record_jump(RewindBuffer* rb, const GameContext* ctx, uint32_t game_tag);

// How many frames back a rewind can go now.
int64_t rewind_frames_available(const RewindBuffer* rb);
// The tag of the game a rewind of `frames` would restore, or of the newest entry when it does not
// reach that far.
uint32_t rewind_game_at(const RewindBuffer* rb, int64_t frames);
// Bytes of recorded differences held now (the newest state and the fixed parts not counted).
size_t rewind_bytes_used(const RewindBuffer* rb);

// Takes the game back `frames` frames (at least 1): the state it had then, byte for byte, with the
// picture of that frame wherever the buffer holds the frame before it. game_tag is the running
// game's. On kRewindTooFar and kRewindOtherGame nothing changed; on kRewindRefused (a state the game
// cannot load under the tag the host gave) the game is as it was and the buffer has gone back.
RewindResult rewind_back(RewindBuffer* rb, GameContext* ctx, uint32_t game_tag, int64_t frames);
// One step of playing backwards: rewind_back by the recording step.
RewindResult rewind_step_back(RewindBuffer* rb, GameContext* ctx, uint32_t game_tag);
