// A game with a game's own delay, on the test rig: it reads the action buttons once a frame, after
// its VBlank, and shows blue, or green from two frames after the frame that read A until two frames
// after the one that read it let go.
#pragma once

extern const char* const kDelayedMain;
