// What corvane-cli run and bench share for running the game the way the program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine/ppu.h"
#include "machine/run.h"
#include "tools/corvane-cli/run_options.h"

struct ComposedFrame;
struct FastStats;
struct GameContext;

constexpr int kHostSampleRate = 48000;

// The settings the program gives every game right after opening it.
void apply_host_settings(GameContext* ctx, bool narrow);

// game_open with the host's settings. The context must be zero-filled; on refusal -1 with
// ctx->error_text set (game_close is still due).
int open_game_for_host(GameContext* ctx, const uint8_t* image, size_t size, bool narrow);

// FNV-1a 64 over the pixels as little-endian 32-bit values, row by row.
uint64_t picture_hash(const PictureView& view);

// Paints the frame into a black width x height image (stride width) as the window paint would:
// pixel dropping (nearest) when the frame does not ask for a smooth stretch, bilinear when it does.
void paint_composed(const ComposedFrame* frame, int width, int height, uint32_t* image);

// The interpreter options both benches take. False with a message on err when --precise and
// --switch are given together.
bool check_interpreter_options(bool precise, bool use_switch, std::FILE* err);

// The interpreter chosen by them: null (precise alone), run_fast or run_fast_switch.
RunFastFn chosen_interpreter(bool precise, bool use_switch);

// How the report names that interpreter.
const char* interpreter_name(bool precise, bool use_switch);

// Calls step(user) frames times with the given interpreter and counters (restored afterwards);
// the seconds it took.
using BenchStepFn = void (*)(void* user);
double time_steps(Machine* m, long frames, RunFastFn fast, FastStats* stats, BenchStepFn step, void* user);

struct BenchGameOptions {
    const char* rom_path = nullptr;
    long frames = 0;
    bool precise = false;
    bool use_switch = false;
    bool narrow = false;
    bool profile = false;
    const char* state_in = nullptr;
    std::vector<InputEntry> input;
    std::FILE* progress = nullptr;  // where the progress line of a long bench goes, or null for none
};

// Loads a state file into the game; false with one line on err, prefixed "corvane-cli COMMAND: ".
bool load_state_file(GameContext* ctx, const char* path, const char* command, std::FILE* err);

// Times o->frames frame steps of an opened game, with the buttons of o->input, and prints the rate,
// and with o->profile where the time went; the exit code. o->state_in is for the caller to load.
int bench_opened_game(GameContext* ctx, const BenchGameOptions* o, std::FILE* out);

// corvane-cli bench with a recognised ROM times whole frame steps. Returns true with *exit_code set
// when it handled the command; false for --bare, which it then removes from the arguments so that
// the bare machine's bench can take them.
bool bench_game(int* argc, char** argv, std::FILE* out, std::FILE* err, int* exit_code);
