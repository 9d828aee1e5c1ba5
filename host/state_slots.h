// The nine state slots of a game: choosing the current slot and the preview shown for two seconds
// when a slot is chosen (its number, when it was saved and the saved game's picture). The slots'
// files beside the ROM and their scratch game are the game's files' (rom_files.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "host/slot_record.h"
#include "present/slot_overlay.h"

struct App;

// Steps the current slot by step (wrapping from 9 to 1 and back), tells the pause menu and shows the
// slot's preview.
void step_slot(App* app, int32_t step);
// Fills the preview of the current slot and shows it for two seconds from the last tick.
void show_slot_preview(App* app);
// Ends the preview once now reaches its end; true when the window needs a repaint.
bool expire_slot_preview(App* app, double now);
// The frame with the preview drawn in its corner while it shows; the frame itself otherwise.
ComposedFrame slot_preview_frame(App* app, const ComposedFrame& frame);
