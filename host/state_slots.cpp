/*
 * Keeps a current state slot and a timed preview of it. Choosing a slot reads its file, loads the
 * bytes into a second game opened from the same ROM, runs one frame there and copies the picture
 * out, so the running game's own context is not used for it. Text, picture and end time live in
 * app->slots, where the drawing and the expiry check find them.
 */
#include "host/state_slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/save_state.h"
#include "host/app.h"
#include "host/rom_files.h"
#include "host/text.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kPreviewStride = 256;
constexpr int32_t kPreviewRows = static_cast<int32_t>(kPublishedPictureBytes / 4 / kPreviewStride);

// The running ROM opened once more, for the pictures of states; null when it cannot be.
GameContext* scratch_game(App* app) {
    StateSlots* s = &app->slots;
    // The scratch game is reused as long as the ROM image pointer is the same; another image drops
    // it and opens a new one.
    if (s->scratch && s->scratch_rom == app->rom_image) return s->scratch;
    drop_slot_scratch(app);
    if (!app->game || !app->rom_image) return nullptr;
    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (!ctx) return nullptr;
    const size_t size = static_cast<size_t>(app->rom_size);
    const int opened = app->open_game
                           ? app->open_game(app->open_game_user, ctx, app->rom_image, size, kGameSampleRate)
                           : game_open(ctx, app->rom_image, size, kGameSampleRate);
    // A failed open is still closed before its memory is freed. Nothing is stored in the slots, so
    // the next preview tries again.
    if (opened != 0) {
        game_close(ctx);
        std::free(ctx);
        return nullptr;
    }
    set_up_for_play(ctx, app->settings.narrow || app->settings.handheld);
    s->scratch = ctx;
    s->scratch_rom = app->rom_image;
    return ctx;
}

// The picture the game shows once the state is loaded: the state holds no picture, so the scratch
// game loads it and runs the one frame a load is followed by.
bool state_picture(App* app, const uint8_t* bytes, size_t size, SlotPreview* p) {
    GameContext* ctx = scratch_game(app);
    if (!ctx) return false;
    // Set again at each use, since the settings may have changed after the scratch game was
    // opened.
    set_narrow_table(ctx, app->settings.narrow || app->settings.handheld);
    if (game_load_state(ctx, bytes, size) != 0) return false;
    game_frame_step(ctx, 0);
    const PictureView view = game_picture(ctx);
    // A picture wider than 256 pixels or taller than kPreviewRows would overrun the fixed buffer,
    // so it counts as no picture.
    if (!view.pixels || view.width <= 0 || view.height <= 0 || view.width > kPreviewStride ||
        view.height > kPreviewRows) {
        return false;
    }
    // Allocated once at full size and reused by later previews.
    if (!p->pixels) {
        p->pixels = static_cast<uint32_t*>(std::malloc(kPublishedPictureBytes));
        if (!p->pixels) return false;
    }
    // Copied row by row because the game's stride may differ from the preview's.
    for (int32_t y = 0; y < view.height; y++) {
        std::memcpy(p->pixels + y * kPreviewStride, view.pixels + static_cast<int64_t>(y) * view.stride,
                    static_cast<size_t>(view.width) * 4);
    }
    p->width = view.width;
    p->height = view.height;
    return true;
}

void set_line(SlotPreview* p, int i, const char* text) { copy_text(p->lines[i], kSlotLineBytes, text); }

}  // namespace

void step_slot(App* app, int32_t step) {
    // Slots count from 1, the stored index from 0. Adding kStateSlots keeps the remainder from
    // going negative: from slot 1, step -1 gives -1, then 8, which is slot 9; from slot 9, step 1
    // gives 9, then 0, which is slot 1.
    const int32_t c = current_slot(app) - 1 + step % kStateSlots;
    app->slots.current = (c + kStateSlots) % kStateSlots;
    app->ui.state_slot = current_slot(app);
    show_slot_preview(app);
}

void show_slot_preview(App* app) {
    SlotPreview* p = &app->slots.preview;
    const int32_t slot = current_slot(app);
    char path[kPathBytes];
    slot_state_path(app->state_path, slot, path, sizeof path);
    char title[kSlotLineBytes];
    std::snprintf(title, sizeof title, "SLOT %d", static_cast<int>(slot));
    set_line(p, 0, title);
    set_line(p, 1, "");
    set_line(p, 2, "");
    // The pixel buffer may still hold another slot's picture; this flag keeps it from being drawn.
    p->has_picture = false;

    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // An empty path is treated as a missing file, so the slot reads EMPTY.
    const int32_t read =
        path[0] ? platform_read_file(path, game_state_size(), &bytes, &size) : kReadFileMissing;
    FileTime t{};
    if (read == kReadFileDone && platform_file_time(path, &t)) {
        char line[kSlotLineBytes];
        std::snprintf(line, sizeof line, "%04d-%02d-%02d", static_cast<int>(t.year),
                      static_cast<int>(t.month), static_cast<int>(t.day));
        set_line(p, 1, line);
        std::snprintf(line, sizeof line, "%02d:%02d", static_cast<int>(t.hour), static_cast<int>(t.minute));
        set_line(p, 2, line);
    }
    if (read == kReadFileDone) {
        p->has_picture = state_picture(app, bytes, static_cast<size_t>(size), p);
        // A file that was read but gives no picture loses the date and time set above to the
        // failure text.
        if (!p->has_picture) {
            set_line(p, 1, "CANNOT BE");
            set_line(p, 2, "LOADED");
        }
    } else if (read == kReadFileMissing || read == kReadFileEmpty ||
               (read == kReadFileTooLarge && size > kStateFileMaxBytes)) {
        // What a load would call no saved state.
        set_line(p, 1, "EMPTY");
    } else {
        set_line(p, 1, "CANNOT BE");
        set_line(p, 2, "LOADED");
    }
    std::free(bytes);
    p->shown = true;
    p->until = app->last_tick + kSlotPreviewSeconds;
}

bool expire_slot_preview(App* app, double now) {
    SlotPreview* p = &app->slots.preview;
    // Returns true once per preview, as shown is cleared on the way out.
    if (!p->shown || now < p->until) return false;
    p->shown = false;
    return true;
}

ComposedFrame slot_preview_frame(App* app, const ComposedFrame& frame) {
    const SlotPreview* p = &app->slots.preview;
    // The end time is checked here too, so an outdated preview is not drawn even before
    // expire_slot_preview has run.
    if (!p->shown || p->until <= app->last_tick) return frame;
    SlotOverlay o{};
    if (p->has_picture) {
        o.pixels = p->pixels;
        o.width = p->width;
        o.height = p->height;
        o.stride = kPreviewStride;
    }
    for (int i = 0; i < kOverlayLines; i++) o.lines[i] = p->lines[i][0] ? p->lines[i] : nullptr;
    return draw_slot_overlay(&app->slots.overlay, frame, o);
}
