// What the tests of the fast interpreter share: a program loaded the way they
// all start it, and the comparison of two machines that ran it two ways.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "tests/support/asm.h"

// Loads an assembled program (the machine keeps pointing into as.rom): execution
// starts at 0x0150 with the display off, so that only the timer and serial set
// deadlines, and with no interrupt requested. False when the machine refuses it.
inline bool load_display_off(Machine* m, const Assembler& as) {
    if (machine_load(m, as.rom.data(), as.rom.size(), 48000) != 0) return false;
    m->s.pc = 0x150;
    m->s.if_ = 0;
    bus_write(m, 0xFF40, 0x00);
    return true;
}

// The first place where two machines differ: a snapshot byte, the picture or the
// completed-frame flag. Empty when they agree.
inline std::string machine_difference(const Machine& a, const Machine& b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a.s);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b.s);
    for (uint32_t i = 0; i < kSnapshotSize; i++) {
        if (x[i] != y[i]) {
            return "snapshot byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " +
                   std::to_string(y[i]);
        }
    }
    if (std::memcmp(a.picture, b.picture, sizeof a.picture) != 0) return "picture";
    if (a.frame_complete != b.frame_complete) return "frame_complete";
    return "";
}
