// Rewind and fast-forward in the program: the rewind buffer recorded while the game runs, the held
// keys that play it backwards or faster, and the sound while they do.
//
// Recording happens after each frame the game runs, once its sound has left the ring; a state
// replaced by a quick load, a restart or another game is recorded as a jump, so that holding rewind
// undoes it too. A rewind never touches the battery save on disk: the RAM it brings back counts as
// written.
#pragma once

#include <cstdint>

#include "host/app.h"
#include "host/audio_out.h"

// What the held keys make of the next refresh's frames.
enum TravelMode : int32_t {
    kTravelNormal = 0,
    kTravelRewind = 1,
    kTravelFast = 2,
};

// The host's bound keys and pad buttons for a held-key slot (kSlotRewind, kSlotFastForward).
bool travel_key_held(const App* app, int32_t slot);
// The mode for the coming refresh from the held keys; refused, with a status message at each new
// press, in the self-test. Rewind wins when both are held. Posts and clears the status line's
// "rewinding" and "fast-forward" texts as the mode changes.
TravelMode travel_mode(App* app, bool selftest);

// After each frame the game ran, its sound already taken: records it in the rewind buffer, made at
// the first call.
void travel_record(App* app);
// The running game's state was replaced (load, restart, another game): recorded at once.
void travel_note_replaced(App* app);
// How many frames back the buffer reaches now.
int64_t travel_frames_available(const App* app);
// Takes the game back up to `frames` frames, into the other game's entries too (that game is opened
// again); returns how many it went back. The picture shown is that of the frame reached.
int64_t travel_back(App* app, int64_t frames);

// Tells a replay being recorded or played how far the game went back since it last heard, once a
// rewind is over (a new segment each time, not one each step).
void travel_settle(App* app);

// One refresh slot of rewinding: the game one step back, and silence for one frame's time.
void travel_rewind_frame(App* app, AudioOut* audio, double frame_rate);
// One refresh slot of fast-forward: up to the factor's frames, fewer once platform_now() passes
// deadline (the first always runs); their sound squeezed into one frame's time, or silence.
void travel_fast_frames(App* app, AudioOut* audio, const AudioSource* source, double deadline);

// The pause menu's REWIND: 5 seconds back, the game still paused.
constexpr int64_t kMenuRewindFrames = 299;
