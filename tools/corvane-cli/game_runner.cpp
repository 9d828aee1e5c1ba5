/*
 * Runs a game from the command line without a window and measures how fast it goes, with helpers
 * that load saved states, hash pictures and scale composed frames into an image. bench_game reads
 * the arguments, owns the ROM and the game context, and hands the opened game to
 * bench_opened_game. That function lets time_steps call bench_frame_step once a frame, feeding
 * scripted input, and then prints the figures. The interpreter choice, the counters and the stage
 * clock all reach the machine through its options, which are set for the timed stretch and put
 * back afterwards.
 */
#include "tools/corvane-cli/game_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/context.h"
#include "game/save_state.h"
#include "machine/stage_clock.h"
#include "platform/platform.h"
#include "machine/cpu_fast.h"
#include "machine/run.h"
#include "present/compose.h"
#include "tools/corvane-cli/progress.h"
#include "tools/corvane-cli/testrom.h"

namespace {

// The Game Boy's clock rate divided by the clocks in one frame, about 59.73. The bench divides its
// own rate by this, so 597.3 frames/s prints as 10.0x real time.
constexpr double kFramesPerSecond = 4194304.0 / 70224.0;
constexpr int kBenchDefaultFrames = 600;
constexpr long kBenchMaxFrames = 10000000;

const char kBenchUsage[] =
    "usage: corvane-cli bench ROM [--frames N] [--input FRAME=BUTTONS,... | --input-file FILE] "
    "[--state-in STATE] [--profile] [--precise] [--switch] [--narrow] [--bare]";

uint32_t channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

// Blends the four pixels around (u, v), where whole numbers are pixel centres. Positions outside
// the picture are clamped, so the edge pixels repeat: with width 4, u = 3.4 becomes 3 and both
// columns are column 3. The frame must be at least one pixel each way, which paint_composed checks
// first.
uint32_t bilinear(const ComposedFrame* f, double u, double v) {
    const double su = std::clamp(u, 0.0, static_cast<double>(f->width - 1));
    const double sv = std::clamp(v, 0.0, static_cast<double>(f->height - 1));
    const int x0 = static_cast<int>(su);
    const int y0 = static_cast<int>(sv);
    const int x1 = std::min(x0 + 1, f->width - 1);
    const int y1 = std::min(y0 + 1, f->height - 1);
    const double tx = su - x0;
    const double ty = sv - y0;
    const uint32_t* r0 = f->pixels + static_cast<size_t>(y0) * static_cast<size_t>(f->stride);
    const uint32_t* r1 = f->pixels + static_cast<size_t>(y1) * static_cast<size_t>(f->stride);
    uint32_t out = 0;
    // Each colour channel is blended alone, and the top byte of the result stays 0. The weights
    // add up to 1, so a channel stays within 0 to 255 and cannot spill into its neighbour: 100 and
    // 200 with tx = 0.25 give 125.
    for (int shift = 0; shift <= 16; shift += 8) {
        const double top = channel(r0[x0], shift) * (1 - tx) + channel(r0[x1], shift) * tx;
        const double bottom = channel(r1[x0], shift) * (1 - tx) + channel(r1[x1], shift) * tx;
        const double c = top * (1 - ty) + bottom * ty;
        out |= static_cast<uint32_t>(std::lround(c)) << shift;
    }
    return out;
}

// False with one line on err for arguments the game bench cannot take.
bool parse_bench_game(int argc, char** argv, BenchGameOptions* o, std::FILE* err) {
    bool have_input = false;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--precise") == 0) {
            o->precise = true;
        } else if (std::strcmp(a, "--switch") == 0) {
            o->use_switch = true;
        } else if (std::strcmp(a, "--narrow") == 0) {
            o->narrow = true;
        } else if (std::strcmp(a, "--profile") == 0) {
            o->profile = true;
        } else if (std::strcmp(a, "--state-in") == 0 && i + 1 < argc) {
            o->state_in = argv[++i];
        } else if ((std::strcmp(a, "--input") == 0 || std::strcmp(a, "--input-file") == 0) && i + 1 < argc) {
            // Both options fill the same input list, so a second one is refused, whichever of the
            // two it is.
            if (have_input) {
                std::fprintf(err, "corvane-cli bench: --input or --input-file is given twice\n");
                return false;
            }
            have_input = true;
            char error[512];
            const bool ok = std::strcmp(a, "--input") == 0
                                ? parse_input_spec(argv[++i], &o->input, error, sizeof error)
                                : read_input_file(argv[++i], &o->input, error, sizeof error);
            if (!ok) {
                std::fprintf(err, "corvane-cli bench: %s\n", error);
                return false;
            }
        } else if (std::strcmp(a, "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // argv[i] is already the value here, because the call above advanced i. A number too
            // large for long comes back as LONG_MAX and fails the range test, so errno is not
            // needed.
            if (end == argv[i] || *end != '\0' || n < 1 || n > kBenchMaxFrames) {
                std::fprintf(err, "corvane-cli bench: --frames takes 1 to %ld, not '%s'\n", kBenchMaxFrames,
                             argv[i]);
                return false;
            }
            o->frames = n;
        } else if (a[0] == '-' && a[1] != '\0') {
            // An option that lacks its value lands here too, since the branches above match only
            // when another argument follows.
            std::fprintf(err, "corvane-cli bench: unknown or incomplete option '%s'; %s\n", a, kBenchUsage);
            return false;
        } else if (!o->rom_path) {
            o->rom_path = a;
        } else {
            std::fprintf(err, "corvane-cli bench: more than one ROM given; %s\n", kBenchUsage);
            return false;
        }
    }
    if (!o->rom_path) {
        std::fprintf(err, "corvane-cli bench: %s\n", kBenchUsage);
        return false;
    }
    // Tested after the loop because the two flags may come in either order.
    return check_interpreter_options(o->precise, o->use_switch, err);
}

// What bench_frame_step needs between calls, passed through the void pointer of time_steps. The
// pointers are borrowed and must outlive the run; cursor and frame start at 0.
struct BenchRun {
    GameContext* ctx;
    const std::vector<InputEntry>* input;
    size_t cursor;
    long frame;
    ProgressMeter* progress;  // null when no progress is shown
    std::FILE* progress_stream;
};

void bench_frame_step(void* user) {
    BenchRun* b = static_cast<BenchRun*>(user);
    // The frame number goes up before the lookup, so the first step asks for the buttons of frame
    // 1. The cursor is kept from call to call and belongs to this one input list.
    game_frame_step(b->ctx, input_buttons_at(*b->input, ++b->frame, &b->cursor));
    if (b->progress) progress_update(b->progress, b->frame, progress_clock(), b->progress_stream);
}

// Indexed like StageClock's ns array, so the names must stay in the order of the stage constants.
const char* const kStageNames[kTimedStageCount] = {"adaptation", "interpreter", "drawing", "sound",
                                                   "publishing"};

}  // namespace

// Reads a saved state and loads it into an opened game, printing one line on err and returning
// false on failure. The command argument only names the subcommand in those messages. The size
// limit is that of a full state, so a larger file is refused without reaching game_load_state.
bool load_state_file(GameContext* ctx, const char* path, const char* command, std::FILE* err) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    switch (platform_read_file(path, kStateSize, &data, &size)) {
    case kReadFileDone:
    case kReadFileEmpty: break;  // an empty file is for the game to refuse
    case kReadFileMissing:
        std::fprintf(err, "corvane-cli %s: cannot open %s: %s\n", command, path,
                     file_problem_text(platform_read_problem(path)));
        return false;
    case kReadFileNotAFile:
        std::fprintf(err, "corvane-cli %s: %s is not a regular file\n", command, path);
        return false;
    case kReadFileTooLarge:
        std::fprintf(
            err, "corvane-cli %s: %s: this saved state cannot be loaded (%llu bytes, more than a state)\n",
            command, path, static_cast<unsigned long long>(size));
        return false;
    default: std::fprintf(err, "corvane-cli %s: cannot read %s\n", command, path); return false;
    }
    StateCheck why = kStateLoaded;
    const int r = game_load_state(ctx, data, data ? static_cast<size_t>(size) : 0, &why);
    // The result and the reason are already in locals, so the buffer can go before either is
    // looked at, and both ways out are covered.
    std::free(data);
    if (r != 0) {
        std::fprintf(err, "corvane-cli %s: %s: this saved state cannot be loaded: %s\n", command, path,
                     state_check_text(why));
        return false;
    }
    return true;
}

bool check_interpreter_options(bool precise, bool use_switch, std::FILE* err) {
    if (precise && use_switch) {
        std::fprintf(
            err, "corvane-cli bench: --switch selects a dispatch of the fast interpreter, not --precise\n");
        return false;
    }
    return true;
}

// Null stands for the precise interpreter. time_steps stores the result in the machine's run_fast
// option, so callers must pass it on without calling it.
RunFastFn chosen_interpreter(bool precise, bool use_switch) {
    if (precise) return nullptr;
    return use_switch ? run_fast_switch : run_fast;
}

// Without computed jumps, run_fast itself is reported as switch dispatch, so the label can say
// switch even when --switch was not given.
const char* interpreter_name(bool precise, bool use_switch) {
    if (precise) return "precise interpreter";
    return (use_switch || !fast_uses_computed_goto()) ? "fast interpreter (switch dispatch)"
                                                      : "fast interpreter (computed jumps)";
}

// Returns the wall time in seconds of calling step the given number of times, with the chosen
// interpreter and counters in the machine's options. Everything step does is counted, progress
// display included. The steady clock keeps changes of the system time out of the result.
double time_steps(Machine* m, long frames, RunFastFn fast, FastStats* stats, BenchStepFn step, void* user) {
    const MachineOptions saved = m->options;
    m->options.run_fast = fast;
    m->options.fast_stats = stats;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; i++) step(user);
    const auto end = std::chrono::steady_clock::now();
    // Only the two borrowed fields are put back. Restoring the whole struct would also undo other
    // options that changed during the steps.
    m->options.run_fast = saved.run_fast;
    m->options.fast_stats = saved.fast_stats;
    return std::chrono::duration<double>(end - start).count();
}

void apply_host_settings(GameContext* ctx, bool narrow) {
    set_up_for_play(ctx, narrow);
}

// The host settings go on only after a successful open. On -1, bench_game prints the reason from
// the context's error_text.
int open_game_for_host(GameContext* ctx, const uint8_t* image, size_t size, bool narrow) {
    if (game_open(ctx, image, size, kHostSampleRate) != 0) return -1;
    apply_host_settings(ctx, narrow);
    return 0;
}

// 64-bit FNV-1a over the visible pixels, lowest byte first. Taking bytes by shifting gives the
// same hash on machines of either byte order, and going row by row keeps the padding between width
// and stride out. The size is not mixed in, so 2x8 and 4x4 pictures with the same pixel sequence
// hash alike.
uint64_t picture_hash(const PictureView& view) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int y = 0; y < view.height; y++) {
        const uint32_t* row = view.pixels + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
        for (int x = 0; x < view.width; x++) {
            for (int b = 0; b < 4; b++) {
                h ^= (row[x] >> (8 * b)) & 0xFF;
                h *= 0x100000001B3ull;
            }
        }
    }
    return h;
}

// Draws the frame into its destination rectangle on an image of width times height pixels with no
// row padding. The image is cleared first, so bars around the picture, or a frame with nothing to
// draw, come out as 0.
void paint_composed(const ComposedFrame* frame, int width, int height, uint32_t* image) {
    std::fill(image, image + static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    if (!frame->pixels || frame->width <= 0 || frame->height <= 0 || frame->dest_w <= 0 ||
        frame->dest_h <= 0) {
        return;
    }
    // Only the part inside the image is visited, but offsets are still measured from dest_x and
    // dest_y, so a picture that sticks out is cropped and not shifted. With dest_x = -10, the
    // first column drawn is column 10 of the stretched picture.
    const int x_first = std::max(frame->dest_x, 0);
    const int x_end = std::min(frame->dest_x + frame->dest_w, width);
    const int y_first = std::max(frame->dest_y, 0);
    const int y_end = std::min(frame->dest_y + frame->dest_h, height);
    const double sx = static_cast<double>(frame->width) / frame->dest_w;
    const double sy = static_cast<double>(frame->height) / frame->dest_h;
    for (int y = y_first; y < y_end; y++) {
        uint32_t* row = image + static_cast<size_t>(y) * static_cast<size_t>(width);
        const int dy = y - frame->dest_y;
        if (frame->smooth_stretch) {
            // Maps pixel centre to pixel centre: 0.5 moves to the destination centre, and taking
            // 0.5 off returns to bilinear's whole-number centres. At double height sy is 0.5, so
            // dy = 0 gives -0.25, which is clamped to 0, and dy = 1 gives 0.25.
            const double v = (dy + 0.5) * sy - 0.5;
            for (int x = x_first; x < x_end; x++)
                row[x] = bilinear(frame, (x - frame->dest_x + 0.5) * sx - 0.5, v);
            continue;
        }
        // The source pixel under each destination pixel's centre.
        const int64_t src_y = (2 * int64_t{dy} + 1) * frame->height / (2 * int64_t{frame->dest_h});
        // src_y stays below the height because 2 * dy + 1 is less than 2 * dest_h. For 144 rows
        // drawn over 480, the last one, dy = 479, gives 959 * 144 / 960 = 143. The columns below
        // follow the same rule.
        const uint32_t* src = frame->pixels + src_y * frame->stride;
        for (int x = x_first; x < x_end; x++) {
            const int64_t dx = x - frame->dest_x;
            row[x] = src[(2 * dx + 1) * frame->width / (2 * int64_t{frame->dest_w})];
        }
    }
}

// Benchmarks the game from whatever state it is in, so a saved state must be loaded beforehand.
// The frame count must be at least 1, since the averages divide by it.
int bench_opened_game(GameContext* ctx, const BenchGameOptions* options, std::FILE* out) {
    const BenchGameOptions& o = *options;
    FastStats stats{};
    ProgressMeter progress;
    progress_start(&progress, "corvane-cli bench", o.frames, o.progress != nullptr, progress_clock());
    BenchRun run{ctx, &o.input, 0, 0, o.progress ? &progress : nullptr, o.progress};
    StageClock clock{};
    if (o.profile) {
        // The starting stage and time are set before the machine sees the clock, so that the first
        // stretch has a stage and a start to be charged from.
        clock.current = kTimedAdaptation;
        clock.since = stage_clock_ns();
        ctx->machine.options.stage_clock = &clock;
    }
    // The counters go only to the fast interpreter, which is why the instructions line is left out
    // with --precise.
    const double seconds = time_steps(&ctx->machine, o.frames, chosen_interpreter(o.precise, o.use_switch),
                                      o.precise ? nullptr : &stats, bench_frame_step, &run);
    if (o.profile) {
        stage_clock_switch(&clock, kTimedInterpreter);  // charges the last stretch
        // The clock is a local of this function, so the machine must not keep a pointer to it
        // after the return.
        ctx->machine.options.stage_clock = nullptr;
    }
    if (o.progress) progress_finish(&progress, o.progress);
    const double fps = seconds > 0 ? static_cast<double>(o.frames) / seconds : 0.0;
    const char* kind = interpreter_name(o.precise, o.use_switch);
    std::fprintf(out, "%s: %ld frame steps of %s, %s\n", o.rom_path, o.frames,
                 edition_name(ctx->profile->edition), kind);
    // For example, 600 frames in 1.2 s print as 500.0 frames/s, 8.4x real time and 2000.0
    // us/frame.
    std::fprintf(out, "time: %.3f s, %.1f frames/s (%.1fx real time), %.1f us/frame\n", seconds, fps,
                 fps / kFramesPerSecond, seconds * 1e6 / static_cast<double>(o.frames));
    if (!o.precise) {
        // Run-ahead and host calls included: everything the frame step ran.
        const uint64_t instructions = fast_stats_instructions(stats);
        std::fprintf(out, "instructions: %llu (%.0f per frame), %.2f million/s\n",
                     static_cast<unsigned long long>(instructions),
                     static_cast<double>(instructions) / static_cast<double>(o.frames),
                     seconds > 0 ? static_cast<double>(instructions) / seconds / 1e6 : 0.0);
    }
    if (o.profile) {
        int64_t total = 0;
        // The percentages are shares of this sum of stage times, not of the seconds printed above.
        for (const int64_t ns : clock.ns) total += ns;
        std::fprintf(out, "profile:");
        for (int i = 0; i < kTimedStageCount; i++) {
            // With five stages, i from 0 to 4 gives 1, 2, 3, 4, 0.
            const int at = (i + 1) % kTimedStageCount;  // the adaptation last
            std::fprintf(
                out, "%s %s %.1f%% (%.1f us/frame)", i == 0 ? "" : ",", kStageNames[at],
                total > 0 ? 100.0 * static_cast<double>(clock.ns[at]) / static_cast<double>(total) : 0.0,
                static_cast<double>(clock.ns[at]) / 1e3 / static_cast<double>(o.frames));
        }
        std::fprintf(out, "\n");
    }
    return 0;
}

// Returns true when it has dealt with the command and set *exit_code. With --bare it returns
// false, leaves *exit_code alone and hands back the arguments without that flag, so the caller can
// carry on with them. Wrong arguments give 2, and later failures give 1.
bool bench_game(int* argc, char** argv, std::FILE* out, std::FILE* err, int* exit_code) {
    int kept = 0;
    bool bare = false;
    for (int i = 0; i < *argc; i++) {
        if (std::strcmp(argv[i], "--bare") == 0) {
            bare = true;
        } else {
            // Packs the array in place. kept never passes i, so no argument is overwritten before
            // it is read, and without --bare nothing moves.
            argv[kept++] = argv[i];
        }
    }
    if (bare) {
        *argc = kept;
        return false;
    }
    BenchGameOptions o;
    o.frames = kBenchDefaultFrames;
    if (!parse_bench_game(*argc, argv, &o, err)) {
        *exit_code = 2;
        return true;
    }
    // The progress line appears only on a terminal, so a redirected error stream holds just
    // messages.
    if (platform_is_terminal(err)) o.progress = err;
    uint8_t* rom = nullptr;
    size_t rom_size = 0;
    char error[256];
    if (!read_test_rom_file(o.rom_path, &rom, &rom_size, error, sizeof error)) {
        std::fprintf(err, "corvane-cli bench: %s\n", error);
        *exit_code = 1;
        return true;
    }
    // Zeroed because the cleanup below also runs after a failed open, when game_close gets a
    // context that holds only what game_open managed to set.
    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (!ctx) {
        std::fprintf(err, "corvane-cli bench: out of memory\n");
        *exit_code = 1;
    } else if (open_game_for_host(ctx, rom, rom_size, o.narrow) != 0) {
        std::fprintf(err, "corvane-cli bench: %s\n", ctx->error_text);
        *exit_code = 1;
    } else if (o.state_in && !load_state_file(ctx, o.state_in, "bench", err)) {
        *exit_code = 1;
    } else {
        *exit_code = bench_opened_game(ctx, &o, out);
    }
    // The context is closed before the ROM is freed, so the image outlives the game that was
    // opened from it.
    if (ctx) game_close(ctx);
    std::free(ctx);
    free_test_rom_file(rom);
    return true;
}
