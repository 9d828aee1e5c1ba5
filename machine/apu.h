// The sound unit: four channels, mixed and resampled into a ring of stereo frames.
#pragma once

#include <cstdint>

struct Machine;

void apu_reset(Machine* m, int output_rate);
// The machine's time in 4194304 Hz clocks, whatever the CPU speed.
uint64_t apu_machine_time(const Machine* m);
// Runs the unit up to the machine's current sound time.
void apu_catch_up(Machine* m);
uint8_t apu_read(Machine* m, uint16_t address);
void apu_write(Machine* m, uint16_t address, uint8_t value);
void apu_set_output_rate(Machine* m, double rate);
void apu_set_highpass_cutoff(Machine* m, double cutoff_hz);
// Copies up to n frames out of the ring; returns how many.
uint32_t apu_pop_frames(Machine* m, uint32_t* destination, uint32_t n);
