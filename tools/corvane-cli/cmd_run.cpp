// corvane-cli run: runs a ROM for a number of frames and reports a hash of the last picture. A ROM
// of the game runs through the frame step with the program's settings; --bare runs any ROM on the
// bare machine. Pictures, sound, status lines and save states on request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/save_state.h"
#include "machine/apu.h"
#include "machine/io.h"
#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/run.h"
#include "platform/platform.h"
#include "present/compose.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/progress.h"
#include "tools/corvane-cli/run_options.h"
#include "tools/corvane-cli/run_replay.h"
#include "tools/corvane-cli/run_timeline.h"
#include "tools/corvane-cli/testrom.h"

namespace {

constexpr uint32_t kWavHeaderSize = 44;
constexpr uint32_t kSampleRate = static_cast<uint32_t>(kHostSampleRate);

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// A 16-bit stereo PCM header for data_bytes of samples.
void wav_header(uint8_t* h, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);
    put_u32(h + 24, kSampleRate);
    put_u32(h + 28, kSampleRate * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

struct WavOut {
    std::FILE* file;
    uint64_t data_bytes;
    bool failed;
    OutputFile out;
};

// The largest data size a header can tell: what a stream's reader gets, as its end is not known.
constexpr uint32_t kWavStreamBytes = 0xFFFFFFFFu - 36;

// Creates the file with a header whose sizes are filled in once the run is over; a FIFO or a device
// gets the sizes of a stream of unknown length, as it cannot be gone back to.
bool start_wav(WavOut* wav, const char* path, std::FILE* err) {
    if (!path) return true;
    const int32_t problem = output_file_open(&wav->out, path);
    if (problem != kFileFine) {
        std::fprintf(err, "corvane-cli run: cannot create %s: %s\n", path, file_problem_text(problem));
        return false;
    }
    wav->file = wav->out.stream;
    uint8_t header[kWavHeaderSize];
    wav_header(header, wav->out.in_place ? kWavStreamBytes : 0);
    if (std::fwrite(header, 1, sizeof header, wav->file) != sizeof header) wav->failed = true;
    return true;
}

// Moves every frame waiting in the sound ring to the file; a frame is left in the low half.
void drain_sound(Machine* m, WavOut* wav) {
    uint32_t frames[2048];
    uint8_t bytes[sizeof frames];
    for (;;) {
        const uint32_t n = apu_pop_frames(m, frames, 2048);
        if (n == 0) return;
        if (!wav->file || wav->failed) continue;
        for (uint32_t i = 0; i < n; i++) put_u32(bytes + 4 * i, frames[i]);
        if (std::fwrite(bytes, 4, n, wav->file) != n) wav->failed = true;
        wav->data_bytes += uint64_t{n} * 4;
    }
}

// Closes the file in every case; false when anything of it could not be written, and then the old
// file stays as it was.
bool finish_wav(WavOut* wav) {
    if (!wav->file) return true;
    bool ok = !wav->failed;
    if (ok && !wav->out.in_place) {
        uint8_t header[kWavHeaderSize];
        wav_header(header, static_cast<uint32_t>(wav->data_bytes));
        ok = std::fseek(wav->file, 0, SEEK_SET) == 0 &&
             std::fwrite(header, 1, sizeof header, wav->file) == sizeof header;
    }
    if (output_file_close(&wav->out, ok) != kFileFine) ok = false;
    wav->file = nullptr;
    return ok;
}

bool write_picture(const char* path, const uint32_t* pixels, int width, int height, int stride,
                   std::FILE* err) {
    char error[256];
    if (write_png_file(path, pixels, width, height, stride, error, sizeof error)) return true;
    std::fprintf(err, "corvane-cli run: %s\n", error);
    return false;
}

bool write_view(const char* path, const PictureView& v, std::FILE* err) {
    return write_picture(path, v.pixels, v.width, v.height, v.stride, err);
}

void print_hash(std::FILE* out, const PictureView& view) {
    std::fprintf(out, "%016llx\n", static_cast<unsigned long long>(picture_hash(view)));
}

bool needs_png(const RunOptions* o) { return o->png_path || !o->shots.empty(); }

// The bytes as the game would read them; after a frame the reads change nothing.
void print_peek(std::FILE* out, Machine* m, const std::vector<PeekRange>& ranges, long frame) {
    if (ranges.empty()) return;
    std::fprintf(out, "frame %ld: peek", frame);
    for (const PeekRange& r : ranges) {
        std::fprintf(out, " %04X:", unsigned{r.address});
        for (uint32_t i = 0; i < r.length; i++)
            std::fprintf(out, "%02X", unsigned{bus_read(m, static_cast<uint16_t>(r.address + i))});
    }
    std::fprintf(out, "\n");
}

int run_bare(const uint8_t* rom, size_t rom_size, const RunOptions* o, std::FILE* out, std::FILE* err) {
    Machine* m = static_cast<Machine*>(std::calloc(1, sizeof(Machine)));
    if (!m) {
        std::fprintf(err, "corvane-cli run: out of memory\n");
        return 1;
    }
    WavOut wav{nullptr, 0, false, {}};
    int status = 0;
    if (machine_load(m, rom, rom_size, kHostSampleRate) != 0) {
        std::fprintf(err, "corvane-cli run: %s is not a ROM image the machine can load\n", o->rom_path);
        status = 1;
    } else if (!start_wav(&wav, o->wav_path, err)) {
        status = 1;
    }
    size_t input_cursor = 0;
    size_t next_shot = 0;
    ProgressMeter progress;
    progress_start(&progress, "corvane-cli run", o->frames, platform_is_terminal(err), progress_clock());
    for (long f = 1; status == 0 && f <= o->frames; f++) {
        set_buttons(m, input_buttons_at(o->input, f, &input_cursor));
        run_frame(m);
        drain_sound(m, &wav);
        for (; next_shot < o->shots.size() && o->shots[next_shot].frame == f; next_shot++) {
            if (!write_view(o->shots[next_shot].path, ppu_picture(m), err)) status = 1;
        }
        if (progress.on) progress_update(&progress, f, progress_clock(), err);
    }
    progress_finish(&progress, err);
    if (status == 0 && !finish_wav(&wav)) {
        std::fprintf(err, "corvane-cli run: cannot write %s\n", o->wav_path);
        status = 1;
    }
    if (status == 0) {
        print_peek(out, m, o->peek, o->frames);
        print_hash(out, ppu_picture(m));
        if (o->png_path && !write_view(o->png_path, ppu_picture(m), err)) status = 1;
    }
    finish_wav(&wav);
    std::free(m);
    return status;
}

// The frame step's state now, not that of the published picture, which a held flash keeps back.
void print_status(std::FILE* out, GameContext* ctx, long frame) {
    const GameStatus st = status_now(ctx);
    const PictureView p = game_picture(ctx);
    std::fprintf(out,
                 "frame %ld: mode %d stage %d table %d in_play %u play_live %u lcd_on %u whole %u "
                 "picture %dx%d serial %d\n",
                 frame, static_cast<int>(st.mode), static_cast<int>(st.stage), static_cast<int>(st.table),
                 unsigned{st.in_play}, unsigned{st.play_live}, unsigned{st.lcd_on},
                 unsigned{ctx->persist.whole_active}, p.width, p.height,
                 static_cast<int>(picture_serial(ctx)));
}

// The window's view of the game for --scale: composed after every new picture as the paint would,
// so that the de-flicker sees the same history.
struct Composer {
    bool on = false;
    PresentState ps{};
    ComposeInput in{};
    bool composed = false;
    int32_t serial = 0;
    ComposedFrame frame{};
    std::vector<uint32_t> image;
    const RunTimeline* timeline = nullptr;  // what a player sees
};

void compose_now(Composer* c, const GameContext* ctx, int width, int height) {
    c->in.picture = run_timeline_picture(c->timeline, ctx);
    c->serial = run_timeline_serial(c->timeline, ctx);
    c->in.picture_serial = static_cast<uint32_t>(c->serial);
    c->frame = compose_frame(&c->ps, &c->in, width, height);
    c->composed = true;
}

bool write_shot(Composer* c, const GameContext* ctx, const RunOptions* o, const char* path, std::FILE* err) {
    if (!c->on) return write_view(path, run_timeline_picture(c->timeline, ctx), err);
    if (!c->composed || c->serial != run_timeline_serial(c->timeline, ctx))
        compose_now(c, ctx, o->scale_w, o->scale_h);
    paint_composed(&c->frame, o->scale_w, o->scale_h, c->image.data());
    return write_picture(path, c->image.data(), o->scale_w, o->scale_h, o->scale_w, err);
}

// Written as the program writes its quick save, so that a broken run never leaves half a state.
bool save_state_file(GameContext* ctx, const char* path, std::FILE* err) {
    std::vector<uint8_t> bytes(kStateSize);
    game_save_state(ctx, bytes.data());
    const int32_t problem = write_output_file(path, bytes.data(), bytes.size());
    if (problem != kFileFine) {
        std::fprintf(err, "corvane-cli run: cannot create %s: %s\n", path, file_problem_text(problem));
        return false;
    }
    return true;
}

}  // namespace

int run_game_session(GameContext* ctx, const RunOptions* o, std::FILE* out, std::FILE* err) {
    if (needs_png(o) && !have_png_support()) {
        std::fprintf(err, "corvane-cli run: PNG support is not built in\n");
        return 1;
    }
    if (o->state_in && !load_state_file(ctx, o->state_in, "run", err)) return 1;
    RunReplay replay;
    o = run_replay_begin(&replay, ctx, o, err);
    if (!o) return 1;
    WavOut wav{nullptr, 0, false, {}};
    if (!start_wav(&wav, o->wav_path, err)) return 1;

    RunTimeline timeline;
    if (!run_timeline_start(&timeline, o, ctx, err)) {
        run_timeline_end(&timeline);
        finish_wav(&wav);
        return 1;
    }
    Composer c;
    c.timeline = &timeline;
    c.on = o->compose && needs_png(o);
    if (c.on) {
        c.in.has_game = 1;
        c.in.filter = static_cast<uint8_t>(o->filter);
        c.in.colors = static_cast<uint8_t>(o->colors);
        c.image.resize(static_cast<size_t>(o->scale_w) * static_cast<size_t>(o->scale_h));
    }

    int status = 0;
    size_t input_cursor = 0;
    size_t next_shot = 0;
    ProgressMeter progress;
    progress_start(&progress, "corvane-cli run", o->frames, platform_is_terminal(err), progress_clock());
    for (long f = 1; status == 0 && f <= o->frames; f++) {
        uint8_t buttons = 0;
        if (!run_replay_frame(&replay, ctx, o, f, input_buttons_at(o->input, f, &input_cursor), &buttons,
                              err)) {
            status = 1;
            break;
        }
        game_frame_step(ctx, buttons);
        drain_sound(&ctx->machine, &wav);
        if (!run_timeline_after_frame(&timeline, o, ctx, f, buttons, err)) status = 1;
        if (c.on && (!c.composed || c.serial != run_timeline_serial(&timeline, ctx)))
            compose_now(&c, ctx, o->scale_w, o->scale_h);
        for (; next_shot < o->shots.size() && o->shots[next_shot].frame == f; next_shot++) {
            if (!write_shot(&c, ctx, o, o->shots[next_shot].path, err)) status = 1;
        }
        if (status == 0 && o->status_every > 0 && f % o->status_every == 0 && f != o->frames) {
            progress_finish(&progress, err);  // the status line takes its place on a shared terminal
            print_status(out, ctx, f);
            print_peek(out, &ctx->machine, o->peek, f);
            std::fflush(out);
        }
        if (progress.on) progress_update(&progress, f, progress_clock(), err);
    }
    progress_finish(&progress, err);
    if (status == 0 && !finish_wav(&wav)) {
        std::fprintf(err, "corvane-cli run: cannot write %s\n", o->wav_path);
        status = 1;
    }
    if (status == 0) {
        if (o->status) print_status(out, ctx, o->frames);
        print_peek(out, &ctx->machine, o->peek, o->frames);
        print_hash(out, run_timeline_picture(&timeline, ctx));
        if (o->png_path && !write_shot(&c, ctx, o, o->png_path, err)) status = 1;
    }
    if (status == 0 && o->state_out && !save_state_file(ctx, o->state_out, err)) status = 1;
    if (status == 0 && !run_replay_finish(&replay, o, err)) status = 1;
    finish_wav(&wav);
    present_free(&c.ps);
    run_timeline_end(&timeline);
    return status;
}

int cmd_run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (wants_help(argc, argv)) {
        print_help(out, &kRunHelp);
        return 0;
    }
    RunOptions o;
    char error[512];
    if (!parse_run_options(argc, argv, &o, error, sizeof error)) {
        std::fprintf(err, "corvane-cli run: %s\n", error);
        return 2;
    }
    if (needs_png(&o) && !have_png_support()) {
        std::fprintf(err, "corvane-cli run: PNG support is not built in\n");
        return 1;
    }
    uint8_t* rom = nullptr;
    size_t rom_size = 0;
    if (!read_test_rom_file(o.rom_path, &rom, &rom_size, error, sizeof error)) {
        std::fprintf(err, "corvane-cli run: %s\n", error);
        return 1;
    }
    int status = 0;
    if (o.bare) {
        status = run_bare(rom, rom_size, &o, out, err);
    } else {
        // Opened exactly as the program opens a ROM, so that only the game is accepted.
        GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
        if (!ctx) {
            std::fprintf(err, "corvane-cli run: out of memory\n");
            status = 1;
        } else if (open_game_for_host(ctx, rom, rom_size, o.narrow) != 0) {
            std::fprintf(err, "corvane-cli run: %s\n", ctx->error_text);
            status = 1;
        } else {
            status = run_game_session(ctx, &o, out, err);
        }
        if (ctx) game_close(ctx);
        std::free(ctx);
    }
    free_test_rom_file(rom);
    return status;
}
