// The sound unit's persisted state: stored raw inside the machine snapshot, so
// its offsets are a file format.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the byte layout of the sound unit's state, so that a raw copy of the struct can be stored
// and read back. Register bytes and sequencer counters come first, then one block for each of the
// four channels, then the clock and mixing values, and last a ring of output frames with its two
// indices. The ring length is part of the format: another value here moves ring_write and
// ring_read and fails the assertions below.
constexpr uint32_t kSampleRingFrames = 16384;

// Padding is spelled out as reserved members, so the compiler inserts none and each byte has a
// fixed place. A new field keeps the later offsets only if it is carved out of reserved bytes and
// respects its own alignment.
struct ApuState {
    uint8_t regs[48];  // FF10-FF3F; offset 32 is the wave RAM
    uint8_t power;
    uint8_t reserved0[3];
    int32_t seq_step;
    int32_t seq_countdown;

    // channel 1
    uint8_t ch1_on, ch1_dac;
    uint8_t reserved1[2];
    int32_t ch1_length;
    uint8_t ch1_length_enable;
    uint8_t reserved2[3];
    int32_t ch1_frequency, ch1_timer;
    int32_t ch1_duty, ch1_duty_pos, ch1_volume;
    int32_t ch1_env_initial, ch1_env_up, ch1_env_period, ch1_env_countdown;
    int32_t sweep_period, sweep_negate, sweep_shift, sweep_countdown, sweep_shadow;
    uint8_t sweep_enabled, sweep_negate_used;
    uint8_t reserved3[2];

    // channel 2
    uint8_t ch2_on, ch2_dac;
    uint8_t reserved4[2];
    int32_t ch2_length;
    uint8_t ch2_length_enable;
    uint8_t reserved5[3];
    int32_t ch2_frequency, ch2_timer;
    int32_t ch2_duty, ch2_duty_pos, ch2_volume;
    int32_t ch2_env_initial, ch2_env_up, ch2_env_period, ch2_env_countdown;
    // As long as channel 1's sweep block: five 4-byte integers, two flags and two reserved bytes
    // make 24. Both blocks thus span 72 bytes, so a channel 2 field lies 72 past its channel 1
    // twin, as ch2_length at 136 does past ch1_length at 64.
    uint8_t reserved6[24];

    // channel 3
    uint8_t ch3_on, ch3_dac;
    uint8_t reserved7[2];
    int32_t ch3_length;
    uint8_t ch3_length_enable;
    uint8_t reserved8[3];
    int32_t ch3_frequency, ch3_timer;
    int32_t ch3_position, ch3_output_level;
    uint8_t ch3_sample;
    uint8_t reserved9[3];

    // channel 4
    uint8_t ch4_on, ch4_dac;
    uint8_t reserved10[2];
    int32_t ch4_length;
    uint8_t ch4_length_enable;
    uint8_t reserved11[3];
    int32_t ch4_volume;
    int32_t ch4_env_initial, ch4_env_up, ch4_env_period, ch4_env_countdown;
    int32_t ch4_timer, ch4_shift, ch4_divisor_code;
    uint8_t ch4_width;
    uint8_t reserved12;
    uint16_t ch4_lfsr;
    // ch4_lfsr ends at 284; these four bytes bring the 64-bit sound_time to 288, a multiple of 8.
    uint8_t reserved13[4];

    uint64_t sound_time;
    int32_t output_rate;
    // Carries the offset from 300 to 304, where the run of doubles can start aligned.
    uint8_t reserved14[4];
    double clocks_per_frame;
    double accumulated;
    double left_sum;
    double right_sum;
    double capacitor_left;
    double capacitor_right;
    double charge_factor;
    // Takes 16384 * 4 = 65536 bytes, from offset 360 up to 65896, which is nearly the whole
    // struct.
    uint32_t ring[kSampleRingFrames];
    uint32_t ring_write;
    uint32_t ring_read;
};

// A field that is inserted, widened or moved stops the build here instead of making stored
// snapshots load into the wrong members.
static_assert(offsetof(ApuState, power) == 48);
static_assert(offsetof(ApuState, seq_step) == 52);
static_assert(offsetof(ApuState, seq_countdown) == 56);
static_assert(offsetof(ApuState, ch1_on) == 60);
static_assert(offsetof(ApuState, ch1_length) == 64);
static_assert(offsetof(ApuState, ch1_length_enable) == 68);
static_assert(offsetof(ApuState, ch1_frequency) == 72);
static_assert(offsetof(ApuState, ch1_timer) == 76);
static_assert(offsetof(ApuState, ch1_duty) == 80);
static_assert(offsetof(ApuState, ch1_volume) == 88);
static_assert(offsetof(ApuState, ch1_env_initial) == 92);
static_assert(offsetof(ApuState, ch1_env_countdown) == 104);
static_assert(offsetof(ApuState, sweep_period) == 108);
static_assert(offsetof(ApuState, sweep_shadow) == 124);
static_assert(offsetof(ApuState, sweep_enabled) == 128);
static_assert(offsetof(ApuState, sweep_negate_used) == 129);
static_assert(offsetof(ApuState, ch2_on) == 132);
static_assert(offsetof(ApuState, ch2_length) == 136);
static_assert(offsetof(ApuState, ch2_length_enable) == 140);
static_assert(offsetof(ApuState, ch2_frequency) == 144);
static_assert(offsetof(ApuState, ch2_duty) == 152);
static_assert(offsetof(ApuState, ch2_env_initial) == 164);
static_assert(offsetof(ApuState, ch2_env_countdown) == 176);
static_assert(offsetof(ApuState, ch3_on) == 204);
static_assert(offsetof(ApuState, ch3_length) == 208);
static_assert(offsetof(ApuState, ch3_length_enable) == 212);
static_assert(offsetof(ApuState, ch3_frequency) == 216);
static_assert(offsetof(ApuState, ch3_timer) == 220);
static_assert(offsetof(ApuState, ch3_position) == 224);
static_assert(offsetof(ApuState, ch3_output_level) == 228);
static_assert(offsetof(ApuState, ch3_sample) == 232);
static_assert(offsetof(ApuState, ch4_on) == 236);
static_assert(offsetof(ApuState, ch4_length) == 240);
static_assert(offsetof(ApuState, ch4_length_enable) == 244);
static_assert(offsetof(ApuState, ch4_volume) == 248);
static_assert(offsetof(ApuState, ch4_env_initial) == 252);
static_assert(offsetof(ApuState, ch4_env_countdown) == 264);
static_assert(offsetof(ApuState, ch4_timer) == 268);
static_assert(offsetof(ApuState, ch4_shift) == 272);
static_assert(offsetof(ApuState, ch4_divisor_code) == 276);
static_assert(offsetof(ApuState, ch4_width) == 280);
static_assert(offsetof(ApuState, ch4_lfsr) == 282);
static_assert(offsetof(ApuState, sound_time) == 288);
static_assert(offsetof(ApuState, output_rate) == 296);
static_assert(offsetof(ApuState, clocks_per_frame) == 304);
static_assert(offsetof(ApuState, accumulated) == 312);
static_assert(offsetof(ApuState, left_sum) == 320);
static_assert(offsetof(ApuState, right_sum) == 328);
static_assert(offsetof(ApuState, capacitor_left) == 336);
static_assert(offsetof(ApuState, capacitor_right) == 344);
static_assert(offsetof(ApuState, charge_factor) == 352);
static_assert(offsetof(ApuState, ring) == 360);
static_assert(offsetof(ApuState, ring_write) == 65896);
static_assert(offsetof(ApuState, ring_read) == 65900);
// The last index ends at 65900 + 4 = 65904, a multiple of 8, so there is no tail padding to leave
// undefined bytes in a snapshot.
static_assert(sizeof(ApuState) == 65904);
