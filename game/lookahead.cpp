/*
 * Plays the game a few frames past the present, keeps the picture reached and puts everything
 * back. Each call saves the context and the set-up copy, steps the game with the held buttons,
 * picks out its picture and restores. The view and serial left in the Lookahead are what the
 * picture and serial queries answer with. Without a view they fall back to the game's own.
 */
#include "game/lookahead.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The picture's offset within Machine is used as its offset within the whole context, which holds
// only while machine comes first.
static_assert(offsetof(GameContext, machine) == 0);

constexpr size_t kPictureAt = offsetof(Machine, picture);
constexpr size_t kPictureBytes = sizeof(Machine::picture);
constexpr size_t kAfterPicture = kPictureAt + kPictureBytes;
constexpr size_t kSavedBytes = sizeof(GameContext) - kPictureBytes;
// on_stage_setup copies the work RAM and high RAM into the set-up copy; nothing else of it changes
// between loads.
constexpr size_t kSetupAt = offsetof(MachineSnapshot, wram);
constexpr size_t kSetupBytes = offsetof(MachineSnapshot, hram) + sizeof(MachineSnapshot::hram) - kSetupAt;

uint8_t* bytes_of(GameContext* ctx) { return reinterpret_cast<uint8_t*>(ctx); }

void save(Lookahead* la, GameContext* ctx) {
    uint8_t* c = bytes_of(ctx);
    std::memcpy(la->saved, c, kPictureAt);
    // The context is stored as two runs of bytes, before and after the picture, closed up without
    // a gap. restore must split them at the same point.
    std::memcpy(la->saved + kPictureAt, c + kAfterPicture, sizeof(GameContext) - kAfterPicture);
    std::memcpy(la->saved_picture, ctx->machine.picture, kPictureBytes);
    if (ctx->setup_snapshot) std::memcpy(la->saved_setup, ctx->setup_snapshot + kSetupAt, kSetupBytes);
}

void restore(const Lookahead* la, GameContext* ctx) {
    uint8_t* c = bytes_of(ctx);
    std::memcpy(c, la->saved, kPictureAt);
    std::memcpy(c + kAfterPicture, la->saved + kPictureAt, sizeof(GameContext) - kAfterPicture);
    std::memcpy(ctx->machine.picture, la->saved_picture, kPictureBytes);
    if (ctx->setup_snapshot) std::memcpy(ctx->setup_snapshot + kSetupAt, la->saved_setup, kSetupBytes);
}

}  // namespace

bool lookahead_create(Lookahead* la) {
    *la = Lookahead{};
    la->saved = static_cast<uint8_t*>(std::malloc(kSavedBytes));
    la->saved_picture = static_cast<uint32_t*>(std::malloc(kPictureBytes));
    la->saved_setup = static_cast<uint8_t*>(std::malloc(kSetupBytes));
    la->published = static_cast<uint32_t*>(std::calloc(1, kPublishedPictureBytes));
    la->shown = static_cast<uint32_t*>(std::calloc(1, kPictureBytes));
    if (!la->saved || !la->saved_picture || !la->saved_setup || !la->published || !la->shown) {
        // Destroying a partly filled Lookahead works because free ignores null pointers.
        lookahead_destroy(la);
        return false;
    }
    return true;
}

void lookahead_destroy(Lookahead* la) {
    std::free(la->saved);
    std::free(la->saved_picture);
    std::free(la->saved_setup);
    std::free(la->published);
    std::free(la->shown);
    *la = Lookahead{};
}

void lookahead_set_frames(Lookahead* la, int32_t frames) {
    // A request of -2 becomes 0 and one of 7 becomes 3.
    la->frames = frames < 0 ? 0 : frames > kLookaheadMaxFrames ? kLookaheadMaxFrames : frames;
    lookahead_forget(la);
}

void lookahead_forget(Lookahead* la) {
    la->view = PictureView{};
    la->last_future_serial = -1;
    la->last_real_serial = -1;
}

void lookahead_after_frame(Lookahead* la, GameContext* ctx, uint8_t buttons) {
    if (la->frames <= 0) return;
    const int32_t real_serial = picture_serial(ctx);
    const int32_t real_published = ctx->published_count;
    save(la, ctx);
    // Nothing has to undo this by hand: restore puts back the context's old pointer along with its
    // other bytes.
    ctx->published_picture = la->published;
    for (int32_t i = 0; i < la->frames; i++) game_frame_step(ctx, buttons);
    PictureView v = game_picture(ctx);
    const int32_t future_serial = picture_serial(ctx);
    // The count is compared before restore, which would set it back to the real frame's value.
    const bool published = ctx->picture_hold && ctx->published_count != real_published;
    // The copy must be made before restore, which overwrites this very buffer. A published picture
    // needs none, as la->published lies outside the context.
    if (v.pixels == ctx->machine.picture) {
        // The Ppu's picture goes back with the machine: keep the rows shown.
        for (int y = 0; y < v.height; y++) {
            std::memcpy(la->shown + y * v.stride, v.pixels + y * v.stride,
                        static_cast<size_t>(v.width) * sizeof(uint32_t));
        }
        v.pixels = la->shown;
    }
    restore(la, ctx);
    // Nothing published in the future: the real published picture is what it shows.
    if (ctx->picture_hold && !published) v = game_picture(ctx);
    la->view = v;
    // Counted on from the game's own serial, so that turning the look-ahead on changes it too.
    if (future_serial != la->last_future_serial || real_serial != la->last_real_serial) {
        // Taking the larger of the two keeps the number rising: with 7 here and a real serial of
        // 12, the next is 13.
        la->serial = (la->serial > real_serial ? la->serial : real_serial) + 1;
    }
    la->last_future_serial = future_serial;
    la->last_real_serial = real_serial;
}

PictureView lookahead_picture(const Lookahead* la, const GameContext* ctx) {
    if (la->frames <= 0 || !la->view.pixels) return game_picture(ctx);
    return la->view;
}

int32_t lookahead_serial(const Lookahead* la, const GameContext* ctx) {
    if (la->frames <= 0 || !la->view.pixels) return picture_serial(ctx);
    return la->serial;
}
