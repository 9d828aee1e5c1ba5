/*
 * Turns rewind requests given as text into a sorted, checked list, then carries them out while the
 * game runs and keeps the look-ahead in step. run_timeline_after_frame walks the list with one
 * forward index, so it relies on the order that check_rewind_requests puts it in.
 * run_timeline_start comes before the first frame, and run_timeline_end releases whatever it
 * managed to create. Picture and serial come from the look-ahead while that is on, otherwise from
 * the game itself.
 */
#include "tools/corvane-cli/run_timeline.h"

#include <algorithm>
#include <cstring>

#include "game/context.h"
#include "tools/corvane-cli/run_options.h"

namespace {

// Accepts digits alone, so signs, spaces and an empty range fail. Checking against hi after each
// digit keeps v small before the next multiplication, however long the text is; *value is written
// on success only.
bool parse_count(const char* begin, const char* end, long hi, long* value) {
    if (begin == end) return false;
    long v = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > hi) return false;
    }
    *value = v;
    return true;
}

}  // namespace

RewindConfig run_rewind_config() { return RewindConfig{}; }

bool parse_rewind_spec(const char* text, std::vector<RewindRequest>* requests, char* error,
                       size_t error_size) {
    const char* end = text + std::strlen(text);
    const char* eq = std::strchr(text, '=');
    RewindRequest r{0, 0};
    if (!eq || !parse_count(text, eq, kRunMaxFrames, &r.frame) || r.frame < 1 ||
        !parse_count(eq + 1, end, kRunMaxFrames, &r.frames) || r.frames < 1) {
        std::snprintf(error, error_size,
                      "--rewind '%s' is not FRAME=FRAMES with both whole numbers from 1 to %ld", text,
                      kRunMaxFrames);
        return false;
    }
    requests->push_back(r);
    return true;
}

bool check_rewind_requests(std::vector<RewindRequest>* requests, long last_frame, char* error,
                           size_t error_size) {
    // Stable, so several requests for the same frame keep the order they were given in and are
    // carried out in that order.
    std::stable_sort(requests->begin(), requests->end(),
                     [](const RewindRequest& x, const RewindRequest& y) { return x.frame < y.frame; });
    const long horizon = run_rewind_config().horizon;
    long taken_back = 0;  // frames undone by the requests before
    for (const RewindRequest& r : *requests) {
        if (r.frame > last_frame) {
            std::snprintf(error, error_size, "--rewind frame %ld is after the last frame %ld", r.frame,
                          last_frame);
            return false;
        }
        if (r.frames > horizon) {
            std::snprintf(error, error_size,
                          "--rewind %ld=%ld goes back further than the rewind buffer holds (%ld frames)",
                          r.frame, r.frames, horizon);
            return false;
        }
        // Earlier rewinds shorten the history. With 100=60 and then 120=70, 120 - 60 leaves 60
        // frames to go back over at frame 120, so the second request is refused.
        const long played = r.frame - taken_back;
        if (r.frames > played) {
            std::snprintf(error, error_size,
                          "--rewind %ld=%ld goes back further than the %ld frames played by then", r.frame,
                          r.frames, played);
            return false;
        }
        taken_back += r.frames;
    }
    return true;
}

bool run_timeline_start(RunTimeline* t, const RunOptions* o, GameContext* ctx, std::FILE* err) {
    if (!o->rewinds.empty()) {
        if (!rewind_create(&t->rewind, run_rewind_config())) {
            std::fprintf(err, "corvane-cli run: out of memory for the rewind buffer\n");
            return false;
        }
        // Set only after creation succeeded, as run_timeline_end destroys what the flags name. If
        // the look-ahead fails later, the rewind buffer is still released there.
        t->rewinding = true;
        rewind_start(&t->rewind, ctx, 0);
    }
    if (o->lookahead > 0) {
        if (!lookahead_create(&t->lookahead)) {
            std::fprintf(err, "corvane-cli run: out of memory for the look-ahead\n");
            return false;
        }
        t->looking = true;
        lookahead_set_frames(&t->lookahead, o->lookahead);
    }
    return true;
}

bool run_timeline_after_frame(RunTimeline* t, const RunOptions* o, GameContext* ctx, long f, uint8_t buttons,
                              std::FILE* err) {
    if (t->rewinding) {
        // Recorded before any rewind, so that frame f itself is among the frames that can be taken
        // back.
        rewind_record_after_frame(&t->rewind, ctx, buttons);
        for (; t->next_rewind < o->rewinds.size() && o->rewinds[t->next_rewind].frame == f;
             t->next_rewind++) {
            const long k = o->rewinds[t->next_rewind].frames;
            const RewindResult r = rewind_back(&t->rewind, ctx, 0, k);
            if (r != kRewindDone) {
                std::fprintf(
                    err, "corvane-cli run: --rewind %ld=%ld failed: the buffer reaches %lld frames back\n", f,
                    k, static_cast<long long>(rewind_frames_available(&t->rewind)));
                return false;
            }
            // Frames looked ahead from the state before the rewind no longer follow from the
            // game's state; the call below starts again from the restored one.
            if (t->looking) lookahead_forget(&t->lookahead);
        }
    }
    if (t->looking) lookahead_after_frame(&t->lookahead, ctx, buttons);
    return true;
}

PictureView run_timeline_picture(const RunTimeline* t, const GameContext* ctx) {
    return t->looking ? lookahead_picture(&t->lookahead, ctx) : game_picture(ctx);
}

int32_t run_timeline_serial(const RunTimeline* t, const GameContext* ctx) {
    return t->looking ? lookahead_serial(&t->lookahead, ctx) : picture_serial(ctx);
}

void run_timeline_end(RunTimeline* t) {
    if (t->rewinding) rewind_destroy(&t->rewind);
    if (t->looking) lookahead_destroy(&t->lookahead);
    t->rewinding = false;
    t->looking = false;
}
