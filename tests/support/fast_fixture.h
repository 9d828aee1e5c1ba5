// What the tests of the fast interpreter share: a program loaded the way they
// all start it, and the comparison of two machines that ran it two ways.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "tests/support/asm.h"

// Assembles the program into a ROM of `banks` banks and loads it: execution starts
// at 0x0150 with the display off (only the timer and serial set deadlines) and
// no interrupt requested. False with the reason in *error.
inline bool load_program_display_off(Machine* m, Assembler* as, const char* source, uint32_t banks,
                                     std::string* error) {
    if (!assemble(as, source, banks)) {
        *error = as->error;
        return false;
    }
    if (machine_load(m, as->rom.data(), as->rom.size(), 48000) != 0) {
        *error = "machine_load refused the program";
        return false;
    }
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
