// Synthetic ROM images for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A ROM of the given number of 16 KB banks, header type and RAM code set,
// every bank's first byte holding its bank number.
std::vector<uint8_t> make_rom(uint32_t banks, uint8_t cart_type = 0x1E, uint8_t ram_code = 3);
