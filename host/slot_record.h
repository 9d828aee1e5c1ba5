// The record of the state slots (state_slots.h): the current slot and its preview.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "present/slot_overlay.h"

constexpr int32_t kStateSlots = 9;
constexpr double kSlotPreviewSeconds = 2.0;
constexpr size_t kSlotLineBytes = 24;

struct SlotPreview {
    bool shown;
    double until;
    bool has_picture;  // pixels hold the state's picture
    char lines[kOverlayLines][kSlotLineBytes];
    uint32_t* pixels;  // kPublishedPictureBytes, stride 256, allocated on the first preview
    int32_t width;
    int32_t height;
};

struct StateSlots {
    int32_t current;  // 0 to 8: slot 1 to 9
    // The game a state is loaded into for its picture: opened from the running ROM on the first
    // preview, closed when another ROM opens.
    GameContext* scratch;
    const uint8_t* scratch_rom;
    SlotPreview preview;
    OverlayBuffer overlay;
};
