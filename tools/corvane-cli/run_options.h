// corvane-cli run: its options, the button schedule of --input, and the game-mode core that tests
// drive on a context they opened themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/corvane-cli/help.h"
#include "tools/corvane-cli/run_timeline.h"

struct GameContext;

constexpr long kRunMaxFrames = 1000000;  // keeps a WAV of every frame below the 4 GiB size limit
constexpr int kRunMaxScale = 16384;      // either side of --scale

// Frames count from 1: frame f is the f-th frame step, and its picture is the one after that step.
struct InputEntry {
    long frame;
    uint8_t buttons;  // JoypadBits
};

// A range of the game's address space printed by --peek.
struct PeekRange {
    uint16_t address;
    uint16_t length;  // 1 to kPeekMaxLength, not past 0xFFFF
};

constexpr int kPeekMaxLength = 256;
constexpr size_t kPeekMaxRanges = 64;
// A 30-minute script is about 100 KB; this leaves room for a schedule of every frame.
constexpr uint64_t kInputFileMaxBytes = 64ull << 20;

struct ShotRequest {
    long frame;
    const char* path;
};

// --load-state F=FILE: the state is loaded (a quick load) right before frame F.
struct StateLoadRequest {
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
    long status_every = 0;          // 0: only after the run
    std::vector<InputEntry> input;  // frames strictly rising
    std::vector<PeekRange> peek;
    std::vector<ShotRequest> shots;  // frames rising, in the order given within a frame
    // Composed output for --shot and --png: what a W x H window would show.
    bool compose = false;
    int scale_w = 0;
    int scale_h = 0;
    int filter = 0;  // FilterKind
    int colors = 0;  // ColorMode
    // Replays (tools/corvane-cli/run_replay.h).
    const char* record_path = nullptr;
    const char* replay_path = nullptr;          // frames 0: all of the replay
    std::vector<StateLoadRequest> state_loads;  // frames strictly rising
    std::vector<RewindRequest> rewinds;  // frames rising
    int lookahead = 0;                   // frames shown ahead, 0 to kLookaheadMaxFrames
};

// Parses "FRAME=BUTTONS,..." into entries. False with a one-line message (no newline) when the
// text is malformed; *entries is then left empty.
bool parse_input_spec(const char* text, std::vector<InputEntry>* entries, char* error, size_t error_size);

// The text of an input file: the entries of parse_input_spec, one or more a line, separated by
// commas or blanks; '#' starts a comment to the end of its line. Frames rise over the whole file.
// Messages name the file and the line.
bool parse_input_text(const char* text, size_t length, const char* name, std::vector<InputEntry>* entries,
                      char* error, size_t error_size);

// Reads and parses an input file (at most kInputFileMaxBytes).
bool read_input_file(const char* path, std::vector<InputEntry>* entries, char* error, size_t error_size);

// Parses "ADDR[:LEN][,...]", ADDR in hexadecimal (0x optional), LEN a whole number (1 when left out).
bool parse_peek_spec(const char* text, std::vector<PeekRange>* ranges, char* error, size_t error_size);

// The buttons held at frame f: those of the last entry at or before f, none before the first.
// *cursor (start at 0) makes a run over rising frames linear.
uint8_t input_buttons_at(const std::vector<InputEntry>& entries, long frame, size_t* cursor);

// Parses the arguments after "run". False with a one-line message (no newline).
bool parse_run_options(int argc, char** argv, RunOptions* o, char* error, size_t error_size);

extern const char kRunUsage[];
// What corvane-cli run --help prints: add a line to its table in run_options.cpp with a new option.
extern const CommandHelp kRunHelp;

// Runs o->frames frame steps on an opened game with everything the options ask for: the state
// loaded first, shots, status lines, WAV, the hash line, the PNG and the state written last.
// Returns the exit code; messages go to err prefixed with "corvane-cli run: ".
int run_game_session(GameContext* ctx, const RunOptions* o, std::FILE* out, std::FILE* err);
