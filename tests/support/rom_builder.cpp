#include "tests/support/rom_builder.h"

std::vector<uint8_t> make_rom(uint32_t banks, uint8_t cart_type, uint8_t ram_code) {
    std::vector<uint8_t> rom(std::size_t{banks} * 16384, 0);
    for (uint32_t b = 0; b < banks; b++) rom[std::size_t{b} * 16384] = static_cast<uint8_t>(b);
    rom[0x147] = cart_type;
    rom[0x149] = ram_code;
    return rom;
}
