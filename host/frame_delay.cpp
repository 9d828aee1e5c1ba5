#include "host/frame_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A gap this long (a stall, idle turns) breaks the run: the work before it says nothing of now.
constexpr double kDelayGap = 0.25;

}  // namespace

void frame_delay_init(FrameDelay* d) {
    std::memset(d, 0, sizeof *d);
    d->margin = kDelayMargin;
}

double frame_delay_choose(FrameDelay* d, double t, double period) {
    if (d->count > 0) {
        const double last = d->work_at[(d->next + kDelayHistory - 1) % kDelayHistory];
        if (t - last > kDelayGap || t < last) {
            d->count = 0;
            d->next = 0;
            d->since = 0;
        }
    }
    if (d->since <= 0) d->since = t;
    d->refresh = t;
    d->period = period;
    d->delay = 0;
    if (period > 0 && t - d->since >= kDelayWindow) {
        double longest = 0;
        for (uint32_t i = 0; i < d->count; i++) {
            if (d->work_at[i] > t - kDelayWindow) longest = std::max(longest, d->work[i]);
        }
        const double delay = period - longest - d->margin;
        if (delay >= kDelayMinimum) d->delay = delay;
    }
    d->point = t + d->delay;
    return d->delay;
}

double frame_delay_wait(FrameDelay* d, const RefreshServices* s, double t, double period) {
    frame_delay_choose(d, t, period);
    if (d->delay <= 0) return d->point;
    // Whole milliseconds, rounded down: waking a little early costs nothing, late costs the margin.
    const double remaining = d->point - s->now(s->user);
    if (remaining >= 0.001 && s->sleep_ms) s->sleep_ms(s->user, static_cast<uint32_t>(remaining * 1000));
    return d->point;
}

void frame_delay_done(FrameDelay* d, double end) {
    d->work[d->next] = std::max(0.0, end - d->point);
    d->work_at[d->next] = d->refresh;
    d->next = (d->next + 1) % kDelayHistory;
    d->count = std::min<uint32_t>(d->count + 1, kDelayHistory);
    if (d->delay > 0 && end > d->refresh + d->period) {
        // The picture missed the next refresh: keep more free from now on.
        d->late++;
        d->margin = std::min(d->margin + kDelayMarginStep, std::max(kDelayMargin, d->period / 3));
    }
}
