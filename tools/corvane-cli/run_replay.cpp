/*
 * Ties the run command to replays, from its option text to the recording written at the end.
 * Options are taken one at a time and checked together afterwards, because the checks compare them
 * with each other and with the frame count. For the run itself, run_replay_begin fills the
 * RunReplay that the later calls share, run_replay_frame then yields the buttons frame by frame,
 * and run_replay_finish encodes what was recorded. A set player.replay selects playback in the
 * frame step; otherwise the scripted buttons and the quick loads apply.
 */
#include "tools/corvane-cli/run_replay.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/profiles.h"
#include "game/save_state.h"
#include "platform/platform.h"
#include "tools/corvane-cli/game_runner.h"

namespace {

// Hours of play with a few hundred quick loads fit; what is decoded from it stays a few times this.
constexpr uint64_t kReplayFileMaxBytes = 64ull << 20;

// Splits at the first '=', so a path may hold more of them: "120=a=b" gives frame 120 and path
// "a=b". The path points into text rather than a copy, so text must outlive the request. Both
// outputs are written only on success.
bool split_frame_path(const char* text, long* frame, const char** path) {
    const char* eq = std::strchr(text, '=');
    if (!eq || eq == text || eq[1] == '\0') return false;
    long v = 0;
    for (const char* p = text; p < eq; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v is at most 1000000 before the next step and 10000009 after
        // it; a long string of digits cannot overflow even a 32-bit long.
        if (v > kRunMaxFrames) return false;
    }
    // Zero passes the digit loop, as in "0=x", but frames count from 1.
    if (v < 1) return false;
    *frame = v;
    *path = eq + 1;
    return true;
}

}  // namespace

bool is_replay_option(const char* name) {
    return std::strcmp(name, "--record") == 0 || std::strcmp(name, "--replay") == 0 ||
           std::strcmp(name, "--load-state") == 0;
}

// Expects a name that is_replay_option accepts, since the last branch takes every other name as
// --load-state. A repeated --record or --replay replaces the earlier path, while each --load-state
// adds a request.
bool parse_replay_option(const char* name, const char* value, RunOptions* o, char* error, size_t error_size) {
    if (std::strcmp(name, "--record") == 0) {
        o->record_path = value;
    } else if (std::strcmp(name, "--replay") == 0) {
        o->replay_path = value;
    } else {
        StateLoadRequest r{};
        if (!split_frame_path(value, &r.frame, &r.path)) {
            std::snprintf(error, error_size,
                          "--load-state '%s' is not FRAME=STATE with FRAME a whole number from 1 to %ld",
                          value, kRunMaxFrames);
            return false;
        }
        // Comparing with the last request is enough to keep the list strictly rising.
        // run_replay_frame does at most one load per frame, so a second request for frame 100
        // would never match and would hold up those behind it.
        if (!o->state_loads.empty() && r.frame <= o->state_loads.back().frame) {
            std::snprintf(error, error_size, "--load-state '%s' does not come after frame %ld", value,
                          o->state_loads.back().frame);
            return false;
        }
        o->state_loads.push_back(r);
    }
    return true;
}

bool check_replay_options(const RunOptions* o, char* error, size_t error_size) {
    // With frames at 0 the length is not known here, so the test is skipped. The list rises, so
    // its last entry stands for all of them.
    if (!o->state_loads.empty() && o->frames > 0 && o->state_loads.back().frame > o->frames) {
        std::snprintf(error, error_size, "--load-state frame %ld is after the last frame %ld",
                      o->state_loads.back().frame, o->frames);
        return false;
    }
    if (!o->replay_path) return true;
    // The replay holds the start, the settings and every frame's buttons.
    const char* clash = o->record_path            ? "--record"
                        : !o->input.empty()       ? "--input"
                        : o->state_in             ? "--state-in"
                        : !o->state_loads.empty() ? "--load-state"
                        : o->narrow               ? "--narrow"
                                                  : nullptr;
    if (clash) {
        std::snprintf(error, error_size,
                      "%s cannot be used with --replay: the replay holds the start, the "
                      "settings and the buttons",
                      clash);
        return false;
    }
    return true;
}

bool read_replay_file(const char* path, Replay* out, const char* command, std::FILE* err) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    switch (platform_read_file(path, kReplayFileMaxBytes, &data, &size)) {
    case kReadFileDone: break;
    case kReadFileEmpty: break;  // refused below as not a replay
    case kReadFileMissing: std::fprintf(err, "corvane-cli %s: cannot open %s\n", command, path); return false;
    case kReadFileNotAFile:
        std::fprintf(err, "corvane-cli %s: %s is not a regular file\n", command, path);
        return false;
    case kReadFileTooLarge:
        std::fprintf(err, "corvane-cli %s: %s is larger than a replay may be (%llu bytes)\n", command, path,
                     static_cast<unsigned long long>(kReplayFileMaxBytes));
        return false;
    default: std::fprintf(err, "corvane-cli %s: cannot read %s\n", command, path); return false;
    }
    // A null buffer is passed with length 0. The buffer is freed right after decoding, so nothing
    // in out may point into it.
    const ReplayCheck why = replay_decode(data, data ? static_cast<size_t>(size) : 0, out);
    std::free(data);
    if (why != kReplayOk) {
        std::fprintf(err, "corvane-cli %s: %s: this replay cannot be played: %s\n", command, path,
                     replay_check_text(why));
        return false;
    }
    return true;
}

namespace {

void print_rom_mismatch(const Replay* r, const char* path, const char* command, std::FILE* err) {
    char digest[41];
    // Each byte writes two digits and a terminator that the next byte overwrites; the last
    // terminator lands at index 40, hence 41 chars.
    for (int i = 0; i < 20; i++) std::snprintf(digest + 2 * i, 3, "%02x", unsigned{r->rom_sha1[i]});
    const char* edition = edition_name(r->edition);
    std::fprintf(
        err, "corvane-cli %s: %s: this replay cannot be played: recorded with another ROM (%s, SHA-1 %s)\n",
        command, path, edition ? edition : "unknown edition", digest);
}

}  // namespace

// The result may point into rr, and the player is given the address of rr->played, so rr must stay
// in place until the run is over.
const RunOptions* run_replay_begin(RunReplay* rr, GameContext* ctx, const RunOptions* o, std::FILE* err) {
    if (o->record_path) {
        // A run from a state is recorded from that state; otherwise from power-on.
        if (o->state_in) {
            if (!replay_record_from_state(&rr->recorded, ctx)) {
                std::fprintf(err, "corvane-cli run: the state to record from cannot be loaded again\n");
                return nullptr;
            }
        } else {
            replay_record_power_on(&rr->recorded, ctx);
        }
        rr->recording = true;
    }
    if (!o->replay_path) return o;
    if (!read_replay_file(o->replay_path, &rr->played, "run", err)) return nullptr;
    if (o->frames > 0 && static_cast<uint64_t>(o->frames) > rr->played.frames) {
        std::fprintf(err, "corvane-cli run: --frames %ld is more than the %llu frames of %s\n", o->frames,
                     static_cast<unsigned long long>(rr->played.frames), o->replay_path);
        return nullptr;
    }
    // The upper bound also makes the cast to long below lossless where long has 32 bits.
    if (rr->played.frames == 0 || rr->played.frames > static_cast<uint64_t>(kRunMaxFrames)) {
        std::fprintf(err, "corvane-cli run: %s holds %llu frames; run plays 1 to %ld\n", o->replay_path,
                     static_cast<unsigned long long>(rr->played.frames), kRunMaxFrames);
        return nullptr;
    }
    rr->options = *o;
    if (rr->options.frames == 0) rr->options.frames = static_cast<long>(rr->played.frames);
    // Without --frames the last frame is known only now: a shot at frame 500 of a 300-frame replay
    // is refused here.
    for (const ShotRequest& s : rr->options.shots) {
        if (s.frame > rr->options.frames) {
            std::fprintf(err, "corvane-cli run: --shot frame %ld is after the last frame %ld\n", s.frame,
                         rr->options.frames);
            return nullptr;
        }
    }
    const ReplayCheck why = replay_play_begin(&rr->player, &rr->played, ctx);
    if (why == kReplayOtherRom) {
        print_rom_mismatch(&rr->played, o->replay_path, "run", err);
        return nullptr;
    }
    if (why != kReplayOk) {
        std::fprintf(err, "corvane-cli run: %s: this replay cannot be played: %s\n", o->replay_path,
                     replay_check_text(why));
        return nullptr;
    }
    return &rr->options;
}

// Call once per frame, with f going up by one from 1: a quick load is matched by equality, so a
// skipped frame would leave its request, and all later ones, undone.
bool run_replay_frame(RunReplay* rr, GameContext* ctx, const RunOptions* o, long f, uint8_t scripted,
                      uint8_t* buttons, std::FILE* err) {
    if (rr->player.replay) {
        if (!replay_play_next(&rr->player, ctx, buttons)) {
            std::fprintf(err,
                         "corvane-cli run: %s: playback stopped at frame %ld: a segment's state cannot be "
                         "loaded\n",
                         o->replay_path, f);
            return false;
        }
        return true;
    }
    if (rr->next_load < o->state_loads.size() && o->state_loads[rr->next_load].frame == f) {
        const char* path = o->state_loads[rr->next_load++].path;
        if (!load_state_file(ctx, path, "run", err)) return false;
        // The loaded state does not follow from the buttons recorded so far, so the recording has
        // to start again from it. This comes before replay_record_frame so that frame f counts
        // after the load.
        if (rr->recording && !replay_record_from_state(&rr->recorded, ctx)) {
            std::fprintf(err, "corvane-cli run: %s cannot be loaded again for the recording\n", path);
            return false;
        }
    }
    *buttons = scripted;
    if (rr->recording) replay_record_frame(&rr->recorded, ctx, scripted);
    return true;
}

// Call after the last frame, as the whole recording is encoded in one go; without --record it does
// nothing and succeeds.
bool run_replay_finish(RunReplay* rr, const RunOptions* o, std::FILE* err) {
    if (!rr->recording) return true;
    const std::vector<uint8_t> bytes = replay_encode(&rr->recorded);
    if (!write_file_atomic(o->record_path, bytes.data(), bytes.size())) {
        std::fprintf(err, "corvane-cli run: cannot create %s\n", o->record_path);
        return false;
    }
    return true;
}
