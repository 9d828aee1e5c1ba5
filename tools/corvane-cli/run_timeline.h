// corvane-cli run --rewind and --lookahead: the game taken back through the program's rewind buffer,
// and the pictures shown from the frames ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "game/lookahead.h"
#include "game/rewind.h"
#include "machine/ppu.h"

struct GameContext;
struct RunOptions;

// After frame `frame` the game is taken back `frames` frames.
struct RewindRequest {
    long frame;
    long frames;
};

// The buffer --rewind uses: the program's.
RewindConfig run_rewind_config();

// Appends one "F=K"; false with a one-line message.
bool parse_rewind_spec(const char* text, std::vector<RewindRequest>* requests, char* error,
                       size_t error_size);

// Orders the requests by frame and refuses, before anything runs, one after the last frame or one
// going back further than the frames played by then or than the buffer holds.
bool check_rewind_requests(std::vector<RewindRequest>* requests, long last_frame, char* error,
                           size_t error_size);

struct RunTimeline {
    bool rewinding = false;
    RewindBuffer rewind{};
    size_t next_rewind = 0;
    bool looking = false;
    Lookahead lookahead{};
};

// Sets up what the options ask for; records the state the run starts from. False with a message on err.
bool run_timeline_start(RunTimeline* t, const RunOptions* o, GameContext* ctx, std::FILE* err);
// After frame f's step with `buttons`, once its sound was taken: records it, rewinds as asked and
// looks ahead. False with a message on err.
bool run_timeline_after_frame(RunTimeline* t, const RunOptions* o, GameContext* ctx, long f, uint8_t buttons,
                              std::FILE* err);
// What a player sees now, and its serial.
PictureView run_timeline_picture(const RunTimeline* t, const GameContext* ctx);
int32_t run_timeline_serial(const RunTimeline* t, const GameContext* ctx);
void run_timeline_end(RunTimeline* t);
