/*
 * Collects the timing of painted refreshes and turns it into a text report. selftest_add_refresh
 * adds each refresh to the sums, and selftest_add_lookahead, called after it, adds the
 * look-ahead's time for the same refresh. Rates and averages are worked out only when the report
 * is formatted. Times are held in seconds, and those per refresh are printed in milliseconds.
 */
#include "host/selftest.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

bool selftest_add_refresh(SelfTestStats* st, const FramePacer* pacer, double delay, double seconds, double t,
                          double e, int frames) {
    if (t - st->start > kSelfTestWarmUp) {
        st->refreshes++;
        st->frames += static_cast<uint32_t>(frames);
        st->work_total += e - t;
        st->work_longest = std::max(st->work_longest, e - t);
        st->delay_total += delay;
        // A previous time of 0 means that there was no refresh yet to measure from.
        if (st->previous_refresh > 0)
            st->between_longest = std::max(st->between_longest, t - st->previous_refresh);
        const uint32_t n = pacer->pattern_frames;
        const uint32_t m = pacer->pattern_refreshes;
        if (m > 0) {
            // The pattern's frames per refresh, rounded up and down. For 3 frames in 2 refreshes
            // high is 2 and low is 1, so a refresh with 0 or 3 frames is out of pattern.
            const int64_t high = (n + m - 1) / m;
            const int64_t low = n / m;
            if (frames > high || frames < low) st->out_of_pattern++;
        }
    }
    // Kept during the warm-up too, so the first counted refresh already has one before it.
    st->previous_refresh = t;
    return !(e - st->start > seconds);
}

void selftest_add_lookahead(SelfTestStats* st, uint32_t refreshes_before, double seconds) {
    // refreshes_before is the count from before selftest_add_refresh; if it has not moved, that
    // refresh fell in the warm-up and its look-ahead is left out as well.
    if (st->refreshes != refreshes_before) st->lookahead_total += seconds;
}

size_t selftest_format_report(const SelfTestStats* stats, const FramePacer* pacer, const AudioOut* audio,
                              char* out, size_t size) {
    const SelfTestStats& st = *stats;
    char sound[256];
    audio_report_line(audio, sound, sizeof sound);
    if (st.refreshes == 0) {
        // Nothing is counted in the warm-up: a run that ended within it has no figures, only the
        // values they start from, which must never read as measured.
        const bool device = audio->open;
        const int written = std::snprintf(
            out, size,
            "too short to measure: the first %.0f s of a self-test are a warm-up that is not counted\n"
            "no refreshes counted: run the self-test for more than %.0f s\n%s",
            kSelfTestWarmUp, kSelfTestWarmUp,
            device ? "sound: not measured (the run ended within its warm-up)\n" : sound);
        if (written < 0 || size == 0) return 0;
        // snprintf returns the length it wanted: a text of 300 characters in 100 bytes gives 99
        // here.
        return std::min(static_cast<size_t>(written), size - 1);
    }
    // The span ends at the last refresh: with start 10 and the last refresh at 23 it is 10
    // seconds, so 600 refreshes make 60 Hz.
    const double d = (st.previous_refresh - st.start) - kSelfTestWarmUp;
    // A run that ended within its warm-up has no span to divide by.
    const double per = d > 0 ? 1.0 / d : 0.0;
    const double refreshes = st.refreshes;
    const int written = std::snprintf(
        out, size,
        "refreshes %ld (%.2f Hz)  frames %ld (%.3f a second)  ratio %d/%d  out of pattern %ld\n"
        "longest between refreshes %.2f ms  work per refresh %.2f ms (longest %.2f)  frame delay %.2f ms  "
        "look-ahead %.2f ms\n%s",
        static_cast<long>(st.refreshes), refreshes * per, static_cast<long>(st.frames), st.frames * per,
        static_cast<int>(pacer->pattern_frames), static_cast<int>(pacer->pattern_refreshes),
        static_cast<long>(st.out_of_pattern), st.between_longest * 1000,
        st.work_total / (st.refreshes ? refreshes : 1.0) * 1000, st.work_longest * 1000,
        st.delay_total / (st.refreshes ? refreshes : 1.0) * 1000,
        st.lookahead_total / (st.refreshes ? refreshes : 1.0) * 1000, sound);
    if (written < 0 || size == 0) return 0;
    return std::min(static_cast<size_t>(written), size - 1);
}

bool write_selftest_report(const SelfTestStats* st, const FramePacer* pacer, const AudioOut* audio,
                           const char* path) {
    char text[1024];
    const size_t n = selftest_format_report(st, pacer, audio, text, sizeof text);
    // Lines end as the system's text files do; named by the user, a FIFO or a device is written as it
    // is, without waiting for a reader.
    const char* line_end = platform_line_end();
    // The text has at most 1023 characters, and with a two-character line end each becomes at most
    // two, 2046 in all.
    char lines[2048];
    size_t used = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\n') {
            for (const char* e = line_end; *e; e++) lines[used++] = *e;
        } else {
            lines[used++] = text[i];
        }
    }
    return write_output_file(path, lines, used) == kFileFine;
}
