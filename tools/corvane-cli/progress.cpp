/*
 * Decides when the progress of a long run is worth showing and writes it, over itself on a
 * terminal or as separate lines in a log. After progress_start the caller reports each step to
 * progress_update, which writes only if progress_due agrees, and ends with progress_finish. A
 * shown_width of 0 means that no terminal line is on screen.
 */
#include "tools/corvane-cli/progress.h"

#include <chrono>
#include <cstring>

namespace {

constexpr double kShowAfter = 2.0;  // seconds a run lasts before its progress is worth showing
constexpr double kEarliest = 0.5;   // a run that looks long shows its progress from here on
constexpr double kRefreshEvery = 0.25;

int tenth_of(const ProgressMeter* meter, long done) { return static_cast<int>(done * 10 / meter->total); }

}  // namespace

void progress_start(ProgressMeter* meter, const char* label, long total, bool on, double now) {
    *meter = ProgressMeter{label, total, on, false, nullptr, now, now - 1.0, 0, -1};
}

bool progress_due(const ProgressMeter* meter, long done, double now) {
    if (done <= 0 || meter->total <= 0) return false;
    // The shown tenth starts at -1, so the first frame, in tenth 0, already gets a line.
    if (!meter->on) return meter->lines && tenth_of(meter, done) > meter->tenths_shown;
    const double elapsed = now - meter->start;
    if (meter->shown_width == 0) {
        if (elapsed < kEarliest) return false;
        // Extrapolates from the rate so far: 100 of 1000 frames after 0.5 s suggest 5 s, so the
        // line appears; 50 of 100 after 0.6 s suggest 1.2 s, so it stays hidden.
        const double expected = elapsed * static_cast<double>(meter->total) / static_cast<double>(done);
        if (elapsed < kShowAfter && expected <= kShowAfter) return false;
    }
    return now - meter->last_shown >= kRefreshEvery;
}

void progress_text(const ProgressMeter* meter, long done, double now, char* text, size_t size) {
    const double elapsed = now - meter->start;
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const long percent = meter->total > 0 ? done * 100 / meter->total : 0;
    std::snprintf(text, size, "%s: frame %ld of %ld (%ld%%), %.0f frames/s", meter->label, done, meter->total,
                  percent, rate);
}

void progress_update(ProgressMeter* meter, long done, double now, std::FILE* stream) {
    if (!progress_due(meter, done, now)) return;
    char text[200];
    (meter->text ? meter->text : progress_text)(meter, done, now, text, sizeof text);
    if (!meter->on) {
        std::fprintf(stream, "%s\n", text);
        meter->tenths_shown = tenth_of(meter, done);
        meter->last_shown = now;
        return;
    }
    const int width = static_cast<int>(std::strlen(text));
    // Carriage return and blanks rather than terminal escapes, which not every console knows.
    std::fprintf(stream, "\r%s%*s", text, meter->shown_width > width ? meter->shown_width - width : 0, "");
    std::fflush(stream);
    // Never shrinks, because a shorter text is padded to the old width and still occupies it.
    meter->shown_width = width > meter->shown_width ? width : meter->shown_width;
    meter->last_shown = now;
}

void progress_finish(ProgressMeter* meter, std::FILE* stream) {
    if (meter->shown_width == 0) return;
    std::fprintf(stream, "\r%*s\r", meter->shown_width, "");
    std::fflush(stream);
    meter->shown_width = 0;
}

double progress_clock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
