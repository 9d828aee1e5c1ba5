/*
 * Hides two-colour blinking by comparing each pixel with the five frames before it. Every entry
 * point first runs deflicker_ready, which provides buffers and restarts the history when the size
 * changes. deflicker_apply then computes and remembers, while deflicker_push only remembers and
 * deflicker_peek only computes. All results go to the one output buffer, so each computed picture
 * overwrites the last.
 */
#include "present/deflicker.h"

#include <cstring>

#include "present/present_alloc.h"

void deflicker_free(Deflicker* d) {
    for (uint32_t*& h : d->history) {
        present_release(h);
        h = nullptr;
    }
    present_release(d->output);
    d->output = nullptr;
    d->capacity = 0;
    d->width = 0;
    d->height = 0;
    d->frames_seen = 0;
}

// Buffers only grow. Growing drops the history and resets frames_seen, and a partial allocation is
// given back whole, so a nonzero capacity means that all buffers exist.
static bool deflicker_reserve(Deflicker* d, int64_t pixels) {
    if (d->capacity >= pixels) return true;
    deflicker_free(d);
    const size_t bytes = static_cast<size_t>(pixels) * sizeof(uint32_t);
    for (uint32_t*& h : d->history) h = static_cast<uint32_t*>(present_alloc(bytes));
    d->output = static_cast<uint32_t*>(present_alloc(bytes));
    bool complete = d->output != nullptr;
    for (uint32_t* h : d->history) complete = complete && h != nullptr;
    if (!complete) {
        deflicker_free(d);
        return false;
    }
    d->capacity = pixels;
    return true;
}

namespace {

bool deflicker_ready(Deflicker* d, const uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    const int64_t count = static_cast<int64_t>(width) * height;
    if (!deflicker_reserve(d, count)) return false;
    // Stored frames are packed at the old width, so their pixels would no longer line up with the
    // new picture.
    if (width != d->width || height != d->height) {
        d->width = width;
        d->height = height;
        d->frames_seen = 0;
    }
    return true;
}

// The shown picture for a frame `ahead` frames after history[0].
void deflicker_compute(Deflicker* d, const uint32_t* pixels, int width, int height, int stride, int ahead) {
    uint32_t* out = d->output;
    // Until five frames are held the comparison would read unset or outdated pixels, so the input
    // passes through unchanged.
    if (d->frames_seen < kDeflickerHistory) {
        for (int y = 0; y < height; y++) {
            std::memcpy(out + static_cast<int64_t>(y) * width, pixels + static_cast<int64_t>(y) * stride,
                        static_cast<size_t>(width) * sizeof(uint32_t));
        }
        return;
    }
    const uint32_t* h1 = d->history[0];
    const uint32_t* h2 = d->history[1];
    const uint32_t* h3 = d->history[2];
    const uint32_t* h4 = d->history[3];
    const uint32_t* h5 = d->history[4];
    // With frames alternating A B A B A, h1 = A. One frame later comes B, which differs from h1
    // and equals h2; two frames later comes A, which equals h1 and differs from h2. The parity
    // therefore decides which stored frames must match e.
    const bool odd = ahead % 2 != 0;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = pixels + static_cast<int64_t>(y) * stride;
        const int64_t base = static_cast<int64_t>(y) * width;
        for (int x = 0; x < width; x++) {
            const int64_t i = base + x;
            const uint32_t e = row[x];
            // Only a steady two-colour alternation over six frames counts as flicker.
            if (odd) {
                const uint32_t f = h1[i];
                const bool blink = e != f && e == h2[i] && e == h4[i] && f == h3[i] && f == h5[i];
                out[i] = blink ? deflicker_average(e, f) : e;
            } else {
                const uint32_t f = h2[i];
                const bool blink = e != f && e == h1[i] && e == h3[i] && e == h5[i] && f == h4[i];
                out[i] = blink ? deflicker_average(e, f) : e;
            }
        }
    }
}

// The input, not the output, enters the history, reusing the oldest frame's buffer.
void deflicker_remember(Deflicker* d, const uint32_t* pixels, int width, int height, int stride) {
    // Saved before the shift overwrites the last slot. Only pointers move, so one frame is copied
    // per call and nothing is allocated.
    uint32_t* oldest = d->history[kDeflickerHistory - 1];
    for (int i = kDeflickerHistory - 1; i > 0; i--) d->history[i] = d->history[i - 1];
    d->history[0] = oldest;
    for (int y = 0; y < height; y++) {
        std::memcpy(oldest + static_cast<int64_t>(y) * width, pixels + static_cast<int64_t>(y) * stride,
                    static_cast<size_t>(width) * sizeof(uint32_t));
    }
    if (d->frames_seen < kDeflickerHistory) d->frames_seen++;
}

}  // namespace

const uint32_t* deflicker_apply(Deflicker* d, const uint32_t* pixels, int width, int height, int stride) {
    if (!deflicker_ready(d, pixels, width, height, stride)) return nullptr;
    // The compute must come before the remember; otherwise history[0] would be this very frame and
    // no blink could match.
    deflicker_compute(d, pixels, width, height, stride, 1);
    deflicker_remember(d, pixels, width, height, stride);
    return d->output;
}

bool deflicker_push(Deflicker* d, const uint32_t* pixels, int width, int height, int stride) {
    if (!deflicker_ready(d, pixels, width, height, stride)) return false;
    deflicker_remember(d, pixels, width, height, stride);
    return true;
}

const uint32_t* deflicker_peek(Deflicker* d, const uint32_t* pixels, int width, int height, int stride,
                               int ahead) {
    // Leaves stored frames alone when the size is unchanged, so it can be repeated against the
    // same history.
    if (!deflicker_ready(d, pixels, width, height, stride)) return nullptr;
    deflicker_compute(d, pixels, width, height, stride, ahead);
    return d->output;
}
