// The sound unit. (Channels and mixing are filled in with the sound issue; until
// then the register image is kept so that reads and writes are defined.)
#include "machine/apu.h"

#include "machine/machine.h"

void apu_reset(Machine* m, int output_rate) {
    ApuState& a = m->s.apu;
    a = ApuState{};
    a.output_rate = output_rate == 0 ? 48000 : output_rate;
    a.power = 1;
}

void apu_catch_up(Machine*) {}

uint8_t apu_read(Machine* m, uint16_t address) { return m->s.apu.regs[(address - 0xFF10) % 48]; }

void apu_write(Machine* m, uint16_t address, uint8_t value) { m->s.apu.regs[(address - 0xFF10) % 48] = value; }

void apu_set_output_rate(Machine*, double) {}

void apu_set_highpass_cutoff(Machine*, double) {}

uint32_t apu_pop_frames(Machine*, uint32_t*, uint32_t) { return 0; }
