// corvane-cli run: its options, the button schedule of --input, and the game-mode core that tests
// drive on a context they opened themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct GameContext;

constexpr long kRunMaxFrames = 1000000;  // keeps a WAV of every frame below the 4 GiB size limit
constexpr int kRunMaxScale = 16384;      // either side of --scale

// Frames count from 1: frame f is the f-th frame step, and its picture is the one after that step.
struct InputEntry {
    long frame;
    uint8_t buttons;  // JoypadBits
};

struct ShotRequest {
    long frame;
    const char* path;
};

struct RunOptions {
    const char* rom_path = nullptr;
    long frames = 0;
    bool bare = false;
    bool narrow = false;
    const char* png_path = nullptr;
    const char* wav_path = nullptr;
    const char* state_in = nullptr;
    const char* state_out = nullptr;
    bool status = false;
    long status_every = 0;           // 0: only after the run
    std::vector<InputEntry> input;   // frames strictly rising
    std::vector<ShotRequest> shots;  // frames rising, in the order given within a frame
    // Composed output for --shot and --png: what a W x H window would show.
    bool compose = false;
    int scale_w = 0;
    int scale_h = 0;
    int filter = 0;  // FilterKind
    int colors = 0;  // ColorMode
};

// Parses "FRAME=BUTTONS,..." into entries. False with a one-line message (no newline) when the
// text is malformed; *entries is then left empty.
bool parse_input_spec(const char* text, std::vector<InputEntry>* entries, char* error, size_t error_size);

// The buttons held at frame f: those of the last entry at or before f, none before the first.
// *cursor (start at 0) makes a run over rising frames linear.
uint8_t input_buttons_at(const std::vector<InputEntry>& entries, long frame, size_t* cursor);

// Parses the arguments after "run". False with a one-line message (no newline).
bool parse_run_options(int argc, char** argv, RunOptions* o, char* error, size_t error_size);

extern const char kRunUsage[];

// Runs o->frames frame steps on an opened game with everything the options ask for: the state
// loaded first, shots, status lines, WAV, the hash line, the PNG and the state written last.
// Returns the exit code; messages go to err prefixed with "corvane-cli run: ".
int run_game_session(GameContext* ctx, const RunOptions* o, std::FILE* out, std::FILE* err);
