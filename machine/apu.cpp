// The sound unit. It runs lazily: every register access and every frame end first brings it up
// to the machine's time, jumping from one event (a channel timer, the frame sequencer, the end of
// the catch-up) to the next and integrating the mixed level in between into output frames.
#include "machine/apu.h"
#include "machine/apu_drain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/machine.h"
#include "machine/stage_clock.h"

namespace {

constexpr int32_t kIdle = std::numeric_limits<int32_t>::max();
constexpr int32_t kSequencerPeriod = 8192;
constexpr uint64_t kMaxStep = 0x100000;
constexpr double kSoundClock = 4194304.0;
constexpr uint32_t kRingMask = kSampleRingFrames - 1;
constexpr int kWave = 32;  // wave RAM offset in the register image

// Register image offsets (address - 0xFF10).
enum : int {
    kNR10 = 0x00,
    kNR11,
    kNR12,
    kNR13,
    kNR14,
    kNR21 = 0x06,
    kNR22,
    kNR23,
    kNR24,
    kNR30 = 0x0A,
    kNR31,
    kNR32,
    kNR33,
    kNR34,
    kNR41 = 0x10,
    kNR42,
    kNR43,
    kNR44,
    kNR50,
    kNR51,
    kNR52,
};

struct DacTable {
    double level[16];
};

constexpr DacTable make_dac_table() {
    DacTable t{};
    for (int i = 0; i < 16; i++) t.level[i] = i / 7.5 - 1.0;
    return t;
}

constexpr DacTable kDac = make_dac_table();

// Bit n is step n of the duty pattern.
constexpr uint8_t kDutyPatterns[4] = {0x80, 0x81, 0xE1, 0x7E};
constexpr int32_t kNoiseDivisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Bits that read as 1 whatever was written, FF10-FF2F (FF26 is built separately).
constexpr uint8_t kReadMasks[32] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00, 0xFF, 0xBF, 0x7F, 0xFF, 0x9F, 0xFF, 0xBF, 0xFF,
    0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// The fields the length counter and the trigger share across channels.
struct ChannelRefs {
    uint8_t& on;
    uint8_t& dac;
    int32_t& length;
    uint8_t& length_enable;
    int32_t full_length;
};

ChannelRefs channel_refs(ApuState& a, int channel) {
    switch (channel) {
    case 1: return {a.ch1_on, a.ch1_dac, a.ch1_length, a.ch1_length_enable, 64};
    case 2: return {a.ch2_on, a.ch2_dac, a.ch2_length, a.ch2_length_enable, 64};
    case 3: return {a.ch3_on, a.ch3_dac, a.ch3_length, a.ch3_length_enable, 256};
    default: return {a.ch4_on, a.ch4_dac, a.ch4_length, a.ch4_length_enable, 64};
    }
}

struct EnvelopeRefs {
    int32_t& volume;
    int32_t& initial;
    int32_t& up;
    int32_t& period;
    int32_t& countdown;
};

EnvelopeRefs envelope_refs(ApuState& a, int channel) {
    switch (channel) {
    case 1: return {a.ch1_volume, a.ch1_env_initial, a.ch1_env_up, a.ch1_env_period, a.ch1_env_countdown};
    case 2: return {a.ch2_volume, a.ch2_env_initial, a.ch2_env_up, a.ch2_env_period, a.ch2_env_countdown};
    default: return {a.ch4_volume, a.ch4_env_initial, a.ch4_env_up, a.ch4_env_period, a.ch4_env_countdown};
    }
}

// Frequencies, shifts and table indices are masked where they are used: a state read from a file
// may hold anything, and nothing here may index outside its table or shift by a wild amount.
int32_t square_period(int32_t frequency) { return (2048 - (frequency & 0x7FF)) * 4; }
int32_t wave_period(int32_t frequency) { return (2048 - (frequency & 0x7FF)) * 2; }

int32_t noise_period(const ApuState& a) {
    const uint32_t shift = static_cast<uint32_t>(a.ch4_shift);
    if (shift >= 14) return kIdle;
    return kNoiseDivisors[a.ch4_divisor_code & 7] << shift;
}

uint32_t lfsr_step(uint32_t lfsr, bool narrow) {
    const uint32_t x = (lfsr ^ (lfsr >> 1)) & 1;
    lfsr = (lfsr >> 1) | (x << 14);
    if (narrow) lfsr = (lfsr & ~0x40u) | (x << 6);
    return lfsr;
}

// Next sweep frequency from the shadow register; a subtraction marks negate as used.
int32_t sweep_next(ApuState& a) {
    const int32_t shadow = a.sweep_shadow & 0x7FF;
    const int32_t delta = shadow >> (a.sweep_shift & 7);
    if (a.sweep_negate) {
        a.sweep_negate_used = 1;
        return shadow - delta;
    }
    return shadow + delta;
}

void clock_lengths(ApuState& a) {
    for (int ch = 1; ch <= 4; ch++) {
        ChannelRefs c = channel_refs(a, ch);
        if (c.length_enable && c.length > 0 && --c.length == 0) c.on = 0;
    }
}

void clock_sweep(ApuState& a) {
    if (a.sweep_countdown > 1) {
        a.sweep_countdown--;
        return;
    }
    const int32_t period = a.sweep_period & 7;
    a.sweep_countdown = period ? period : 8;
    if (!a.sweep_enabled || period == 0) return;
    const int32_t next = sweep_next(a);
    if (next >= 2048) {
        a.ch1_on = 0;
    } else if (a.sweep_shift & 7) {
        a.sweep_shadow = next;
        a.ch1_frequency = next;
        if (sweep_next(a) >= 2048) a.ch1_on = 0;
    }
}

void clock_envelopes(ApuState& a) {
    for (int ch : {1, 2, 4}) {
        EnvelopeRefs e = envelope_refs(a, ch);
        if (e.period == 0) continue;
        if (e.countdown > 1) {
            e.countdown--;
            continue;
        }
        e.countdown = e.period;
        if (e.up) {
            if (e.volume < 15) e.volume++;
        } else if (e.volume > 0) {
            e.volume--;
        }
    }
}

void sequencer_step(ApuState& a) {
    switch (a.seq_step & 7) {
    case 0:
    case 4: clock_lengths(a); break;
    case 2:
    case 6:
        clock_lengths(a);
        clock_sweep(a);
        break;
    case 7: clock_envelopes(a); break;
    default: break;
    }
    a.seq_step = ((a.seq_step & 7) + 1) & 7;
}

// Mixer output for the current state, for both values of the noise channel's LFSR bit 0; index 0
// and 1 of left and right.
// A channel routed away adds 0.0, which is exact: a sum that starts at +0.0 is never -0.0. So the
// first three channels are summed once for both, in the same order as always.
void mix_both(const ApuState& a, double* left, double* right) {
    double v[3];
    int32_t in = a.ch1_on && ((kDutyPatterns[a.ch1_duty & 3] >> (a.ch1_duty_pos & 7)) & 1) ? a.ch1_volume : 0;
    v[0] = a.ch1_dac ? kDac.level[in & 15] : 0.0;
    in = a.ch2_on && ((kDutyPatterns[a.ch2_duty & 3] >> (a.ch2_duty_pos & 7)) & 1) ? a.ch2_volume : 0;
    v[1] = a.ch2_dac ? kDac.level[in & 15] : 0.0;
    const int32_t level = a.ch3_output_level & 3;
    in = a.ch3_on && level != 0 ? (a.ch3_sample & 15) >> (level - 1) : 0;
    v[2] = a.ch3_dac ? kDac.level[in] : 0.0;

    const uint8_t routing = a.regs[kNR51];
    double l = 0.0;
    double r = 0.0;
    for (int i = 0; i < 3; i++) {
        l += (routing & (0x10 << i)) ? v[i] : 0.0;
        r += (routing & (0x01 << i)) ? v[i] : 0.0;
    }
    const uint8_t volume = a.regs[kNR50];
    const double left_factor = ((volume >> 4) & 7) + 1;
    const double right_factor = (volume & 7) + 1;
    for (uint32_t bit = 0; bit < 2; bit++) {
        in = a.ch4_on && bit == 0 ? a.ch4_volume : 0;
        const double noise = a.ch4_dac ? kDac.level[in & 15] : 0.0;
        left[bit] = left_factor * (l + ((routing & 0x80) ? noise : 0.0));
        right[bit] = right_factor * (r + ((routing & 0x08) ? noise : 0.0));
    }
}

// Rounds to even (the default mode) without a library call: with 1.5 * 2^52 added, no bits of a
// fraction are left. Beyond 2^51 this is no longer a rounding, but such values clamp the same.
[[maybe_unused]] int16_t to_sample(double o) {
    constexpr double kShift = 6755399441055744.0;
    double v = (o * 1023.96875 * 0.9 + kShift) - kShift;
    v = v >= -32768.0 ? v : -32768.0;  // also catches NaN
    v = v > 32767.0 ? 32767.0 : v;
    return static_cast<int16_t>(v);
}

constexpr uint32_t kPendingRuns = 128;

// Averages of completed output frames, waiting for the high-pass filter: each entry is a run of
// frames that share one average, since a level that holds for many frames fills them alike.
struct PendingFrames {
    uint32_t count = 0;
    double average[kPendingRuns][2];
    uint32_t frames[kPendingRuns];
};

inline uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// Stores n copies of one frame into the ring as n single stores would: a ring nobody drains
// keeps the newest frames. The ring holds at most its size when this starts.
void fill_ring(ApuState& a, uint32_t& write, uint32_t& read, uint32_t frame, uint32_t n) {
    if (n > kSampleRingFrames) {
        write += n - kSampleRingFrames;  // overwritten by the later copies anyway
        n = kSampleRingFrames;
    }
    const uint32_t start = write & kRingMask;
    const uint32_t first = n < kSampleRingFrames - start ? n : kSampleRingFrames - start;
    std::fill_n(a.ring + start, first, frame);
    std::fill_n(a.ring, n - first, frame);
    write += n;
    if (write - read > kSampleRingFrames) read = write - kSampleRingFrames;
}

// One step of the high-pass for both sides: the output frame from the averages and the
// capacitors, which it then charges; steady when they stay bit for bit as they were. The two sides
// share each operation in one register where the processor has them; the arithmetic is the same.
#if defined(__SSE2__)
using Pair = __m128d;
inline Pair pair_of(double l, double r) { return _mm_set_pd(r, l); }
inline double left_of(Pair p) { return _mm_cvtsd_f64(p); }
inline double right_of(Pair p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)); }

inline uint32_t filter_step(Pair avg, Pair k, Pair& cap, bool& steady) {
    const __m128d out = _mm_sub_pd(avg, cap);
    const __m128d next = _mm_sub_pd(avg, _mm_mul_pd(k, out));
    // As to_sample: round to even by the shift, NaN and the low side clamp to -32768.
    const __m128d shift = _mm_set1_pd(6755399441055744.0);
    __m128d v = _mm_mul_pd(_mm_mul_pd(out, _mm_set1_pd(1023.96875)), _mm_set1_pd(0.9));
    v = _mm_sub_pd(_mm_add_pd(v, shift), shift);
    v = _mm_max_pd(v, _mm_set1_pd(-32768.0));  // the second operand when v is NaN
    v = _mm_min_pd(v, _mm_set1_pd(32767.0));
    const __m128i samples = _mm_cvttpd_epi32(v);
    const uint32_t frame = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packs_epi32(samples, samples)));
    const __m128i same = _mm_cmpeq_epi32(_mm_castpd_si128(next), _mm_castpd_si128(cap));
    steady = _mm_movemask_epi8(same) == 0xFFFF;
    cap = next;
    return frame;
}
#else
struct Pair {
    double l, r;
};
inline Pair pair_of(double l, double r) { return {l, r}; }
inline double left_of(Pair p) { return p.l; }
inline double right_of(Pair p) { return p.r; }

inline uint32_t filter_step(Pair avg, Pair k, Pair& cap, bool& steady) {
    const double out_l = avg.l - cap.l;
    const double out_r = avg.r - cap.r;
    const double next_l = avg.l - k.l * (avg.l - cap.l);
    const double next_r = avg.r - k.r * (avg.r - cap.r);
    const uint16_t l = static_cast<uint16_t>(to_sample(out_l));
    const uint16_t r = static_cast<uint16_t>(to_sample(out_r));
    steady = bits_of(next_l) == bits_of(cap.l) && bits_of(next_r) == bits_of(cap.r);
    cap = {next_l, next_r};
    return uint32_t{l} | (uint32_t{r} << 16);
}
#endif

// The high-pass and the ring for the pending frames, in one loop of its own: the filter's chain
// of dependent steps runs apart from the event stepping.
[[gnu::noinline]] void flush_frames(ApuState& a, PendingFrames& pending) {
    const Pair kk = pair_of(a.charge_factor, a.charge_factor);
    Pair cap = pair_of(a.capacitor_left, a.capacitor_right);
    uint32_t write = a.ring_write;
    uint32_t read = a.ring_read;
    // A step that leaves both capacitors bit for bit as they were gives the same frame and the
    // same capacitors again for the same averages. Silence holds them at a tiny subnormal value
    // for good, where each step of arithmetic costs the processor many times its usual time:
    // such steps are repeated from the last one instead of computed.
    bool steady = false;
    uint64_t steady_l = 0;
    uint64_t steady_r = 0;
    uint32_t steady_frame = 0;
    for (uint32_t i = 0; i < pending.count; i++) {
        const double avg_l = pending.average[i][0];
        const double avg_r = pending.average[i][1];
        const Pair avg = pair_of(avg_l, avg_r);
        uint32_t left = pending.frames[i];
        while (left > 0) {
            if (steady && bits_of(avg_l) == steady_l && bits_of(avg_r) == steady_r) {
                fill_ring(a, write, read, steady_frame, left);
                break;
            }
            const uint32_t frame = filter_step(avg, kk, cap, steady);
            steady_l = bits_of(avg_l);
            steady_r = bits_of(avg_r);
            steady_frame = frame;
            if (write - read >= kSampleRingFrames) read++;
            a.ring[write & kRingMask] = frame;
            write++;
            left--;
        }
    }
    a.capacitor_left = left_of(cap);
    a.capacitor_right = right_of(cap);
    a.ring_write = write;
    a.ring_read = read;
    pending.count = 0;
}

inline void add_frames(ApuState& a, PendingFrames& pending, double avg_l, double avg_r, uint32_t n) {
    pending.average[pending.count][0] = avg_l;
    pending.average[pending.count][1] = avg_r;
    pending.frames[pending.count] = n;
    if (++pending.count == kPendingRuns) flush_frames(a, pending);
}

// The partial output frame during a catch-up, out of the state so that it can stay in registers.
struct Sums {
    double clocks_per_frame;
    double accumulated;
    double left;
    double right;
};

// Integrates the levels over c clocks, emitting every output frame that completes.
[[gnu::always_inline]] inline void integrate_frames(ApuState& a, Sums& s, PendingFrames& pending, double left,
                                                    double right, double c) {
    const double p = s.clocks_per_frame;
    const double q = p - s.accumulated;
    add_frames(a, pending, (s.left + q * left) / p, (s.right + q * right) / p, 1);
    c -= q;
    // The frames the level fills alone all start from empty sums, so they share one average.
    if (0.0 + c >= p) {
        const double full = p - 0.0;
        const double avg_l = (0.0 + full * left) / p;
        const double avg_r = (0.0 + full * right) / p;
        const uint32_t n = drain_frames(c, full, p);
        add_frames(a, pending, avg_l, avg_r, n);
    }
    s.accumulated = 0.0 + c;
    s.left = 0.0 + left * c;
    s.right = 0.0 + right * c;
}

// The same, with the common case of no frame completed kept inline.
[[gnu::always_inline]] inline void integrate(ApuState& a, Sums& s, PendingFrames& pending, double left,
                                             double right, double c) {
    const double filled = s.accumulated + c;
    if (filled >= s.clocks_per_frame) {
        integrate_frames(a, s, pending, left, right, c);
        return;
    }
    s.accumulated = filled;
    s.left += left * c;
    s.right += right * c;
}

void finite_or_zero(double* v) {
    if (!std::isfinite(*v)) *v = 0.0;
}

// Puts back in range the counts the stepping relies on, which only a state read from a file can
// break: a timer below 1 would let a step pass 0, a frame shorter than a clock would never end.
void repair_counts(ApuState& a) {
    if (a.seq_countdown < 1) a.seq_countdown = 1;
    if (a.ch1_timer < 1) a.ch1_timer = 1;
    if (a.ch2_timer < 1) a.ch2_timer = 1;
    if (a.ch3_timer < 1) a.ch3_timer = 1;
    if (a.ch4_timer < 1) a.ch4_timer = 1;
    if (!(a.clocks_per_frame >= 1.0 && a.clocks_per_frame <= kSoundClock)) {
        a.clocks_per_frame = kSoundClock / 48000.0;
    }
    if (!(a.accumulated >= 0.0 && a.accumulated <= a.clocks_per_frame)) a.accumulated = 0.0;
    finite_or_zero(&a.left_sum);
    finite_or_zero(&a.right_sum);
    finite_or_zero(&a.capacitor_left);
    finite_or_zero(&a.capacitor_right);
    if (!(a.charge_factor >= 0.0 && a.charge_factor <= 1.0)) {
        a.charge_factor = std::pow(0.998943, a.clocks_per_frame);
    }
    if (a.ring_write - a.ring_read > kSampleRingFrames) a.ring_read = a.ring_write - kSampleRingFrames;
}

// A channel's contribution to both sides, routed; 0.0 when routed away.
struct Side2 {
    double l;
    double r;
};

Side2 routed(double v, uint8_t routing, int channel) {
    return {(routing & (0x10 << channel)) ? v : 0.0, (routing & (0x01 << channel)) ? v : 0.0};
}

double dac_value(bool dac, int32_t in) { return dac ? kDac.level[in & 15] : 0.0; }

// Runs the channels' timer steps that fall due before the next sequencer step, the target and the
// longest step, with exactly the integrations of the main loop. Nothing but positions, samples and
// the shift register change meanwhile, so each channel's part of the mix comes from a small table
// by its position, and the next step is the smallest of four timers, without a branch to guess.
void run_channels(ApuState& a, uint64_t target, Sums& s, PendingFrames& pending) {
    uint64_t span = target - a.sound_time;
    if (span > kMaxStep) span = kMaxStep;
    if (static_cast<uint64_t>(a.seq_countdown) < span) span = static_cast<uint64_t>(a.seq_countdown);
    const int32_t limit = static_cast<int32_t>(span);
    // A channel that is off keeps the idle value: it never falls due within a span.
    int32_t t1 = a.ch1_on ? a.ch1_timer : kIdle;
    int32_t t2 = a.ch2_on ? a.ch2_timer : kIdle;
    int32_t t3 = a.ch3_on ? a.ch3_timer : kIdle;
    int32_t t4 = a.ch4_on ? a.ch4_timer : kIdle;
    {
        int32_t first = t1 < t2 ? t1 : t2;
        first = first < t3 ? first : t3;
        first = first < t4 ? first : t4;
        if (first >= limit) return;
    }

    const uint8_t routing = a.regs[kNR51];
    const uint8_t volume = a.regs[kNR50];
    const double left_factor = ((volume >> 4) & 7) + 1;
    const double right_factor = (volume & 7) + 1;
    // The running sum of the mix starts from +0.0, folded into the first channel's table.
    Side2 x1[8];
    Side2 x2[8];
    Side2 x3[16];
    Side2 x4[2];
    const uint8_t duty1 = kDutyPatterns[a.ch1_duty & 3];
    const uint8_t duty2 = kDutyPatterns[a.ch2_duty & 3];
    for (int pos = 0; pos < 8; pos++) {
        const Side2 v =
            routed(dac_value(a.ch1_dac, a.ch1_on && ((duty1 >> pos) & 1) ? a.ch1_volume : 0), routing, 0);
        x1[pos] = {0.0 + v.l, 0.0 + v.r};
        x2[pos] =
            routed(dac_value(a.ch2_dac, a.ch2_on && ((duty2 >> pos) & 1) ? a.ch2_volume : 0), routing, 1);
    }
    // The wave RAM as the samples the positions read: high nibble first.
    uint8_t nibbles[32];
    for (int pos = 0; pos < 32; pos++) {
        const uint8_t byte = a.regs[kWave + (pos >> 1)];
        nibbles[pos] = (pos & 1) ? byte & 15 : byte >> 4;
    }
    const int32_t level = a.ch3_output_level & 3;
    for (int sample = 0; sample < 16; sample++) {
        x3[sample] =
            routed(dac_value(a.ch3_dac, a.ch3_on && level != 0 ? sample >> (level - 1) : 0), routing, 2);
    }
    for (int bit = 0; bit < 2; bit++) {
        x4[bit] = routed(dac_value(a.ch4_dac, a.ch4_on && bit == 0 ? a.ch4_volume : 0), routing, 3);
    }

    const int32_t p1 = square_period(a.ch1_frequency);
    const int32_t p2 = square_period(a.ch2_frequency);
    const int32_t p3 = wave_period(a.ch3_frequency);
    const int32_t p4 = noise_period(a);
    const bool narrow = a.ch4_width != 0;
    uint32_t pos1 = a.ch1_duty_pos & 7;
    uint32_t pos2 = a.ch2_duty_pos & 7;
    uint32_t pos3 = a.ch3_position & 31;
    uint32_t sample = a.ch3_sample & 15;
    uint32_t lfsr = a.ch4_lfsr;
    // Fields of a channel that never steps keep their stored values, whatever those are.
    bool stepped1 = false;
    bool stepped2 = false;
    bool stepped3 = false;
    int32_t done = 0;
    for (;;) {
        int32_t next = t1 < t2 ? t1 : t2;
        next = next < t3 ? next : t3;
        const int32_t rest = limit - done;
        const int32_t bound = next < rest ? next : rest;
        if (t4 < bound) {
            // Noise steps before any other event: the other parts of the mix stay as they are.
            const Side2 v1 = x1[pos1];
            const Side2 v2 = x2[pos2];
            const Side2 v3 = x3[sample];
            const double base_l = (v1.l + v2.l) + v3.l;
            const double base_r = (v1.r + v2.r) + v3.r;
            const double level_l[2] = {left_factor * (base_l + x4[0].l), left_factor * (base_l + x4[1].l)};
            const double level_r[2] = {right_factor * (base_r + x4[0].r), right_factor * (base_r + x4[1].r)};
            int32_t run = 0;
            do {
                const uint32_t bit = lfsr & 1;
                integrate(a, s, pending, level_l[bit], level_r[bit], static_cast<double>(t4));
                run += t4;
                t4 = p4;
                lfsr = lfsr_step(lfsr, narrow);
            } while (t4 < bound - run);
            done += run;
            t1 -= run;
            t2 -= run;
            t3 -= run;
            continue;
        }
        if (next >= rest) break;
        const int32_t c = next;
        const Side2 v1 = x1[pos1];
        const Side2 v2 = x2[pos2];
        const Side2 v3 = x3[sample];
        const Side2 v4 = x4[lfsr & 1];
        const double left = left_factor * (((v1.l + v2.l) + v3.l) + v4.l);
        const double right = right_factor * (((v1.r + v2.r) + v3.r) + v4.r);
        integrate(a, s, pending, left, right, static_cast<double>(c));
        done += c;
        t1 -= c;
        t2 -= c;
        t3 -= c;
        t4 -= c;
        // A timer that falls due stands at 0, so its reload is the period itself.
        const bool due1 = t1 == 0;
        const bool due2 = t2 == 0;
        const bool due3 = t3 == 0;
        const bool due4 = t4 == 0;
        t1 = due1 ? p1 : t1;
        t2 = due2 ? p2 : t2;
        t3 = due3 ? p3 : t3;
        t4 = due4 ? p4 : t4;
        stepped1 |= due1;
        stepped2 |= due2;
        stepped3 |= due3;
        pos1 = (pos1 + due1) & 7;
        pos2 = (pos2 + due2) & 7;
        pos3 = (pos3 + due3) & 31;
        sample = due3 ? nibbles[pos3] : sample;
        lfsr = due4 ? lfsr_step(lfsr, narrow) : lfsr;
    }
    a.sound_time += static_cast<uint64_t>(done);
    a.seq_countdown -= done;
    if (a.ch1_on) a.ch1_timer = t1;
    if (a.ch2_on) a.ch2_timer = t2;
    if (a.ch3_on) a.ch3_timer = t3;
    if (a.ch4_on) a.ch4_timer = t4;
    if (stepped1) a.ch1_duty_pos = static_cast<int32_t>(pos1);
    if (stepped2) a.ch2_duty_pos = static_cast<int32_t>(pos2);
    if (stepped3) {
        a.ch3_position = static_cast<int32_t>(pos3);
        a.ch3_sample = static_cast<uint8_t>(sample);
    }
    a.ch4_lfsr = static_cast<uint16_t>(lfsr);
}

void power_off(ApuState& a) {
    std::memset(a.regs, 0, kWave);
    uint8_t* base = reinterpret_cast<uint8_t*>(&a);
    const size_t first = offsetof(ApuState, ch1_on);
    std::memset(base + first, 0, offsetof(ApuState, sound_time) - first);
    a.ch1_timer = kIdle;
    a.ch2_timer = kIdle;
    a.ch3_timer = kIdle;
    a.ch4_timer = kIdle;
}

void power_on(ApuState& a) {
    a.seq_countdown = kSequencerPeriod;
    a.seq_step = 0;
    a.ch1_duty_pos = 0;
    a.ch2_duty_pos = 0;
    a.ch3_sample = 0;
}

void write_envelope(ApuState& a, int channel, uint8_t value) {
    EnvelopeRefs e = envelope_refs(a, channel);
    e.initial = value >> 4;
    e.up = (value >> 3) & 1;
    e.period = value & 7;
    ChannelRefs c = channel_refs(a, channel);
    c.dac = (value & 0xF8) != 0;
    if (!c.dac) c.on = 0;
}

void trigger(ApuState& a, int channel) {
    switch (channel) {
    case 1: {
        a.sweep_shadow = a.ch1_frequency & 0x7FF;
        a.ch1_timer = square_period(a.ch1_frequency);
        a.ch1_volume = a.ch1_env_initial;
        a.ch1_env_countdown = a.ch1_env_period;
        const int32_t period = a.sweep_period & 7;
        const int32_t shift = a.sweep_shift & 7;
        a.sweep_countdown = period ? period : 8;
        a.sweep_enabled = period != 0 || shift != 0;
        a.sweep_negate_used = 0;
        // Overflow check only: the result is not written back.
        if (shift != 0 && sweep_next(a) >= 2048) a.ch1_on = 0;
        break;
    }
    case 2:
        a.ch2_timer = square_period(a.ch2_frequency);
        a.ch2_volume = a.ch2_env_initial;
        a.ch2_env_countdown = a.ch2_env_period;
        break;
    case 3:
        a.ch3_timer = wave_period(a.ch3_frequency) + 6;
        a.ch3_position = 0;
        break;
    default:
        a.ch4_timer = noise_period(a);
        a.ch4_volume = a.ch4_env_initial;
        a.ch4_env_countdown = a.ch4_env_period;
        a.ch4_lfsr = 0x7FFF;
        break;
    }
}

// NRx4: length enable, then the trigger. The length counter is clocked on even steps, so
// enabling it while the next step is odd costs one extra clock.
void write_control(ApuState& a, int channel, uint8_t value) {
    ChannelRefs c = channel_refs(a, channel);
    const bool odd = (a.seq_step & 1) != 0;
    const bool enable = (value & 0x40) != 0;
    const bool start = (value & 0x80) != 0;
    const bool was_enabled = c.length_enable != 0;
    c.length_enable = enable;
    if (!was_enabled && enable && odd && c.length > 0) {
        c.length--;
        if (c.length == 0 && !start) {
            c.on = 0;
            return;
        }
    }
    if (!start) return;
    if (c.length == 0) c.length = enable && odd ? c.full_length - 1 : c.full_length;
    c.on = c.dac;
    trigger(a, channel);
}

void write_register(ApuState& a, int r, uint8_t value) {
    switch (r) {
    case kNR10:
        a.sweep_period = (value >> 4) & 7;
        a.sweep_negate = (value >> 3) & 1;
        a.sweep_shift = value & 7;
        if (!a.sweep_negate && a.sweep_negate_used) a.ch1_on = 0;
        break;
    case kNR11:
        a.ch1_duty = value >> 6;
        a.ch1_length = 64 - (value & 63);
        break;
    case kNR21:
        a.ch2_duty = value >> 6;
        a.ch2_length = 64 - (value & 63);
        break;
    case kNR12: write_envelope(a, 1, value); break;
    case kNR22: write_envelope(a, 2, value); break;
    case kNR42: write_envelope(a, 4, value); break;
    case kNR13: a.ch1_frequency = (a.ch1_frequency & 0x700) | value; break;
    case kNR23: a.ch2_frequency = (a.ch2_frequency & 0x700) | value; break;
    case kNR33: a.ch3_frequency = (a.ch3_frequency & 0x700) | value; break;
    case kNR14:
        a.ch1_frequency = (a.ch1_frequency & 0xFF) | ((value & 7) << 8);
        write_control(a, 1, value);
        break;
    case kNR24:
        a.ch2_frequency = (a.ch2_frequency & 0xFF) | ((value & 7) << 8);
        write_control(a, 2, value);
        break;
    case kNR34:
        a.ch3_frequency = (a.ch3_frequency & 0xFF) | ((value & 7) << 8);
        write_control(a, 3, value);
        break;
    case kNR44: write_control(a, 4, value); break;
    case kNR30:
        a.ch3_dac = value >> 7;
        if (!a.ch3_dac) a.ch3_on = 0;
        break;
    case kNR31: a.ch3_length = 256 - value; break;
    case kNR32: a.ch3_output_level = (value >> 5) & 3; break;
    case kNR41: a.ch4_length = 64 - (value & 63); break;
    case kNR43:
        a.ch4_shift = value >> 4;
        a.ch4_width = (value >> 3) & 1;
        a.ch4_divisor_code = value & 7;
        break;
    default: break;
    }
}

// The wave RAM byte the CPU reaches: while the channel plays, the one it is reading.
int wave_index(const ApuState& a, int r) { return a.ch3_on ? kWave + ((a.ch3_position & 31) >> 1) : r; }

}  // namespace

uint64_t apu_machine_time(const Machine* m) {
    const MachineSnapshot& s = m->s;
    return ((s.now - s.sound_epoch_now) >> (s.speed_shift & 1)) + s.sound_epoch_time;
}

void apu_reset(Machine* m, int output_rate) {
    ApuState& a = m->s.apu;
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    const int rate = output_rate > 0 ? output_rate : 48000;
    a.output_rate = rate;
    a.clocks_per_frame = kSoundClock / rate;
    a.charge_factor = std::pow(0.998943, kSoundClock / rate);
    a.power = 1;
    a.seq_countdown = kSequencerPeriod;
    a.regs[kNR50] = 0x77;
    a.regs[kNR51] = 0xF3;
    a.ch1_timer = kIdle;
    a.ch2_timer = kIdle;
    a.ch3_timer = kIdle;
    a.ch4_timer = kIdle;
    a.sound_time = apu_machine_time(m);
}

void apu_catch_up(Machine* m) {
    ApuState& a = m->s.apu;
    const uint64_t target = apu_machine_time(m);
    if (a.sound_time >= target) return;
    const int was = stage_switch(m, kTimedSound);
    repair_counts(a);
    Sums s{a.clocks_per_frame, a.accumulated, a.left_sum, a.right_sum};
    PendingFrames pending;
    while (a.sound_time < target) {
        if (a.power && m->options.apu_step_shortcut) {
            run_channels(a, target, s, pending);
            if (a.sound_time >= target) break;
        }
        uint64_t c = target - a.sound_time;
        if (c > kMaxStep) c = kMaxStep;
        double left = 0.0;
        double right = 0.0;
        if (a.power) {
            auto bound = [&c](int32_t t) {
                if (static_cast<uint64_t>(t) < c) c = static_cast<uint64_t>(t);
            };
            bound(a.seq_countdown);
            if (a.ch1_on) bound(a.ch1_timer);
            if (a.ch2_on) bound(a.ch2_timer);
            if (a.ch3_on) bound(a.ch3_timer);
            if (a.ch4_on) bound(a.ch4_timer);
            double l[2];
            double r[2];
            mix_both(a, l, r);
            left = l[a.ch4_lfsr & 1u];
            right = r[a.ch4_lfsr & 1u];
        }
        if (c < 1) c = 1;
        integrate(a, s, pending, left, right, static_cast<double>(c));
        a.sound_time += c;
        if (!a.power) continue;

        const int32_t step = static_cast<int32_t>(c);
        a.seq_countdown -= step;
        const bool due1 = a.ch1_on && (a.ch1_timer -= step) <= 0;
        const bool due2 = a.ch2_on && (a.ch2_timer -= step) <= 0;
        const bool due3 = a.ch3_on && (a.ch3_timer -= step) <= 0;
        const bool due4 = a.ch4_on && (a.ch4_timer -= step) <= 0;
        if (a.seq_countdown <= 0) {
            a.seq_countdown += kSequencerPeriod;
            sequencer_step(a);
        }
        if (due1) {
            a.ch1_timer += square_period(a.ch1_frequency);
            a.ch1_duty_pos = ((a.ch1_duty_pos & 7) + 1) & 7;
        }
        if (due2) {
            a.ch2_timer += square_period(a.ch2_frequency);
            a.ch2_duty_pos = ((a.ch2_duty_pos & 7) + 1) & 7;
        }
        if (due3) {
            a.ch3_timer += wave_period(a.ch3_frequency);
            a.ch3_position = ((a.ch3_position & 31) + 1) & 31;
            const uint8_t byte = a.regs[kWave + (a.ch3_position >> 1)];
            a.ch3_sample = (a.ch3_position & 1) ? byte & 15 : byte >> 4;
        }
        if (due4) {
            const int32_t period = noise_period(a);
            // An idle period leaves the timer parked at the largest value.
            a.ch4_timer = period == kIdle ? kIdle : a.ch4_timer + period;
            a.ch4_lfsr = static_cast<uint16_t>(lfsr_step(a.ch4_lfsr, a.ch4_width != 0));
        }
    }
    flush_frames(a, pending);
    a.accumulated = s.accumulated;
    a.left_sum = s.left;
    a.right_sum = s.right;
    stage_switch(m, was);
}

uint8_t apu_read(Machine* m, uint16_t address) {
    if (address < 0xFF10 || address > 0xFF3F) return 0xFF;
    apu_catch_up(m);
    const ApuState& a = m->s.apu;
    const int r = address - 0xFF10;
    if (r == kNR52) {
        return static_cast<uint8_t>(0x70 | (a.power ? 0x80 : 0) | (a.ch1_on ? 1 : 0) | (a.ch2_on ? 2 : 0) |
                                    (a.ch3_on ? 4 : 0) | (a.ch4_on ? 8 : 0));
    }
    if (r >= kWave) return a.regs[wave_index(a, r)];
    return a.regs[r] | kReadMasks[r];
}

void apu_write(Machine* m, uint16_t address, uint8_t value) {
    if (address < 0xFF10 || address > 0xFF3F) return;
    apu_catch_up(m);
    ApuState& a = m->s.apu;
    const int r = address - 0xFF10;
    if (r == kNR52) {
        const bool on = (value & 0x80) != 0;
        if (a.power && !on) power_off(a);
        if (!a.power && on) power_on(a);
        a.power = on;
        return;
    }
    if (r >= kWave) {
        a.regs[wave_index(a, r)] = value;
        return;
    }
    if (!a.power) return;
    a.regs[r] = value;
    write_register(a, r, value);
}

void apu_set_output_rate(Machine* m, double rate) {
    if (!(rate >= 8000.0 && rate <= 192000.0)) return;
    ApuState& a = m->s.apu;
    a.clocks_per_frame = kSoundClock / rate;
    if (a.accumulated > a.clocks_per_frame) a.accumulated = a.clocks_per_frame;
}

void apu_set_highpass_cutoff(Machine* m, double cutoff_hz) {
    ApuState& a = m->s.apu;
    if (!(cutoff_hz > 0.0) || a.output_rate == 0) return;
    a.charge_factor = std::exp(-2.0 * std::numbers::pi * cutoff_hz / a.output_rate);
}

uint32_t apu_pop_frames(Machine* m, uint32_t* destination, uint32_t n) {
    ApuState& a = m->s.apu;
    if (a.ring_write - a.ring_read > kSampleRingFrames) a.ring_read = a.ring_write - kSampleRingFrames;
    const uint32_t held = a.ring_write - a.ring_read;
    const uint32_t count = n < held ? n : held;
    // At most two pieces: up to the end of the ring, then from its start.
    const uint32_t start = a.ring_read & kRingMask;
    const uint32_t first = count < kSampleRingFrames - start ? count : kSampleRingFrames - start;
    if (first > 0) std::memcpy(destination, a.ring + start, first * sizeof(uint32_t));
    if (count > first) std::memcpy(destination + first, a.ring, (count - first) * sizeof(uint32_t));
    a.ring_read += count;
    return count;
}
