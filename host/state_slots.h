// The nine state slots of a game: their files beside the ROM, the current slot and the preview shown
// for two seconds when a slot is chosen (its number, when it was saved and the saved game's picture).
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "present/slot_overlay.h"

struct App;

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

// The file of a slot (1 to 9) for the quick-save path: slot 1 is that path itself, slot N the same
// name with ".N" before its extension. Empty when the name does not fit out, or the path is empty.
void slot_state_path(const char* state_path, int32_t slot, char* out, size_t size);
// The slot F5 and F9 save and load, 1 to 9.
int32_t current_slot(const App* app);
// Steps the current slot by step (wrapping from 9 to 1 and back), tells the pause menu and shows the
// slot's preview.
void step_slot(App* app, int32_t step);
// Fills the preview of the current slot and shows it for two seconds from the last tick.
void show_slot_preview(App* app);
// Ends the preview once now reaches its end; true when the window needs a repaint.
bool expire_slot_preview(App* app, double now);
// The frame with the preview drawn in its corner while it shows; the frame itself otherwise.
ComposedFrame slot_preview_frame(App* app, const ComposedFrame& frame);
// Stale temporary files of every slot go, as for the quick-save file.
void remove_stale_slot_temps(const App* app);
// The scratch game goes (another ROM opens or the program ends).
void drop_slot_scratch(App* app);
// And with it the preview's buffers (the program ends).
void release_slots(App* app);
