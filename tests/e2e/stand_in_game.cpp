// The program's host and window layer playing a stand-in game, for the end-to-end runs of keys and
// of handheld mode on an X server. The stand-in shows a flat blue "title screen" until it reads A,
// then turns green; it polls the action buttons without pause and ORs every press it reads into
// 0xC0E0, so that no frame's buttons go unseen, however many frames a turn of the main loop runs.
// Printed on standard output, one line each, as they change:
//   handheld N         handheld mode on or off
//   full_screen N      full screen on or off
//   right X Y          the middle of the right touch button, in window pixels
//   menu N             the pause menu open or closed
//   row X Y            the middle of the menu's first row, in window pixels
//   buttons XX         the action buttons the game read during a turn (01: A, 08: Start)
//   slot N             the current state slot
//   preview N          a slot's preview shown or gone
//   thumb X Y          the middle of the preview's picture, in window pixels
//   title_left         the game left its title screen
//   controls N         the controls window open or closed
//   close X Y          the middle of the controls window's Close button, in its window's pixels
//   origin X Y         (Windows only) the client area's top-left corner on the screen, since the
//                      X window Wine makes also holds the frame
//   tick T F Q M       (play mode) every 10 turns: turns so far, the game's frame counter, the
//                      sound frames queued and the most the rate control lets queue
// F12, held until a turn sees it, ends the run. The lines also go to FOLDER/events.txt as they come,
// since Wine hands a program's output over only when it ends.
//
//   corvane_stand_in FOLDER [play | delayed]    (the settings file and the stand-in ROM go there)
// With play, the game is the tests' stand-in for table play instead: its picture changes with every
// frame and it sounds, for the runs of rewind and fast-forward.
// With "delayed" the stand-in is a game with a game's own delay instead: it reads the action buttons
// once a frame and shows blue, or green from two frames after the frame that read A until two
// frames after the one that read it let go.
#ifdef _WIN32
#include "platform/win32/win32_shared.h"
#else
#define SDL_MAIN_HANDLED
#include <SDL.h>
#endif

#include <cstdio>
#include <string>

#include "host/controls.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "tests/e2e/stand_in_start.h"
#include "tests/support/delayed_game.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/table_play.h"

namespace {

const char* const kTitleMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0x00
        ld (0xFF69), a
        ld a, 0x7C
        ld (0xFF69), a
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        ld a, 0x10
        ld (0xFF00), a
        ld a, (0xFF00)
        cpl
        and 0x0F
        ld b, a
        ld a, (0xC0E0)
        or b
        ld (0xC0E0), a
        ld a, b
        and 0x01
        jr z, main_loop
        ld a, 1
        ld (0xC0E1), a
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0xE0
        ld (0xFF69), a
        ld a, 0x03
        ld (0xFF69), a
        jr main_loop
)";

MainState g_state;
App g_app;
FILE* g_events = nullptr;

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    if (g_events) {
        std::fprintf(g_events, "%s\n", text);
        std::fflush(g_events);
    }
}

void tell_tick(uint32_t turns) {
    const AudioOut& a = g_state.audio;
    const double queued =
        static_cast<double>(a.written_frames) - static_cast<double>(a.played_bytes / 4) + a.staging_count;
    char line[96];
    std::snprintf(line, sizeof line, "tick %u %llu %.0f %.0f", turns,
                  static_cast<unsigned long long>(g_app.game->machine.s.frame_counter), queued,
                  a.rc.max_queue);
    say(line);
}

struct Shown {
    int handheld = -1;
    int menu = -1;
    int right_x = -1, right_y = -1;
    int row_x = -1, row_y = -1;
    int buttons = 0;  // only presses and their release are told
    int full_screen = 0;
    int controls = 0;
    bool title_left = false;
};

struct SlotShown {
    int slot = 1;
    int preview = 0;
};

void report_slot(SlotShown* s) {
    char line[64];
    if (s->slot != current_slot(&g_app)) {
        s->slot = current_slot(&g_app);
        std::snprintf(line, sizeof line, "slot %d", s->slot);
        say(line);
    }
    const SlotPreview& p = g_app.slots.preview;
    const int shown = p.shown && p.until > g_app.last_tick ? 1 : 0;
    if (shown == s->preview) return;
    s->preview = shown;
    std::snprintf(line, sizeof line, "preview %d", shown);
    say(line);
    if (!shown || !p.has_picture) return;
    int32_t w = 0;
    int32_t h = 0;
    platform_window_client_size(&w, &h);
    const PaintPlan plan = plan_paint(&g_app, w, h);
    const ComposedFrame& f = plan.frame;
    if (!f.pixels || f.width <= 0 || f.height <= 0) return;
    SlotOverlay o{p.pixels, p.width, p.height, 256, {}};
    for (int i = 0; i < kOverlayLines; i++) o.lines[i] = p.lines[i][0] ? p.lines[i] : nullptr;
    const OverlayPlace place = overlay_place(o, f.width, f.height);
    const int x = f.dest_x + (place.thumb_x + place.thumb_w / 2) * f.dest_w / f.width;
    const int y = f.dest_y + (place.thumb_y + place.thumb_h / 2) * f.dest_h / f.height;
    std::snprintf(line, sizeof line, "thumb %d %d", x, y);
    say(line);
}

void report(Shown* s) {
    const HandheldUi& ui = g_app.ui;
    const HandheldLayout& l = ui.layout;
    char line[64];
    static SlotShown slot_shown;
    report_slot(&slot_shown);
#ifdef _WIN32
    static POINT origin = {-1, -1};
    HWND hwnd = FindWindowW(L"Corvane", nullptr);
    POINT corner = {0, 0};
    if (hwnd && ClientToScreen(hwnd, &corner) && (corner.x != origin.x || corner.y != origin.y)) {
        origin = corner;
        std::snprintf(line, sizeof line, "origin %ld %ld", static_cast<long>(corner.x),
                      static_cast<long>(corner.y));
        say(line);
    }
#endif
    if (s->handheld != (g_app.settings.handheld ? 1 : 0)) {
        s->handheld = g_app.settings.handheld ? 1 : 0;
        std::snprintf(line, sizeof line, "handheld %d", s->handheld);
        say(line);
    }
    if (g_app.settings.handheld && l.canvas_scale > 0) {
        const float sc = l.canvas_scale;
        const int x =
            static_cast<int>((static_cast<float>(l.right.x) + static_cast<float>(l.right.w) / 2) * sc);
        const int y =
            static_cast<int>((static_cast<float>(l.right.y) + static_cast<float>(l.right.h) / 2) * sc);
        if (x != s->right_x || y != s->right_y) {
            s->right_x = x;
            s->right_y = y;
            std::snprintf(line, sizeof line, "right %d %d", x, y);
            say(line);
        }
    }
    if (s->controls != (g_state.controls_open ? 1 : 0)) {
        s->controls = g_state.controls_open ? 1 : 0;
        if (s->controls) {
            const int32_t scale = platform_controls_scale();
            int32_t cw = 0;
            int32_t ch = 0;
            controls_client_size(scale, &cw, &ch);
            ControlsButton buttons[2];
            controls_buttons(scale, cw, ch, buttons);
            const PlatformRect& r = buttons[1].rect;
            std::snprintf(line, sizeof line, "close %d %d", r.x + r.w / 2, r.y + r.h / 2);
            say(line);
        }
        say(s->controls ? "controls 1" : "controls 0");
    }
    if (s->menu != (ui.menu_open ? 1 : 0)) {
        s->menu = ui.menu_open ? 1 : 0;
        std::snprintf(line, sizeof line, "menu %d", s->menu);
        say(line);
        if (ui.menu_open) {
            MenuView v;
            menu_view(&ui, &v);
            const LayoutRect p = layout_menu_panel(&l, &v);
            const float sc = l.canvas_scale;
            s->row_x = static_cast<int>(static_cast<float>(p.x + p.w / 2) * sc);
            s->row_y = static_cast<int>(static_cast<float>(p.y + 20) * sc);
            std::snprintf(line, sizeof line, "row %d %d", s->row_x, s->row_y);
            say(line);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool play = argc == 3 && std::string(argv[2]) == "play";
    const bool delayed = argc == 3 && std::string(argv[2]) == "delayed";
    if (argc != 2 && !play && !delayed) {
        std::fprintf(stderr, "usage: corvane_stand_in FOLDER [play | delayed]\n");
        return 2;
    }
    const std::string folder = argv[1];
#ifdef _WIN32
    win32_set_process(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
#endif
    // Binary: one LF a line on every system.
    g_events = std::fopen((folder + "/events.txt").c_str(), "wb");
    static GameRig rig;
    if (!rig_open(&rig, play ? kTablePlayMain : delayed ? kDelayedMain : kTitleMain, 0)) {
        std::fprintf(stderr, "stand-in game: %s\n", rig.error.c_str());
        return 1;
    }
    const std::vector<uint8_t> rom = rig.as.rom;
    rig_close(&rig);
    const std::string rom_path = folder + "/stand-in.gbc";
    if (!write_file_bytes(rom_path, rom)) {
        std::fprintf(stderr, "cannot write %s\n", rom_path.c_str());
        return 1;
    }

    // The start of corvane_main, with the stand-in's opener; the window starts at the size the
    // program gives the stored mode.
    if (!start_stand_in(&g_state, &g_app, folder, play ? table_play_open_image : rig_open_image, &rig,
                        rom_path, "the stand-in ROM")) {
        return 1;
    }
    platform_window_show();
    // The sound as the program opens it, for the queue's figures.
    if (play) g_state.audio_ok = audio_open(&g_state.audio, platform_audio_device(), platform_now());
    say("ready");

    Shown shown;
    uint32_t frames = 0;
    uint32_t turns = 0;
    while (main_loop_turn(&g_state) && !g_app.key_down[0x7B]) {
        if (!g_app.game) break;
        report(&shown);
        if (play && ++turns % 10 == 0) tell_tick(turns);
        if (g_state.frames_run == frames) continue;
        frames = g_state.frames_run;
        uint8_t& seen = g_app.game->machine.s.wram[0][0xE0];
        if (seen != shown.buttons) {
            shown.buttons = seen;
            char line[16];
            std::snprintf(line, sizeof line, "buttons %02X", seen);
            say(line);
        }
        seen = 0;
        if (shown.full_screen != (g_state.full_screen ? 1 : 0)) {
            shown.full_screen = g_state.full_screen ? 1 : 0;
            say(shown.full_screen ? "full_screen 1" : "full_screen 0");
        }
        if (!shown.title_left && g_app.game->machine.s.wram[0][0xE1]) {
            shown.title_left = true;
            say("title_left");
        }
    }
    audio_close(&g_state.audio);
    app_release(&g_app);
    platform_process_end();
    platform_window_destroy();
    say("end");
    if (g_events) std::fclose(g_events);
    return 0;
}
