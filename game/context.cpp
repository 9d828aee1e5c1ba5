#include "game/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/sha1.h"

namespace {

void reset_context(GameContext* ctx) {
    std::memset(static_cast<void*>(ctx), 0, sizeof(GameContext));
    // The two "none" markers that are not zero.
    ctx->watch_seen_half = -1;
    ctx->sprite_stage = 0xFFFF;
}

void set_error(GameContext* ctx, const char* text) {
    std::snprintf(ctx->error_text, sizeof ctx->error_text, "%s", text);
}

uint8_t* allocate_snapshot() { return static_cast<uint8_t*>(std::calloc(1, kSnapshotSize)); }

int set_up(GameContext* ctx, const GameProfile* profile, const uint8_t* image, size_t size, int sample_rate) {
    ctx->profile = profile;
    wram_class_map(profile);  // built now so that no frame pays for it

    ctx->hook_snapshot = allocate_snapshot();
    ctx->live_snapshot = allocate_snapshot();
    ctx->call_snapshot = allocate_snapshot();
    ctx->setup_snapshot = allocate_snapshot();
    ctx->published_picture = static_cast<uint32_t*>(std::calloc(1, kPublishedPictureBytes));
    if (!ctx->hook_snapshot || !ctx->live_snapshot || !ctx->call_snapshot || !ctx->setup_snapshot ||
        !ctx->published_picture) {
        set_error(ctx, "memoire insuffisante");
        return -1;
    }

    if (machine_load(&ctx->machine, image, size, sample_rate) != 0) {
        set_error(ctx, "ROM invalide");
        return -1;
    }

    std::memcpy(ctx->persist.marker, "4KZG", 4);

    // Hooks, the write watch on stage_addr and the observers, then the picture layout and the
    // video routing, are installed here once they exist; from this point on nothing may fail.

    return 0;
}

}  // namespace

int game_open(GameContext* ctx, const uint8_t* image, size_t size, int sample_rate) {
    reset_context(ctx);
    char digest[41];
    const GameProfile* profile = game_identify(image, size, digest);
    if (!profile) {
        std::snprintf(ctx->error_text, sizeof ctx->error_text,
                      "ROM not recognised (SHA-1 %s): Quillon Pinball, US version (SHA-1 %s), or "
                      "Quillon Pinball Tenvale 1.6 (SHA-1 %s).",
                      digest, kGameProfiles[0].sha1, kGameProfiles[1].sha1);
        return -1;
    }
    return set_up(ctx, profile, image, size, sample_rate);
}

int game_open_with_profile(GameContext* ctx, const GameProfile* profile, const uint8_t* image, size_t size,
                           int sample_rate) {
    reset_context(ctx);
    return set_up(ctx, profile, image, size, sample_rate);
}

void game_close(GameContext* ctx) {
    std::free(ctx->hook_snapshot);
    std::free(ctx->live_snapshot);
    std::free(ctx->call_snapshot);
    std::free(ctx->setup_snapshot);
    std::free(ctx->published_picture);
    ctx->hook_snapshot = nullptr;
    ctx->live_snapshot = nullptr;
    ctx->call_snapshot = nullptr;
    ctx->setup_snapshot = nullptr;
    ctx->published_picture = nullptr;
    ctx->picture_hold = 0;
}
