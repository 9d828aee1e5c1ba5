// Three small pictures cut out of the game's own graphics for the handheld picture, as 2-bit
// colour numbers (0 transparent).
#pragma once

#include <cstdint>

struct GameContext;

constexpr uint32_t kRomIconSourceAt = 0xA8600;  // bank 42, CPU address 0x4600
constexpr uint32_t kRomIconTiles = 18;
constexpr uint32_t kRomIconMinRom = kRomIconSourceAt + kRomIconTiles * 16;  // 0xA8720
constexpr int kRomIconCount = 3;
constexpr int kRomIconSide = 32;

struct RomIcons {
    int32_t width;  // both 0 when there is nothing to show
    int32_t height;
    // Only the top-left width by height part of each is meaningful.
    uint8_t pictures[kRomIconCount][kRomIconSide][kRomIconSide];
};

// Rebuilds icons from the 18 tiles at source, or clears them when source is null.
void build_rom_icons(RomIcons* icons, const uint8_t* source);
// The same for the program's icons, rebuilt at every open.
void build_rom_icons(const uint8_t* source);
// The program's icons.
const RomIcons* rom_icons();
