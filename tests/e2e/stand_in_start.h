// The start of corvane_main for the end-to-end stand-in programs, with their own game opener: the
// App made (settings in FOLDER/corvane.ini) and its rooms connected, the window created at the size
// the program gives the stored mode, and the ROM at rom_path opened in it. The window is not shown
// yet. False with the reason on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "platform/window.h"

inline bool start_stand_in(MainState* ms, App* app, const std::string& folder, GameOpenFn open_game,
                           void* user, const std::string& rom_path, const char* rom_what) {
    main_state_init(ms, app);
    platform_process_start();
    app_init(app, (folder + "/corvane.ini").c_str());
    app_connect_rooms(app);
    app->open_game = open_game;
    app->open_game_user = user;
    PlatformRect area{0, 0, 1600, 1000};
    platform_work_area(&area);
    int32_t w = 0;
    int32_t h = 0;
    initial_client_size(app->settings.handheld, app->settings.narrow, area.w, area.h, &w, &h);
    if (!platform_window_create(w, h, main_window_event, ms)) {
        std::fprintf(stderr, "no window\n");
        return false;
    }
    if (!open_rom_path(ms, rom_path.c_str(), true)) {
        std::fprintf(stderr, "%s did not open\n", rom_what);
        return false;
    }
    return true;
}
