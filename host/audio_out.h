// Sound output at 48000 Hz stereo, with a rate control that steers the sound unit's output rate so
// that the queued sound stays near a target while the emulation follows the display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

struct Machine;

constexpr uint32_t kAudioRate = 48000;
constexpr int kAudioBlocks = 12;
constexpr uint32_t kAudioBlockFrames = 512;
constexpr uint32_t kAudioBlockBytes = kAudioBlockFrames * 4;
constexpr int32_t kStagingFrames = 4096;
constexpr int32_t kAudioFadeFrames = 240;  // 5 ms

// rate_update's codes; audio_step returns them.
constexpr int kAudioNothing = 0;
constexpr int kAudioAddSilence = 1;
constexpr int kAudioDrop = 2;
constexpr int kAudioAddFrame = 3;
constexpr int kAudioTrim = 4;

// Where the frames come from and where the new output rate goes (the sound unit).
struct AudioSource {
    void* user;
    // Copies up to n stereo frames (left in the low 16 bits); returns how many.
    uint32_t (*pop)(void* user, uint32_t* destination, uint32_t n);
    void (*set_rate)(void* user, double rate);
};

// A source reading the machine's sound unit; m may be null (no game: nothing comes, nothing is set).
AudioSource audio_source_for_machine(Machine* m);

struct RateControl {
    double nominal_rate;
    double card_rate;  // estimated rate at which the card really plays
    double measured_rate;
    double meas_start_time;    // 0 none
    double meas_start_played;  // negative: the measurement has not begun
    double deviations[3];      // measured / nominal - 1, newest first
    int deviation_count;
    double last_played;
    double last_move_time;  // when the played position last changed
    double jitter;          // longest recent wait for the position to move, decaying
    double min_queued;
    double window[8];  // lowest queued amount of each of the last seconds
    int window_index;
    int window_count;
    double slot_start;
    double target;  // queued frames to aim for
    double target_min;
    double max_queue;
    double correction;     // smoothed; proportional share plus `integral`, within +-0.5 %
    double integral;       // the share that holds a steady difference between the sound made and played
    double recent_low[2];  // lowest queued amount of this and the previous half second; 1e9 none
    double recent_start;   // when this half second began
    double frame_rate_smoothed;
    double last_call;  // 0 none
    double start_time;
    double steady_time;
    double last_raise;
    double last_drop;
    bool raising;
    int frames_to_add;
    bool card_changed;
    uint32_t frames_added;
};

struct RateDecision {
    int code;
    double rate;
    double amount;
};

void rate_control_init(RateControl* rc, double t, double nominal_rate);
// One decision per emulated frame; frame_rate is the pacer's.
RateDecision rate_update(RateControl* rc, double t, double played, double queued, int frames_left,
                         double frame_rate);

struct AudioStats {
    bool enabled;        // self-test: counted from `from` on
    double from;         // self-test start + 3 s
    double waiting_min;  // starts at 1e9
    double waiting_max;
    uint32_t starving;
    uint32_t silences_added;
    uint32_t dropped;
};

struct AudioOut {
    const AudioDevice* device;  // null when opening failed
    bool open;
    uint8_t buffers[kAudioBlocks][kAudioBlockBytes];
    uint32_t staging[kStagingFrames];
    int32_t staging_count;
    uint64_t written_frames;
    uint64_t played_bytes;  // never more than 4 x written_frames
    uint32_t last_device_pos;
    // Muting and unmuting ramp over kAudioFadeFrames, so that neither clicks: the sound fades in, and
    // going silent fades the last frame heard out. fade counts from 0 (heard) to kAudioFadeFrames.
    int32_t fade;
    uint32_t held_frame;
    AudioStats stats;
    RateControl rc;
};

// Opens the device at time t; false (and every call below does nothing) when there is none. The
// device record must outlive the output.
bool audio_open(AudioOut* a, const AudioDevice* device, double t);
// Counts the self-test statistics from time `from` on.
void audio_count_statistics(AudioOut* a, double from);
// The first active turn after idle turns: the gap counts neither as a stall nor in the measurement.
void audio_restart_timing(AudioOut* a, double t);
// Before each emulated frame; frames_left counts this one. Returns a code; 3 asks for one more frame.
int audio_step(AudioOut* a, double t, int frames_left, double frame_rate, const AudioSource* source);
// After each emulated frame: takes the frame's sound and hands whole blocks to the device. Without
// sound the frames are silence at the same pace, faded from and back to the sound.
void audio_write(AudioOut* a, const AudioSource* source, bool sound);
// The self-test's sound line with its newline, cut to size - 1; returns its length. Without an open
// device it says so instead of showing the empty statistics.
size_t audio_report_line(const AudioOut* a, char* out, size_t size);
void audio_pause(AudioOut* a);
void audio_resume(AudioOut* a);
void audio_close(AudioOut* a);
