#include "host/audio_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/pacer.h"
#include "machine/apu.h"

// Steering: the lowest queued amount of the last half second to a second (so that a late reading
// of the played position does not count) is pulled to the target, with the whole +-0.5 % at 512
// frames off: a time constant of about 2 s, where the lowest amount of 8 s took tens of seconds.
// The integral share, over about 10 s, takes up what the sound unit makes more or less than the
// card plays (a card a little off its rate, the longer frame when a game turns its display back
// on), which the proportional share alone would leave as a lasting offset.
constexpr double kNoQueue = 1e9;
constexpr double kRecentSlot = 0.5;
constexpr double kFullCorrectionFrames = 512;
constexpr double kMaxCorrection = 0.005;
constexpr double kIntegralSeconds = 10;

static uint32_t machine_pop(void* user, uint32_t* destination, uint32_t n) {
    return user ? apu_pop_frames(static_cast<Machine*>(user), destination, n) : 0;
}

static void machine_set_rate(void* user, double rate) {
    if (user) apu_set_output_rate(static_cast<Machine*>(user), rate);
}

AudioSource audio_source_for_machine(Machine* m) { return AudioSource{m, machine_pop, machine_set_rate}; }

// After sound was added or taken away the queue before it says nothing about the queue now.
static void forget_recent(RateControl* rc, double t) {
    rc->recent_low[0] = kNoQueue;
    rc->recent_low[1] = kNoQueue;
    rc->recent_start = t;
}

void rate_control_init(RateControl* rc, double t, double nominal_rate) {
    std::memset(rc, 0, sizeof *rc);
    rc->nominal_rate = nominal_rate;
    rc->card_rate = nominal_rate;
    rc->meas_start_time = t + 0.5;
    rc->meas_start_played = -1;
    rc->last_move_time = t;
    rc->min_queued = 2048;
    rc->window[0] = 2048;
    rc->window_count = 1;
    rc->slot_start = t;
    rc->target = 2048;
    rc->target_min = 2048;
    rc->max_queue = 10240;
    rc->start_time = t;
    forget_recent(rc, t);
}

static void reset_window(RateControl* rc, double t) {
    forget_recent(rc, t);
    rc->min_queued = rc->target;
    rc->window[0] = rc->target;
    rc->window_index = 0;
    rc->window_count = 1;
    rc->slot_start = t;
}

// A finished measurement of the card's rate; card_rate moves only on agreeing measurements.
static void measure_card(RateControl* rc, double t, double played) {
    rc->measured_rate = (played - rc->meas_start_played) / (t - rc->meas_start_time);
    rc->deviations[2] = rc->deviations[1];
    rc->deviations[1] = rc->deviations[0];
    rc->deviations[0] = rc->measured_rate / rc->nominal_rate - 1;
    if (rc->deviation_count < 3) rc->deviation_count++;
    double lo = rc->deviations[0];
    double hi = rc->deviations[0];
    double sum = 0;
    for (int i = 0; i < rc->deviation_count; i++) {
        lo = std::min(lo, rc->deviations[i]);
        hi = std::max(hi, rc->deviations[i]);
        sum += rc->deviations[i];
    }
    const double before = rc->card_rate;
    const bool near_nominal = std::fabs(rc->deviations[0]) < 0.015 && std::fabs(rc->deviations[1]) < 0.015;
    if (rc->deviation_count == 3) {
        if ((lo > 0.03 || hi < -0.03) && hi - lo < 0.01 && hi < 0.3 && lo > -0.3) {
            rc->card_rate = (sum / 3 + 1) * rc->nominal_rate;
        } else if (near_nominal) {
            rc->card_rate = rc->nominal_rate;
        }
    } else if (rc->deviation_count == 2 && near_nominal) {
        rc->card_rate = rc->nominal_rate;
    }
    if (std::fabs(rc->card_rate - before) > 0.02 * before) rc->card_changed = true;
}

RateDecision rate_update(RateControl* rc, double t, double played, double queued, int frames_left,
                         double frame_rate) {
    const double rate_r = frame_rate > 1 ? frame_rate : kFrameRate;

    // Call rhythm.
    const double dt = rc->last_call > 0 ? t - rc->last_call : 1;
    const bool regular = rc->last_call > 0 && dt < 0.25 && t - rc->start_time > 2;
    rc->last_call = t;
    if (dt >= 0.25) rc->last_move_time = t;
    if (dt < 0.25) rc->jitter *= 1 - dt / 30;
    const double since_move = t - rc->last_move_time;

    // Device progress.
    bool stalled = false;
    bool resumed = false;
    if (played == rc->last_played) {
        if (since_move > 0.5) {
            stalled = true;
            rc->meas_start_played = -1;
            rc->meas_start_time = t + 0.5;
        }
    } else {
        if (regular && since_move < 0.5 && since_move > rc->jitter) rc->jitter = since_move;
        resumed = since_move >= 0.5 && rc->last_played > 0;
        rc->last_played = played;
        rc->last_move_time = t;
    }

    // Card rate.
    if (rc->meas_start_time > 0 && t >= rc->meas_start_time) {
        const bool begun = rc->meas_start_played >= 0;
        const bool finished = begun && t - rc->meas_start_time >= 4;
        if (finished) measure_card(rc, t, played);
        if (!begun || finished) {
            rc->meas_start_time = t;
            rc->meas_start_played = played;
        }
    }

    // Target bounds.
    const double margin = rc->jitter * rc->card_rate * 1.25 + 256;
    const double cap = std::max(
        rc->target_min, std::min({rc->target_min * 5, rc->max_queue * 0.6, rc->max_queue * 0.9 - margin}));
    if (rc->target > cap) rc->target = cap;
    if (regular) rc->steady_time += dt;

    if (rc->raising && (queued >= 0.9 * rc->target || t - rc->last_raise > 10)) rc->raising = false;

    if (regular && !stalled && !rc->raising && queued < 0.25 * rc->target && t - rc->last_raise > 1 &&
        t - rc->last_drop > 2 && cap > rc->target) {
        // Nearly dry: aim higher, and one extra frame fills the gap sooner.
        rc->steady_time = 0;
        rc->last_raise = t;
        rc->raising = true;
        rc->frames_to_add = 1;
        rc->target = std::min(1.5 * rc->target, cap);
    } else if (rc->steady_time > 120 && rc->target > rc->target_min) {
        rc->steady_time = 60;
        rc->target = std::max(rc->target / 1.25, rc->target_min);
    }

    const double high = std::clamp(margin + rc->target, 0.75 * rc->max_queue, 0.9 * rc->max_queue);

    // The lowest queued amount of each second.
    if (t - rc->slot_start < 1) {
        rc->window[rc->window_index] = std::min(rc->window[rc->window_index], queued);
    } else {
        rc->window_index = (rc->window_index + 1) % 8;
        rc->window[rc->window_index] = queued;
        if (rc->window_count < 8) rc->window_count++;
        rc->slot_start = t;
    }

    if (t - rc->recent_start < kRecentSlot) {
        rc->recent_low[0] = std::min(rc->recent_low[0], queued);
    } else {
        rc->recent_low[1] = rc->recent_low[0];
        rc->recent_low[0] = queued;
        rc->recent_start = t;
    }

    RateDecision d{kAudioNothing, 0, 0};
    if (!stalled) {
        if (queued < 1) {
            d.amount = rc->target - (regular ? frames_left * rc->card_rate / rate_r : 0);
            if (d.amount > 0) {
                d.code = kAudioAddSilence;
            } else {
                d.amount = 0;
            }
            reset_window(rc, t);
        } else if (queued > high || (resumed && queued > 1.5 * rc->target) ||
                   (rc->card_changed && queued > 2 * rc->target)) {
            rc->last_drop = t;
            rc->card_changed = false;
            d.code = kAudioDrop;
            reset_window(rc, t);
        } else {
            rc->card_changed = false;
            double lowest = rc->window[0];
            for (int i = 1; i < rc->window_count; i++) lowest = std::min(lowest, rc->window[i]);
            rc->min_queued = lowest;
            if (regular && rc->window_count == 8 && t - rc->start_time > 20 && rc->target <= rc->target_min &&
                2 * rc->target < rc->min_queued && rc->min_queued - rc->target > std::max(margin, 2048.0) &&
                frames_left == 1) {
                // Calm for 8 s with far more queued than needed: cut the latency at once.
                const int previous = (rc->window_index + 7) % 8;
                d.code = kAudioTrim;
                d.amount = std::min(rc->window[rc->window_index], rc->window[previous]) - rc->target;
                reset_window(rc, t);
            } else if (rc->frames_to_add > 0 && frames_left == 1) {
                d.code = kAudioAddFrame;
                rc->frames_added++;
                rc->frames_to_add--;
            }
        }
    }

    // Rate: what the card plays per emulated frame, nudged by at most 0.5 % toward the target.
    const double w = (dt < 0.25 && !stalled) ? std::min(0.5 * dt, 1.0) : 0;
    const double low = std::min(rc->recent_low[0], rc->recent_low[1]);
    if (w > 0 && low < kNoQueue) {
        const double e = std::clamp((rc->target - low) / kFullCorrectionFrames, -1.0, 1.0);
        const double share = kMaxCorrection * e;
        // The integral share stops growing while the whole already pushes against the limit.
        const bool pushing =
            std::fabs(share + rc->integral) >= kMaxCorrection && share * (share + rc->integral) > 0;
        if (!pushing) {
            rc->integral =
                std::clamp(rc->integral + share * dt / kIntegralSeconds, -kMaxCorrection, kMaxCorrection);
        }
        const double want = std::clamp(share + rc->integral, -kMaxCorrection, kMaxCorrection);
        rc->correction += (want - rc->correction) * std::min(2 * dt, 1.0);
    }
    rc->frame_rate_smoothed = rc->frame_rate_smoothed == 0
                                  ? rate_r
                                  : rc->frame_rate_smoothed + (rate_r - rc->frame_rate_smoothed) * w;
    d.rate = rc->card_rate / (rc->frame_rate_smoothed * kFramePeriod) * (1 + rc->correction);
    return d;
}

bool audio_open(AudioOut* a, const AudioDevice* device, double t) {
    a->device = nullptr;
    a->open = false;
    std::memset(&a->stats, 0, sizeof a->stats);
    a->stats.waiting_min = 1e9;
    if (!device || !device->open || !device->prepare || !device->block_done || !device->write ||
        !device->position || !device->open(device->user, kAudioRate)) {
        return false;
    }
    a->device = device;
    for (int i = 0; i < kAudioBlocks; i++) device->prepare(device->user, i, a->buffers[i], kAudioBlockBytes);
    a->open = true;
    a->written_frames = 0;
    a->played_bytes = 0;
    a->last_device_pos = 0;
    a->staging_count = 0;
    rate_control_init(&a->rc, t, kAudioRate);
    return true;
}

void audio_count_statistics(AudioOut* a, double from) {
    a->stats.enabled = true;
    a->stats.from = from;
}

void audio_restart_timing(AudioOut* a, double t) {
    if (!a->open) return;
    RateControl* rc = &a->rc;
    rc->meas_start_played = -1;
    rc->meas_start_time = t + 0.5;
    rc->last_move_time = t;
    rc->slot_start = t;
    rc->start_time = t;
    rc->last_call = 0;
    rc->min_queued = rc->target;
    rc->window[0] = rc->target;
    rc->jitter = 0;
    rc->correction = 0;
    rc->window_index = 0;
    rc->window_count = 1;
    forget_recent(rc, t);
}

static bool all_blocks_done(const AudioOut* a) {
    for (int i = 0; i < kAudioBlocks; i++) {
        if (!a->device->block_done(a->device->user, i)) return false;
    }
    return true;
}

int audio_step(AudioOut* a, double t, int frames_left, double frame_rate, const AudioSource* source) {
    if (!a->open) return kAudioNothing;
    const AudioDevice* dev = a->device;

    uint32_t value = 0;
    const int unit = dev->position(dev->user, &value);
    if (unit == 1 || unit == 2) {
        const uint32_t position = unit == 2 ? value * 4u : value;
        // Unsigned difference: a wrap of the 32-bit position costs nothing.
        a->played_bytes += static_cast<uint32_t>(position - a->last_device_pos);
        a->last_device_pos = position;
        a->played_bytes = std::min(a->played_bytes, 4 * a->written_frames);
    }
    const uint64_t played = a->played_bytes / 4;
    const double queued =
        static_cast<double>(a->written_frames) - static_cast<double>(played) + a->staging_count;

    const RateDecision d =
        rate_update(&a->rc, t, static_cast<double>(played), queued, frames_left, frame_rate);

    AudioStats* st = &a->stats;
    if (st->enabled && t >= st->from) {
        st->waiting_min = std::min(st->waiting_min, queued);
        st->waiting_max = std::max(st->waiting_max, queued);
        if (all_blocks_done(a)) st->starving++;
        if (d.code == kAudioAddSilence) st->silences_added++;
        if (d.code == kAudioDrop) st->dropped++;
    }

    if (d.code == kAudioAddSilence) {
        const double room = kStagingFrames - a->staging_count;
        const double n = std::min(std::trunc(d.amount), room);
        if (n > 0) {
            const int32_t count = static_cast<int32_t>(n);
            std::memset(a->staging + a->staging_count, 0, sizeof(uint32_t) * count);
            a->staging_count += count;
        }
    } else if (d.code == kAudioDrop) {
        // The blocks already in the device still play.
        a->staging_count = 0;
    } else if (d.code == kAudioTrim) {
        const double n = std::min(std::trunc(d.amount), static_cast<double>(a->staging_count));
        if (n > 0) {
            const int32_t count = static_cast<int32_t>(n);
            std::memmove(a->staging, a->staging + count, sizeof(uint32_t) * (a->staging_count - count));
            a->staging_count -= count;
        }
    }
    if (source && source->set_rate) source->set_rate(source->user, d.rate);
    return d.code;
}

// Appends frames to staging; a backlog beyond its size loses its oldest frames.
static void stage_frames(AudioOut* a, const uint32_t* frames, int32_t n) {
    if (n > kStagingFrames) {
        frames += n - kStagingFrames;
        n = kStagingFrames;
    }
    const int32_t excess = std::min(a->staging_count + n - kStagingFrames, a->staging_count);
    if (excess > 0) {
        std::memmove(a->staging, a->staging + excess, sizeof(uint32_t) * (a->staging_count - excess));
        a->staging_count -= excess;
    }
    std::memcpy(a->staging + a->staging_count, frames, sizeof(uint32_t) * n);
    a->staging_count += n;
}

// One channel of a stereo frame scaled by (kAudioFadeFrames - fade) / kAudioFadeFrames.
static uint32_t scale_channel(uint32_t frame, int shift, int32_t fade) {
    const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(frame >> shift));
    const int32_t scaled = v * (kAudioFadeFrames - fade) / kAudioFadeFrames;
    return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(scaled))) << shift;
}

static void fade_frames(AudioOut* a, uint32_t* frames, uint32_t n, bool sound) {
    if (sound && a->fade == 0) {
        if (n) a->held_frame = frames[n - 1];
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (sound) {
            a->held_frame = frames[i];
            if (a->fade > 0) a->fade--;
        } else if (a->fade < kAudioFadeFrames) {
            a->fade++;
        }
        const uint32_t f = a->held_frame;
        frames[i] =
            a->fade >= kAudioFadeFrames ? 0 : scale_channel(f, 0, a->fade) | scale_channel(f, 16, a->fade);
    }
}

void audio_write(AudioOut* a, const AudioSource* source, bool sound) {
    uint32_t chunk[2048];
    if (source && source->pop) {
        for (;;) {
            const uint32_t n = source->pop(source->user, chunk, 2048);
            if (n == 0) break;
            if (!a->open) continue;
            // Silence at the same pace keeps the rate control's view unchanged.
            fade_frames(a, chunk, n, sound);
            stage_frames(a, chunk, static_cast<int32_t>(n));
        }
    }
    if (!a->open) return;
    const AudioDevice* dev = a->device;
    while (a->staging_count >= static_cast<int32_t>(kAudioBlockFrames)) {
        int block = -1;
        for (int i = 0; i < kAudioBlocks && block < 0; i++) {
            if (dev->block_done(dev->user, i)) block = i;
        }
        if (block < 0) return;  // never wait for the device
        uint8_t* out = a->buffers[block];
        for (uint32_t i = 0; i < kAudioBlockFrames; i++) {
            const uint32_t f = a->staging[i];
            out[4 * i + 0] = static_cast<uint8_t>(f);
            out[4 * i + 1] = static_cast<uint8_t>(f >> 8);
            out[4 * i + 2] = static_cast<uint8_t>(f >> 16);
            out[4 * i + 3] = static_cast<uint8_t>(f >> 24);
        }
        a->staging_count -= kAudioBlockFrames;
        std::memmove(a->staging, a->staging + kAudioBlockFrames, sizeof(uint32_t) * a->staging_count);
        if (dev->write(dev->user, block)) a->written_frames += kAudioBlockFrames;
    }
}

size_t audio_report_line(const AudioOut* a, char* out, size_t size) {
    const AudioStats& st = a->stats;
    const RateControl& rc = a->rc;
    // No queue seen since the statistics started: the start values are no measurement.
    const bool measured = st.waiting_min <= st.waiting_max;
    const int written =
        a->open && !measured
            ? std::snprintf(out, size, "sound: not measured (the run ended within its warm-up)\n")
        : a->open
            ? std::snprintf(out, size,
                            "sound: waiting %.0f..%.0f  starving %ld  silences added %ld  dropped %ld  "
                            "frames added %ld  target %.0f  card %.1f Hz (measured %.1f)\n",
                            st.waiting_min, st.waiting_max, static_cast<long>(st.starving),
                            static_cast<long>(st.silences_added), static_cast<long>(st.dropped),
                            static_cast<long>(rc.frames_added), rc.target, rc.card_rate, rc.measured_rate)
            : std::snprintf(out, size, "sound: no output device, nothing played\n");
    if (written < 0 || size == 0) return 0;
    return std::min(static_cast<size_t>(written), size - 1);
}

void audio_pause(AudioOut* a) {
    if (a->open && a->device->pause) a->device->pause(a->device->user);
}

void audio_resume(AudioOut* a) {
    if (a->open && a->device->restart) a->device->restart(a->device->user);
}

void audio_close(AudioOut* a) {
    if (!a->open) return;
    const AudioDevice* dev = a->device;
    if (dev->reset) dev->reset(dev->user);
    if (dev->unprepare) {
        for (int i = 0; i < kAudioBlocks; i++) dev->unprepare(dev->user, i);
    }
    if (dev->close) dev->close(dev->user);
    a->device = nullptr;
    a->open = false;
}
