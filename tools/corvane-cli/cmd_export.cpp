/*
 * Turns a recorded replay into a video by playing it again through the game's own frame step. The
 * command line is parsed first, then the replay is read and the ROM checked against it, and only
 * then is a game opened and handed to the export loop. Each pass of that loop takes the buttons
 * from the replay, steps the game, empties the sound ring and, near and inside the wanted range,
 * composes new pictures into one image buffer that goes to the encoder. The encoder writes a
 * temporary file, which replaces the target only after everything has succeeded.
 */
#include "tools/corvane-cli/cmd_export.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/picture_sizes.h"
#include "game/profiles.h"
#include "game/replay.h"
#include "machine/apu.h"
#include "platform/platform.h"
#include "present/compose.h"
#include "present/screen_filter.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/help.h"
#include "tools/corvane-cli/progress.h"
#include "tools/corvane-cli/run_replay.h"
#include "tools/corvane-cli/testrom.h"
#include "tools/corvane-cli/video_export.h"

// A const at namespace scope is private to its file by default; the extern declaration in the
// included header is what makes this one visible elsewhere.
const char kExportUsage[] =
    "usage: corvane-cli export REPLAY --rom ROM --video OUT.mp4 [--scale N] [--filter none|dots|lcd] "
    "[--colors original|bw|green] [--from FRAME] [--to FRAME]";

namespace {

const HelpOption kExportOptions[] = {
    {"--rom ROM", "the ROM the replay was recorded with (needed; without it the message names the one it needs)",
     "corvane-cli export game.qvr --rom quillon.gbc --video game.mp4"},
    {"--video OUT.mp4", "the video to write: H.264 and AAC sound in MP4, at the game's own frame rate",
     "corvane-cli export game.qvr --rom quillon.gbc --video game.mp4"},
    {"--scale N", "the picture enlarged N times, 1 to 8 (3 by default)",
     "corvane-cli export game.qvr --rom quillon.gbc --video big.mp4 --scale 4"},
    {"--filter none|dots|lcd", "the screen filter, as the window shows it",
     "corvane-cli export game.qvr --rom quillon.gbc --video lcd.mp4 --filter lcd"},
    {"--colors original|bw|green", "the colours, as the window shows them",
     "corvane-cli export game.qvr --rom quillon.gbc --video green.mp4 --colors green"},
    {"--from FRAME", "the first frame of the video (from 1)",
     "corvane-cli export game.qvr --rom quillon.gbc --video end.mp4 --from 3000"},
    {"--to FRAME", "the last frame of the video",
     "corvane-cli export game.qvr --rom quillon.gbc --video start.mp4 --to 600"},
};

const CommandHelp kExportHelp = command_help(
    "corvane-cli export REPLAY --rom ROM --video OUT.mp4 [OPTION]...",
    "Plays a replay and writes it as a video of the whole table with its sound, showing its progress on "
    "standard error.",
    kExportOptions);

}  // namespace

namespace {

// The game's own rate: 4194304 clocks a second, 70224 a frame (262144 / 4389, about 59.7275).
constexpr int kRateNum = 262144;
// Both numbers are the clock figures divided by 16, so the ratio given to the encoder is exact and
// sound and picture do not drift apart through rounding.
constexpr int kRateDen = 4389;
// The de-flicker looks back a few pictures: composing starts this many frames before --from.
constexpr long kComposeLead = 8;

// Accepts digits only, so signs, spaces and suffixes are refused, and leaves *value alone on
// failure. The limit is tested after each digit, which stops a long string before it can overflow,
// provided hi * 10 + 9 still fits a long. With hi 8, "12" becomes 1, then 12, and is refused.
bool parse_long(const char* text, long lo, long hi, long* value) {
    if (!*text) return false;
    long v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *value = v;
    return true;
}

// The position found is the setting itself, so n must match the length of the array and -1 means
// an unknown name.
int name_index(const char* text, const char* const* names, int n) {
    for (int i = 0; i < n; i++) {
        if (std::strcmp(text, names[i]) == 0) return i;
    }
    return -1;
}

// The order matters: the index goes unchanged into ComposeInput::filter, so "lcd" is 2. The same
// holds for the colour names and ComposeInput::colors.
const char* const kFilterNames[] = {"none", "dots", "lcd"};
const char* const kColorNames[] = {"original", "bw", "green"};

// Export's wording of the progress: "export: 240/2400 frames (10.0%), 812 frames/s".
void export_progress_text(const ProgressMeter* m, long done, double now, char* text, size_t size) {
    const double s = now - m->start;
    const double percent =
        m->total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(m->total) : 100.0;
    // An average since the meter started. With a late --from, the time spent playing the frames
    // before it counts too, while those frames are not in done.
    const double speed = s > 0 ? static_cast<double>(done) / s : 0.0;
    std::snprintf(text, size, "%s: %ld/%ld frames (%.1f%%), %.0f frames/s", m->label, done, m->total, percent,
                  speed);
}

// The whole table is 192 wide unless every frame of the replay shows the narrow one.
int table_width(const Replay* r) {
    // A video has one fixed size, so a single wide segment or run decides for the whole of it. A
    // replay without segments comes out narrow.
    for (const ReplaySegment& seg : r->segments) {
        if (!(seg.settings & kReplayNarrow)) return kWholeTableWidth;
        for (const ReplayRun& run : seg.runs) {
            if (!(run.settings & kReplayNarrow)) return kWholeTableWidth;
        }
    }
    return kNarrowTableWidth;
}

// paint_composed for the usual case of a whole multiple in both directions without smoothing: each
// source row widened once and copied to its rows; otherwise paint_composed itself.
void paint_frame(const ComposedFrame* f, int width, int height, uint32_t* image) {
    // The direct copy below does no clipping, so the target rectangle must lie wholly inside the
    // image and both scale factors must be whole numbers.
    const bool whole_multiple = f->pixels && !f->smooth_stretch && f->width > 0 && f->height > 0 &&
                                f->dest_w % f->width == 0 && f->dest_h % f->height == 0 && f->dest_x >= 0 &&
                                f->dest_y >= 0 && f->dest_x + f->dest_w <= width &&
                                f->dest_y + f->dest_h <= height;
    if (!whole_multiple) {
        paint_composed(f, width, height, image);
        return;
    }
    // A picture 192 wide shown 576 wide gives kx 3: each source pixel is written three times in a
    // row.
    const int kx = f->dest_w / f->width;
    const int ky = f->dest_h / f->height;
    // The buffer still holds the picture before this one, so it is cleared to keep old pixels out
    // of the area around the target rectangle.
    std::fill(image, image + static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    for (int y = 0; y < f->height; y++) {
        // The stride counts pixels, not bytes, and may differ from the width.
        const uint32_t* src = f->pixels + static_cast<size_t>(y) * static_cast<size_t>(f->stride);
        uint32_t* first =
            image + static_cast<size_t>(f->dest_y + y * ky) * static_cast<size_t>(width) + f->dest_x;
        uint32_t* out = first;
        for (int x = 0; x < f->width; x++) {
            for (int i = 0; i < kx; i++) *out++ = src[x];
        }
        // Row 0 of the group has just been written, so copying starts at 1. With ky 3, source row
        // 2 fills target rows 6, 7 and 8 below dest_y.
        for (int r = 1; r < ky; r++) {
            std::memcpy(first + static_cast<size_t>(r) * static_cast<size_t>(width), first,
                        sizeof(uint32_t) * static_cast<size_t>(f->dest_w));
        }
    }
}

void print_rom_needed(const Replay* r, std::FILE* err) {
    char digest[41];
    // Each call writes two hex digits and a terminator that the next call overwrites; the last
    // terminator lands in digest[40]. A byte of 10 gives "0a", so the text is always 40 digits
    // long.
    for (int i = 0; i < 20; i++) std::snprintf(digest + 2 * i, 3, "%02x", unsigned{r->rom_sha1[i]});
    const char* edition = edition_name(r->edition);
    std::fprintf(err,
                 "corvane-cli export: give the ROM the replay was recorded with: --rom FILE (%s, SHA-1 %s)\n",
                 edition ? edition : "unknown edition", digest);
}

}  // namespace

// The strings in o point into argv and are not copied. After a false return o may be half filled,
// with filter or colors at -1, and must not be used.
bool parse_export_options(int argc, char** argv, ExportOptions* o, char* error, size_t error_size) {
    *o = ExportOptions{};
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        // An option that ends the line without its value matches none of the branches for options
        // with values and ends up in the "unknown or incomplete" message.
        const bool has_value = i + 1 < argc;
        const auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("--rom") && has_value) {
            o->rom_path = argv[++i];
        } else if (is("--video") && has_value) {
            o->video_path = argv[++i];
        } else if (is("--scale") && has_value) {
            long v = 0;
            if (!parse_long(argv[++i], 1, kExportMaxScale, &v)) {
                std::snprintf(error, error_size, "--scale needs a whole number from 1 to %d, not '%s'",
                              kExportMaxScale, argv[i]);
                return false;
            }
            o->scale = static_cast<int>(v);
        } else if (is("--filter") && has_value) {
            o->filter = name_index(argv[++i], kFilterNames, 3);
            if (o->filter < 0) {
                std::snprintf(error, error_size, "--filter needs none, dots or lcd, not '%s'", argv[i]);
                return false;
            }
        } else if (is("--colors") && has_value) {
            o->colors = name_index(argv[++i], kColorNames, 3);
            if (o->colors < 0) {
                std::snprintf(error, error_size, "--colors needs original, bw or green, not '%s'", argv[i]);
                return false;
            }
        } else if ((is("--from") || is("--to")) && has_value) {
            long v = 0;
            // The lower limit of 1 keeps 0 free to mean that the option was not given.
            if (!parse_long(argv[++i], 1, kRunMaxFrames * 100L, &v)) {
                std::snprintf(error, error_size, "%s needs a frame number from 1, not '%s'", a, argv[i]);
                return false;
            }
            (is("--from") ? o->from : o->to) = v;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::snprintf(error, error_size, "unknown or incomplete option '%s'; %s", a, kExportUsage);
            return false;
        } else if (!o->replay_path) {
            o->replay_path = a;
        } else {
            std::snprintf(error, error_size, "more than one replay given; %s", kExportUsage);
            return false;
        }
    }
    // A missing --rom is no error here: cmd_export reports it after reading the replay, when it
    // can name the ROM that is needed.
    if (!o->replay_path || !o->video_path) {
        std::snprintf(error, error_size, "%s", kExportUsage);
        return false;
    }
    // Compared here only when both were given; export_replay checks a single one against the
    // replay's length.
    if (o->from > 0 && o->to > 0 && o->from > o->to) {
        std::snprintf(error, error_size, "--from %ld is after --to %ld", o->from, o->to);
        return false;
    }
    return true;
}

int export_replay(GameContext* ctx, const Replay* r, const ExportOptions* o, std::FILE* out, std::FILE* err) {
    const long frames = static_cast<long>(r->frames);
    const long from = o->from > 0 ? o->from : 1;
    const long to = o->to > 0 ? o->to : frames;
    // The last test also catches a lone --from beyond the end: with 600 frames and --from 700, to
    // is 600 and 700 > 600 is refused.
    if (frames == 0 || to > frames || from > to) {
        std::fprintf(err,
                     "corvane-cli export: the replay has %ld frames; --from and --to must lie in 1 to %ld\n",
                     frames, frames);
        return 1;
    }
    ReplayPlayer player;
    const ReplayCheck why = replay_play_begin(&player, r, ctx);
    if (why != kReplayOk) {
        std::fprintf(err, "corvane-cli export: %s: this replay cannot be played: %s\n", o->replay_path,
                     replay_check_text(why));
        return 1;
    }

    // Only the width depends on the replay; narrow and whole tables get the same height.
    const int width = table_width(r) * o->scale;
    const int height = kWholeTableHeight * o->scale;
    const VideoFormat format{width, height, kRateNum, kRateDen, kHostSampleRate};
    // Written beside the target and put in its place when whole.
    const std::string part = std::string(o->video_path) + kTempSuffix;
    // Clears away what an interrupted export may have left under the temporary name.
    discard_temp_file(o->video_path, kTempSuffix);
    char error[1400];
    VideoEncoder* v = video_open(part.c_str(), &format, error, sizeof error);
    if (!v) {
        std::fprintf(err, "corvane-cli export: %s\n", error);
        discard_temp_file(o->video_path, kTempSuffix);
        return 1;
    }

    // Carries the composer's history from one picture to the next, so one instance serves the
    // whole export and is freed after the loop.
    PresentState ps{};
    ComposeInput in{};
    in.has_game = 1;
    in.filter = static_cast<uint8_t>(o->filter);
    in.colors = static_cast<uint8_t>(o->colors);
    ComposedFrame composed{};
    // Makes sure the first picture is composed even if its serial happens to be 0, the starting
    // value of serial.
    bool have_composed = false;
    int32_t serial = 0;
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint32_t> sound(4096);

    // A plain line every tenth when standard error is no terminal (a log).
    ProgressMeter progress;
    progress_start(&progress, "export", to - from + 1, platform_is_terminal(err), progress_clock());
    progress.lines = true;
    progress.text = export_progress_text;
    bool ok = true;
    // Playback starts at frame 1 even with a late --from, since each frame's state grows out of
    // the one before.
    for (long f = 1; ok && f <= to; f++) {
        uint8_t buttons = 0;
        // Has to come before the frame step: it supplies the buttons for this frame and can fail
        // on loading a segment's state.
        if (!replay_play_next(&player, ctx, &buttons)) {
            std::snprintf(error, sizeof error,
                          "playback stopped at frame %ld: a segment's state cannot be loaded", f);
            ok = false;
            break;
        }
        game_frame_step(ctx, buttons);
        const bool wanted = f >= from;
        // The ring is emptied on unwanted frames too; otherwise sound from before --from would run
        // into the start of the video.
        for (uint32_t n;
             (n = apu_pop_frames(&ctx->machine, sound.data(), static_cast<uint32_t>(sound.size()))) > 0;) {
            if (wanted && !video_add_sound(v, sound.data(), n, error, sizeof error)) ok = false;
        }
        // With --from 3000 composing begins at frame 2992; with --from 1 the limit is negative and
        // nothing is skipped.
        if (f < from - kComposeLead) continue;
        // Composed after every new picture, as the window paints, so that the de-flicker sees the
        // same history.
        if (!have_composed || serial != picture_serial(ctx)) {
            in.picture = game_picture(ctx);
            serial = picture_serial(ctx);
            in.picture_serial = static_cast<uint32_t>(serial);
            composed = compose_frame(&ps, &in, width, height);
            have_composed = true;
            paint_frame(&composed, width, height, image.data());
        }
        // Lead-in frames stop here: they have fed the de-flicker but are not part of the video.
        if (!wanted || !ok) continue;
        // Sent for each wanted frame, also when the picture has not changed, because the video
        // runs at a constant frame rate.
        if (!video_add_picture(v, image.data(), width, error, sizeof error)) ok = false;
        progress_update(&progress, f - from + 1, progress_clock(), err);
    }
    // Finishing is tried only when all went well, while closing and freeing below happen in both
    // cases. Closing also has to precede the commit, which moves the finished file into place.
    if (ok) ok = video_finish(v, error, sizeof error);
    video_close(v);
    present_free(&ps);
    progress_finish(&progress, err);
    if (ok && !commit_temp_file(o->video_path, kTempSuffix)) {
        std::snprintf(error, sizeof error, "cannot create %s", o->video_path);
        ok = false;
    }
    if (!ok) {
        discard_temp_file(o->video_path, kTempSuffix);
        std::fprintf(err, "corvane-cli export: %s\n", error);
        return 1;
    }
    const double seconds = progress_clock() - progress.start;
    // The length follows from the frame count, not from the clock: 600 frames * 4389 / 262144 give
    // 10.05 s.
    std::fprintf(out, "%s: %ld frames, %dx%d, %.2f s of video, exported at %.1f frames/s\n", o->video_path,
                 to - from + 1, width, height, static_cast<double>(to - from + 1) * kRateDen / kRateNum,
                 seconds > 0 ? static_cast<double>(to - from + 1) / seconds : 0.0);
    return 0;
}

// Returns 2 when the command line is at fault, a missing --rom included, and 1 when a file, the
// game or the export fails.
int cmd_export(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (wants_help(argc, argv)) {
        print_help(out, &kExportHelp);
        return 0;
    }
    ExportOptions o;
    char error[512];
    if (!parse_export_options(argc, argv, &o, error, sizeof error)) {
        std::fprintf(err, "corvane-cli export: %s\n", error);
        return 2;
    }
    Replay r;
    if (!read_replay_file(o.replay_path, &r, "export", err)) return 1;
    if (!o.rom_path) {
        print_rom_needed(&r, err);
        return 2;
    }
    uint8_t* rom = nullptr;
    size_t rom_size = 0;
    if (!read_test_rom_file(o.rom_path, &rom, &rom_size, error, sizeof error)) {
        std::fprintf(err, "corvane-cli export: %s\n", error);
        return 1;
    }
    int status = 0;
    GameContext* ctx = nullptr;
    // From here on each failure only sets status, so that all paths reach the cleanup at the end.
    // The ROM is compared with the replay before a game is allocated.
    if (replay_check_rom(&r, rom, rom_size) != kReplayOk) {
        std::fprintf(err, "corvane-cli export: %s: the replay was recorded with another ROM\n", o.rom_path);
        print_rom_needed(&r, err);
        status = 1;
    } else if (!(ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext))))) {
        std::fprintf(err, "corvane-cli export: out of memory\n");
        status = 1;
    } else if (open_game_for_host(ctx, rom, rom_size, false) != 0) {
        std::fprintf(err, "corvane-cli export: %s\n", ctx->error_text);
        status = 1;
    } else {
        status = export_replay(ctx, &r, &o, out, err);
    }
    // ctx is null when the ROM did not match or memory ran out; a game that failed to open is
    // still closed. The ROM buffer goes last, after the game that was opened from it.
    if (ctx) game_close(ctx);
    std::free(ctx);
    free_test_rom_file(rom);
    return status;
}
