// Look-ahead frames: after each real frame the game is run a few frames further with the buttons
// now held, that picture is kept to be shown, and the game goes back to where it was. A press then
// shows on screen as many frames sooner.
//
// Going back restores everything of the running game that a frame step can change, not only what a
// save state holds: the Machine (its sound ring, cartridge RAM and rumble bit among it), the
// adaptation's own bookkeeping (run-ahead, replays, picture hold, status) and the stage set-up copy
// of the whole-table sandbox. So sound, battery saves, rumble, status and everything that follows
// frame by frame come from the real frames alone, exactly as without look-ahead. The frames of the
// future publish into a picture buffer of their own, which the real picture hold never sees.
//
// Memory is taken at lookahead_create only.
#pragma once

#include <cstdint>

#include "game/context.h"
#include "machine/ppu.h"

constexpr int32_t kLookaheadMaxFrames = 3;

struct Lookahead {
    int32_t frames;  // 0 to kLookaheadMaxFrames
    uint8_t* saved;  // the context's bytes apart from the Ppu's picture
    uint32_t* saved_picture;
    uint8_t* saved_setup;  // the part of the stage set-up copy the frame step writes
    uint32_t* published;   // where the frames of the future publish
    uint32_t* shown;       // the Ppu's picture of the future, when that is what it shows
    PictureView view;      // what to show; pixels null until the first look-ahead
    int32_t serial;        // changes whenever view holds a new picture
    int32_t last_future_serial;
    int32_t last_real_serial;
};

bool lookahead_create(Lookahead* la);
void lookahead_destroy(Lookahead* la);
// 0 to kLookaheadMaxFrames (clamped). With 0 the game's own picture is shown.
void lookahead_set_frames(Lookahead* la, int32_t frames);

// After each real frame step, with the buttons held now.
void lookahead_after_frame(Lookahead* la, GameContext* ctx, uint8_t buttons);
// Forgets the picture of the future, e.g. after a load or a rewind: the game's own picture is
// shown until the next lookahead_after_frame.
void lookahead_forget(Lookahead* la);

// The picture a player sees: that of the future, or the game's own.
PictureView lookahead_picture(const Lookahead* la, const GameContext* ctx);
int32_t lookahead_serial(const Lookahead* la, const GameContext* ctx);
