// The main loop's turn: the input, the refresh wait, the game's frames for the refresh, the sound,
// the host's timers and the paint.
#pragma once

#include "host/app.h"
#include "host/main_state.h"

// Sets App's hooks: the replay room and the rewind buffer hear of the game's changes, and time
// travel runs and draws frames with the two routines below. Once, after app_init.
void app_connect_rooms(App* app);
// The host's timers once per refresh or idle turn (the pause menu's action, status expiry, messages
// waiting, battery check); true to repaint.
bool app_tick(App* app, double now);
// The per-frame driver: buttons from the input, then the game's frame step; false when no frame ran.
bool run_game_frame(App* app);
// In handheld mode, the picture of the frame the game now shows.
void draw_handheld_frame(App* app);
// One turn of the main loop; false when the loop ends.
bool main_loop_turn(MainState* ms);

// The self-test's figures for the loop's state: one painted refresh (t its time, e after painting,
// frames run in it; the run ends after its seconds), and the report's three lines.
void selftest_gather(MainState* ms, double t, double e, int frames);
size_t selftest_report_text(const MainState* ms, char* out, size_t size);
