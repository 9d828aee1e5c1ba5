// The self-test's measurement: what each painted refresh adds to the figures, and the report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/audio_out.h"
#include "host/pacer.h"

// The seconds at the start of a self-test that count for nothing.
constexpr double kSelfTestWarmUp = 3.0;

// Timing statistics of a self-test run.
struct SelfTestStats {
    uint32_t refreshes;
    uint32_t frames;
    uint32_t out_of_pattern;
    double work_total;
    double work_longest;
    double delay_total;  // frame delay used, summed over the refreshes counted
    // The look-ahead frames' work, summed over the refreshes counted.
    double lookahead_total;
    double between_longest;
    double previous_refresh;
    double start;
};

// One painted refresh: t its time, e after painting, frames run in it, delay the frame delay used.
// False once the run has lasted its seconds.
bool selftest_add_refresh(SelfTestStats* st, const FramePacer* pacer, double delay, double seconds, double t,
                          double e, int frames);
// The look-ahead's work in the refresh selftest_add_refresh took last, when that one counted.
void selftest_add_lookahead(SelfTestStats* st, uint32_t refreshes_before, double seconds);
// The three report lines; returns their length (cut to size - 1).
size_t selftest_format_report(const SelfTestStats* st, const FramePacer* pacer, const AudioOut* audio,
                              char* out, size_t size);
// Writes the report to path as text; false when it could not be written whole.
bool write_selftest_report(const SelfTestStats* st, const FramePacer* pacer, const AudioOut* audio,
                           const char* path);
