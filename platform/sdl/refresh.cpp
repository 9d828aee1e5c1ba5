// The refresh wait's ways with SDL2: the renderer's present waits for the vertical blank.
#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

double refresh_now(void*) { return platform_now(); }

void refresh_sleep(void*, uint32_t ms) { platform_sleep_ms(ms); }

bool refresh_composition(void*, bool* enabled) {
    *enabled = true;
    return true;
}

// The present waits for the vertical blank when the renderer has vsync; without it, or while the
// window is not on the screen (nothing to wait for), the refresh wait uses its timer.
bool refresh_flush(void*) { return sdl_flush_at_refresh(); }

}  // namespace

const RefreshServices* platform_refresh_services() {
    static const RefreshServices services = {
        .user = nullptr,
        .now = refresh_now,
        .sleep_ms = refresh_sleep,
        .composition_enabled = refresh_composition,
        .dwm_flush = refresh_flush,
        .window_monitor = nullptr,
        .open_adapter = nullptr,
        .wait_vblank = nullptr,
        .close_adapter = nullptr,
    };
    return &services;
}
