// corvane-cli bench ROM --bare --frames N [--precise] [--switch]: how fast the
// bare machine runs a ROM headless, in frames and emulated instructions per second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "platform/platform.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/help.h"
#include "tools/corvane-cli/progress.h"
#include "tools/corvane-cli/testrom.h"

namespace {

// The frame count used when --frames is left out; the help text for that option repeats the number
// and has to change with it.
constexpr int kDefaultFrames = 600;
// The cap also guarantees that the long read by parse fits an int when it is narrowed.
constexpr int kMaxFrames = 10000000;
// Clocks a second over clocks a frame, about 59.73 frames a second. Dividing a measured rate by
// this gives the speed against real time.
constexpr double kFramesPerSecond = 4194304.0 / 70224.0;

struct BenchOptions {
    const char* rom_path = nullptr;
    int frames = kDefaultFrames;
    bool precise = false;
    bool use_switch = false;
};

// Fills o from the words left once bench_game has taken out --bare, which is why that word is not
// known here. After a false return the caller adds the usage line and exits with 2.
bool parse(int argc, char** argv, BenchOptions* o, std::FILE* err) {
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--precise") == 0) {
            o->precise = true;
        } else if (std::strcmp(a, "--switch") == 0) {
            o->use_switch = true;
        } else if (std::strcmp(a, "--frames") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(err, "corvane-cli bench: --frames needs a number\n");
                return false;
            }
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // Refuses a value with no digits, with anything after the digits, below 1 or above the
            // cap. "60x" stops at the x and is refused; a number too large for a long comes back
            // from strtol as LONG_MAX and fails the cap.
            if (end == argv[i] || *end != '\0' || n < 1 || n > kMaxFrames) {
                std::fprintf(err, "corvane-cli bench: --frames takes 1 to %d, not '%s'\n", kMaxFrames,
                             argv[i]);
                return false;
            }
            o->frames = static_cast<int>(n);
        } else if (a[0] == '-' && a[1] != '\0') {
            // A lone "-" does not come here: it has no second character and is taken as the ROM
            // path below.
            std::fprintf(err, "corvane-cli bench: unknown option '%s'\n", a);
            return false;
        } else if (o->rom_path == nullptr) {
            o->rom_path = a;
        } else {
            std::fprintf(err, "corvane-cli bench: more than one ROM given\n");
            return false;
        }
    }
    // No message here, because the usage line the caller prints already says that a ROM is needed.
    if (o->rom_path == nullptr) return false;
    // Checked after the loop, when both flags are known, so their order on the command line makes
    // no difference.
    return check_interpreter_options(o->precise, o->use_switch, err);
}

// Both benches take these; --bare chooses the bare machine's, which takes only the last four.
const HelpOption kBenchOptions[] = {
    {"--frames N", "how many frames to time (600 when left out)",
     "corvane-cli bench quillon.gbc --frames 6000"},
    {"--input FRAME=BUTTONS,...",
     "the buttons held from each frame on, as corvane-cli run --input takes them",
     "corvane-cli bench quillon.gbc --frames 3000 --input 120=start,130=-"},
    {"--input-file FILE", "that schedule from a file, as corvane-cli run --input-file takes it",
     "corvane-cli bench quillon.gbc --frames 36000 --input-file play.txt"},
    {"--state-in STATE", "starts from a saved state (the program's quick save)",
     "corvane-cli bench quillon.gbc --state-in table.state --frames 6000"},
    {"--profile", "also shows the share of the interpreter, drawing, sound, publishing and the adaptation",
     "corvane-cli bench quillon.gbc --state-in table.state --frames 6000 --profile"},
    {"--narrow", "the table at its original width (160 pixels) instead of whole",
     "corvane-cli bench quillon.gbc --narrow"},
    {"--bare", "times any ROM on the bare machine alone, without the game's frame step",
     "corvane-cli bench cpu_instrs.gb --bare --frames 3000"},
    {"--precise", "the precise interpreter instead of the fast one",
     "corvane-cli bench quillon.gbc --precise"},
    {"--switch", "the fast interpreter with its switch dispatch instead of computed jumps",
     "corvane-cli bench cpu_instrs.gb --bare --switch"},
};

const CommandHelp kBenchHelp = command_help(
    "corvane-cli bench ROM [--frames N] [OPTION]...",
    "Times the game's whole frame step on a ROM of the game (or, with --bare, the bare machine on any "
    "ROM) and prints the frames a second, the speed against real time and the emulated instructions. A "
    "bench of more than about two seconds shows its progress on standard error when that is a terminal.",
    kBenchOptions);

// Gives run_frame the void pointer signature that time_steps expects of a step.
void frame(void* m) { run_frame(static_cast<Machine*>(m)); }

// What frame_with_progress needs for one step. It points at locals of time_bare, so it must not
// outlive that call.
struct BareStep {
    Machine* m;
    ProgressMeter* progress;  // null when no progress is shown
    std::FILE* stream;
    long done;
};

void frame_with_progress(void* user) {
    BareStep* b = static_cast<BareStep*>(user);
    run_frame(b->m);
    progress_update(b->progress, ++b->done, progress_clock(), b->stream);
}

// Times o.frames frames, with a progress line when err is a terminal.
double time_bare(const char* what, long frames, RunFastFn fast, FastStats* stats, Machine* m,
                 std::FILE* err) {
    // Without a terminal the step is run_frame alone, with no clock read or meter update between
    // frames.
    if (!platform_is_terminal(err)) return time_steps(m, frames, fast, stats, frame, m);
    ProgressMeter progress;
    progress_start(&progress, what, frames, true, progress_clock());
    BareStep step{m, &progress, err, 0};
    const double seconds = time_steps(m, frames, fast, stats, frame_with_progress, &step);
    progress_finish(&progress, err);
    return seconds;
}

struct RomFile {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // Frees the buffer on each return path of cmd_bench. The struct must not be copied, as both
    // copies would then free the same bytes.
    ~RomFile() { free_test_rom_file(bytes); }
};

}  // namespace

int cmd_bench(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // The game's ROM times the whole frame step; --bare (taken out of the arguments) this machine alone.
    if (wants_help(argc, argv)) {
        print_help(out, &kBenchHelp);
        return 0;
    }
    // True means the command has been dealt with and code is the exit status. Otherwise argc,
    // passed by address, may have shrunk, and the words left are for the bare bench.
    if (int code = 0; bench_game(&argc, argv, out, err, &code)) return code;
    BenchOptions o;
    if (!parse(argc, argv, &o, err)) {
        std::fprintf(err, "usage: corvane-cli bench ROM --bare [--frames N] [--precise] [--switch]\n");
        return 2;
    }
    // Declared before both machines, so it is destroyed after them and the ROM bytes outlast each
    // machine loaded from them.
    RomFile rom;
    char error[256];
    if (!read_test_rom_file(o.rom_path, &rom.bytes, &rom.length, error, sizeof error)) {
        std::fprintf(err, "corvane-cli bench: %s\n", error);
        return 1;
    }
    auto m = std::make_unique<Machine>();
    if (machine_load(m.get(), rom.bytes, rom.length, 48000) != 0) {
        std::fprintf(err, "corvane-cli bench: %s is not a ROM image the machine can load\n", o.rom_path);
        return 1;
    }

    // The null stats pointer leaves counting out of the run whose time is reported.
    const double seconds = time_bare("corvane-cli bench, timed run", o.frames,
                                     chosen_interpreter(o.precise, o.use_switch), nullptr, m.get(), err);

    // Counting costs the fast interpreter a little, and the precise one counts
    // nothing. Every interpreter runs the very same instructions, so an untimed
    // second run counts them, and it has to end in the same state.
    FastStats stats{};
    auto counted = std::make_unique<Machine>();
    // Same bytes and same sample rate as the timed machine: the comparison below only means
    // something when both runs begin alike.
    machine_load(counted.get(), rom.bytes, rom.length, 48000);
    time_bare("corvane-cli bench, counting run", o.frames, run_fast, &stats, counted.get(), err);
    // Compares the first kSnapshotSize bytes of the two states as raw memory, so a single
    // differing byte makes the count invalid.
    const bool same = std::memcmp(&counted->s, &m->s, kSnapshotSize) == 0;

    const uint64_t instructions = fast_stats_instructions(stats);
    // A run too short for the clock to measure gives 0 instead of a division by zero. As an
    // example, 600 frames in 0.5 s are 1200 frames/s, printed as 20.1x real time.
    const double fps = seconds > 0 ? o.frames / seconds : 0.0;
    const char* kind = interpreter_name(o.precise, o.use_switch);
    std::fprintf(out, "%s: %d frames, %s\n", o.rom_path, o.frames, kind);
    std::fprintf(out, "time: %.3f s, %.1f frames/s (%.1fx real time)\n", seconds, fps,
                 fps / kFramesPerSecond);
    // The count comes from the second run and the seconds from the first, which is valid only
    // while both execute the same instructions.
    std::fprintf(out, "instructions: %llu (%.0f per frame), %.2f million/s\n",
                 static_cast<unsigned long long>(instructions), static_cast<double>(instructions) / o.frames,
                 seconds > 0 ? static_cast<double>(instructions) / seconds / 1e6 : 0.0);
    // The figures are already on out by now; the message and the exit code 1 tell the reader, or a
    // script, not to rely on the count.
    if (!same) {
        std::fprintf(err,
                     "corvane-cli bench: the counting run ended in another state than the timed one; "
                     "the instruction count does not belong to it\n");
        return 1;
    }
    return 0;
}
