// The progress line of a long run or bench: frames done, the share of the whole and the rate, on
// standard error when that is a terminal, rewritten in place, and blanked when the run ends. Runs
// that end within about two seconds show nothing. Times are the caller's seconds, so that tests
// can drive it.
#pragma once

#include <cstddef>
#include <cstdio>

struct ProgressMeter {
    const char* label;  // "corvane-cli run"
    long total;         // frames the run will do
    bool on;            // the stream is a terminal
    double start;       // seconds
    double last_shown;  // when the line was last written; below start before the first
    int shown_width;    // characters of the line now on screen
};

// on: whether to show anything at all (the stream is a terminal).
void progress_start(ProgressMeter* meter, const char* label, long total, bool on, double now);

// Whether a line is due: the run has taken 2 s, or after half a second it looks like taking longer,
// and the last line is a quarter of a second old.
bool progress_due(const ProgressMeter* meter, long done, double now);

// The text of the line: "corvane-cli run: frame 1200 of 6000 (20%), 598 frames/s".
void progress_text(const ProgressMeter* meter, long done, double now, char* text, size_t size);

// Writes the line over the last one when it is due.
void progress_update(ProgressMeter* meter, long done, double now, std::FILE* stream);

// Blanks the line if one was written, leaving the cursor at the start of that line.
void progress_finish(ProgressMeter* meter, std::FILE* stream);

// Seconds of a steady clock.
double progress_clock();
