// The progress line of a long run or bench: frames done, the share of the whole and the rate, on
// standard error when that is a terminal, rewritten in place, and blanked when the run ends. Runs
// that end within about two seconds show nothing. A meter may instead write plain lines when the
// stream is no terminal (a log): one at the first frame and one at each tenth of the way. Times are
// the caller's seconds, so that tests can drive it.
#pragma once

#include <cstddef>
#include <cstdio>

struct ProgressMeter;

// Writes the text of a line for `done` frames at `now`.
using ProgressTextFn = void (*)(const ProgressMeter* meter, long done, double now, char* text, size_t size);

struct ProgressMeter {
    const char* label;    // "corvane-cli run"
    long total;           // frames the run will do
    bool on;              // the stream is a terminal: one line, rewritten in place
    bool lines;           // when not on: plain lines each tenth instead of nothing
    ProgressTextFn text;  // the wording; progress_text when null
    double start;         // seconds
    double last_shown;    // when the line was last written; below start before the first
    int shown_width;      // characters of the line now on screen
    int tenths_shown;     // plain lines: the tenth of the last one written, -1 before the first
};

// on: whether the stream is a terminal. Without a terminal nothing is shown unless the caller then
// sets lines; text may be set likewise.
void progress_start(ProgressMeter* meter, const char* label, long total, bool on, double now);

// Whether a line is due: on a terminal, the run has taken 2 s, or after half a second it looks like
// taking longer, and the last line is a quarter of a second old; as plain lines, the run has
// reached a tenth it has not shown.
bool progress_due(const ProgressMeter* meter, long done, double now);

// The text of the line: "corvane-cli run: frame 1200 of 6000 (20%), 598 frames/s".
void progress_text(const ProgressMeter* meter, long done, double now, char* text, size_t size);

// Writes the line over the last one when it is due (or as a line of its own, in plain lines).
void progress_update(ProgressMeter* meter, long done, double now, std::FILE* stream);

// Blanks the line if one was written in place, leaving the cursor at the start of that line; plain
// lines stay.
void progress_finish(ProgressMeter* meter, std::FILE* stream);

// Seconds of a steady clock.
double progress_clock();
