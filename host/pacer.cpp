/*
 * Turns the times of display refreshes into counts of emulated frames, and supplies those times.
 * frames_for_refresh takes the interval since the last refresh, has track_refresh fit it to the
 * measured period, then runs either a fixed pattern of n frames per m refreshes (locked) or plain
 * elapsed time, carrying the remainder to the next call. wait_for_refresh is the source of the
 * times: it tries the compositor, then the adapter's vertical blank, then a timer. Times must be
 * given in order, with pacer_resume after a pause.
 */
#include "host/pacer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void pacer_init(FramePacer* p) {
    std::memset(p, 0, sizeof *p);
    p->frame_rate = kFrameRate;
}

double track_refresh(FramePacer* p, double t, double dt) {
    if (p->period <= 0) {
        // The first measurement: eight intervals averaged, frames meanwhile by time.
        if (p->measure_count == 0) {
            p->measure_count = 1;
            p->measure_start = t - dt;
        } else if (++p->measure_count == 8) {
            p->period = (t - p->measure_start) / p->measure_count;
            p->anchor_time = t;
            p->anchor_count = 0;
            p->anchor_min = 0;
            p->odd_count = 0;
            p->multiple_repeats = 0;
            p->measure_count = 0;
        }
        return 1;
    }

    const double q = dt / p->period;
    const double kd = std::floor(q + 0.5);
    // An interval within a quarter period of a whole number counts as regular: at a period of
    // 16.67 ms, 33 ms gives q = 1.98 and k = 2.
    if (kd >= 1 && kd <= 32 && std::fabs(q - kd) <= 0.25) {
        const uint32_t k = static_cast<uint32_t>(kd);
        p->jitter *= 0.98;
        p->odd_count = 0;
        if (k >= 2 && k == p->multiple_last) {
            // Every refresh arriving k periods apart: the display runs slower than first measured.
            if (++p->multiple_repeats == 16) {
                p->period *= k;
                p->anchor_count = 0;
                p->anchor_min = 0;
                p->anchor_time = t;
                p->multiple_repeats = 0;
                return 1;
            }
        } else {
            p->multiple_last = k;
            p->multiple_repeats = k >= 2 ? 1 : 0;
        }
        p->anchor_count += k;
        if (p->anchor_count >= 4 && p->anchor_count >= p->anchor_min) {
            p->period = (t - p->anchor_time) / p->anchor_count;
        }
        // At 2400 periods half of the span is forgotten, by placing the anchor 1200 average
        // periods back. Newer intervals keep their weight, so the period can follow slow drift.
        if (p->anchor_count >= 2400) {
            p->anchor_count = 1200;
            p->anchor_time = t - p->period * 1200;
        }
        return kd;
    }

    // Irregular intervals within 10% of each other may be a new refresh rate: with a period of
    // 6.94 ms, intervals of 10 ms give q = 1.44, and the eighth makes 10 ms the period.
    if (p->odd_count > 0 && std::fabs(dt - p->odd_interval) < 0.1 * p->odd_interval) {
        p->jitter *= 0.98;
        p->anchor_time = t;
        p->odd_count++;
        p->multiple_repeats = 0;
        p->odd_interval += (dt - p->odd_interval) * 0.25;
        if (p->odd_count == 8) {
            // Eight alike in a row: the display's rate has changed.
            p->period = p->odd_interval;
            p->anchor_count = 0;
            p->anchor_min = 0;
            p->odd_count = 0;
            return 1;
        }
        p->anchor_count = 0;
        p->anchor_min = 30;
        return std::min(q, 4.0);
    }

    p->odd_interval = dt;
    p->odd_count = 1;
    p->multiple_repeats = 0;
    p->jitter += (1 - p->jitter) * 0.02;
    if (std::fabs(q - 0.5) < 0.06) {
        // One refresh reported twice.
        p->anchor_time = t;
        p->anchor_count = 0;
        p->anchor_min = 30;
        return 0.5;
    }
    // A wake-up between two refreshes still adds up: intervals of 0.3 and 0.7 periods return 0 and
    // 1, one period together.
    if (kd > 0) p->anchor_count += static_cast<uint32_t>(std::min(kd, 4294967295.0));
    return kd < 1 ? 0 : std::min(kd, 4.0);
}

int frames_for_refresh(FramePacer* p, double t, int cap) {
    const double prev = p->last_time;
    p->last_time = t;
    if (prev <= 0) {
        p->anchor_time = t;
        p->anchor_count = 0;
        return 1;
    }
    const double dt = t - prev;
    if (dt <= 0) return 0;
    if (dt > 0.25) {
        // A stall: restart the long-term measurement, run one frame, owe nothing.
        p->pattern_acc = 0;
        p->time_acc = 0;
        p->anchor_count = 0;
        p->anchor_time = t;
        p->anchor_min = p->period > 0 ? 30 : 0;
        return 1;
    }
    const double r = track_refresh(p, t, dt);

    uint32_t n = 0;
    uint32_t m = 0;
    if (p->period > 0) {
        const double ratio = p->period / kFramePeriod;
        // The smallest m whose n / m lies within 1.5% of the ratio wins. A 75 Hz display gives a
        // ratio of 0.796, so n = 4 and m = 5; 144 Hz gives 0.415, so 5 and 12. Without a match
        // both stay 0 and frames go by time.
        for (uint32_t mm = 1; mm <= 12; mm++) {
            const double nn = std::floor(mm * ratio + 0.5);
            if (nn >= 1 && nn <= 4.0 * mm && std::fabs(nn / mm - ratio) < 0.015 * ratio) {
                n = static_cast<uint32_t>(nn);
                m = mm;
                break;
            }
        }
    }
    if (n != p->pattern_frames || m != p->pattern_refreshes) {
        const uint32_t old_m = p->pattern_refreshes;
        p->pattern_acc = (old_m > 0 && m > 0) ? p->pattern_acc * m / old_m : 0;
        p->pattern_frames = n;
        p->pattern_refreshes = m;
    }

    // Locking needs jitter below 0.05 and 60 periods on the anchor. A held lock with a pattern
    // lasts until jitter reaches 0.15, so the mode does not flip near one limit.
    const bool locked =
        m > 0 && (p->locked ? p->jitter < 0.15 : p->jitter < 0.05) && (p->locked || p->anchor_count >= 60);
    if (locked != p->locked) {
        p->locked = locked;
        p->pattern_acc = 0;
        p->time_acc = 0;
    }

    double frames;
    if (p->locked) {
        // With n = 4, m = 5 and an empty remainder, c runs 4, 8, 7, 6, 5 and gives 0, 1, 1, 1, 1
        // frames. The 1e-9 saves a whole frame that rounding left just short.
        const double c = n * r + p->pattern_acc;
        frames = std::floor(c / m + 1e-9);
        p->pattern_acc = c - m * frames;
        p->frame_rate = n / (m * p->period);
    } else {
        frames = std::floor((dt + p->time_acc) / kFramePeriod);
        p->time_acc = dt + p->time_acc - frames * kFramePeriod;
        p->frame_rate = kFrameRate;
    }
    if (frames > cap) {
        p->frames_dropped += static_cast<uint32_t>(frames - cap);
        p->pattern_acc = 0;
        p->time_acc = 0;
        frames = cap;
    }
    return frames > 0 ? static_cast<int>(frames) : 0;
}

// A last_time of 0 makes the next refresh count as the first one. Period, jitter and the lock
// stay, so a locked pacer then continues by its pattern.
void pacer_resume(FramePacer* p) {
    p->last_time = 0;
    p->anchor_count = 0;
    p->pattern_acc = 0;
    p->time_acc = 0;
    p->odd_count = 0;
    p->multiple_repeats = 0;
    p->anchor_min = p->period > 0 ? 30 : 0;
}

// The compositor's flush; false when this way gives no time.
static bool wait_dwm(RefreshWaitState* w, const RefreshServices* s, double* time) {
    if (!s->dwm_flush) return false;
    if (w->short_flushes >= 8 && s->now(s->user) < w->dwm_off_until) return false;
    if (s->composition_enabled) {
        bool enabled = false;
        if (!s->composition_enabled(s->user, &enabled) || !enabled) return false;
    }
    if (!s->dwm_flush(s->user)) return false;
    const double t = s->now(s->user);
    if (t - w->last_flush < 0.002) {
        // A flush that returns at once does not wait for anything.
        if (++w->short_flushes < 8) {
            w->last_flush = t;
            *time = t;
            return true;
        }
        // After eight short flushes this way is skipped for five seconds. The first flush after
        // that is compared with a time more than five seconds old, so it clears the count.
        w->dwm_off_until = t + 5;
        return false;
    }
    w->short_flushes = 0;
    w->last_flush = t;
    *time = t;
    return true;
}

// The adapter's vertical blank; false when this way gives no time.
static bool wait_adapter(RefreshWaitState* w, const RefreshServices* s, double* time) {
    if (!s->open_adapter || !s->wait_vblank || !s->close_adapter || !s->window_monitor) return false;
    const double t1 = s->now(s->user);
    const uintptr_t monitor = s->window_monitor(s->user);
    if (w->adapter_open && w->adapter_monitor != monitor) {
        s->close_adapter(s->user, w->wait.adapter);
        w->adapter_open = false;
    }
    if (!w->adapter_open) {
        uint32_t adapter = 0;
        uint32_t source = 0;
        if (!s->open_adapter(s->user, monitor, &adapter, &source)) return false;
        w->adapter_open = true;
        w->adapter_monitor = monitor;
        w->wait = VblankWait{adapter, 0, source};
    }
    if (!s->wait_vblank(s->user, w->wait.adapter, w->wait.device, w->wait.source_id)) return false;
    *time = s->now(s->user);
    return *time - t1 > 0.0002;
}

// Ticks at the emulated rate: sleep until 1.5 ms before the deadline, then spin.
static double wait_timer(RefreshWaitState* w, const RefreshServices* s) {
    const double t2 = s->now(s->user);
    // A deadline over 0.1 s from now, as on first use, starts again from now. Otherwise it
    // advances from the previous deadline, not from the clock, so small delays do not build up.
    if (w->deadline < t2 - 0.1 || w->deadline > t2 + 0.1) w->deadline = t2;
    w->deadline += kFramePeriod;
    const double remaining = w->deadline - t2;
    if (remaining > 0.002 && s->sleep_ms) {
        s->sleep_ms(s->user, static_cast<uint32_t>((remaining - 0.0015) * 1000));
    }
    while (s->now(s->user) < w->deadline) {}
    return w->deadline;
}

double wait_for_refresh(RefreshWaitState* w, const RefreshServices* s) {
    double t = 0;
    w->by_timer = false;
    if (wait_dwm(w, s, &t)) return t;
    if (wait_adapter(w, s, &t)) return t;
    w->by_timer = true;
    return wait_timer(w, s);
}

void refresh_wait_close(RefreshWaitState* w, const RefreshServices* s) {
    if (w->adapter_open && s->close_adapter) s->close_adapter(s->user, w->wait.adapter);
    w->adapter_open = false;
}
