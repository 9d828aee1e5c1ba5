// The program's host and SDL window layer playing the rig's play program (whose course and whole-table
// picture hang on every frame's buttons and on the battery contents), for the end-to-end run of
// replays; and corvane-cli run on the same game, which the real tool cannot open.
//
//   corvane_replay_game FOLDER
//       writes FOLDER/play.gbc and plays it, the settings file in FOLDER. Prints, one line each, as
//       they change: "ready", "recording N", "paused N"; when the game is first paused after frames
//       ran while recording was on, writes the picture the window shows to FOLDER/program.png. F12,
//       held until a turn sees it, ends the run.
//   corvane_replay_game --cli run ROM [corvane-cli run options...]
//       corvane-cli run on ROM, which must be the game's own image.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game/context.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/rom_files.h"
#include "tests/e2e/stand_in_start.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/run_options.h"

namespace {

MainState g_state;
App g_app;

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

bool write_picture_png(const std::string& path) {
    const PictureView view = game_picture(g_app.game);
    char error[256] = "";
    if (write_png_file(path.c_str(), view.pixels, view.width, view.height, view.stride, error, sizeof error))
        return true;
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error);
    return false;
}

int run_cli(GameRig* rig, int argc, char** argv) {
    // argv: run ROM options...
    if (argc < 2 || std::string(argv[0]) != "run") {
        std::fprintf(stderr, "usage: corvane_replay_game --cli run ROM [options]\n");
        return 2;
    }
    if (read_file_bytes(argv[1]) != rig->as.rom) {
        std::fprintf(stderr, "corvane_replay_game: %s is not the play program's ROM\n", argv[1]);
        return 1;
    }
    RunOptions o;
    char error[512] = "";
    if (!parse_run_options(argc - 1, argv + 1, &o, error, sizeof error)) {
        std::fprintf(stderr, "corvane-cli run: %s\n", error);
        return 2;
    }
    apply_host_settings(rig->ctx, o.narrow);
    return run_game_session(rig->ctx, &o, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    static GameRig rig;
    if (!rig_open(&rig, kRigPlayMain, 0)) {
        std::fprintf(stderr, "play program: %s\n", rig.error.c_str());
        return 1;
    }
    if (argc >= 2 && std::string(argv[1]) == "--cli") {
        const int code = run_cli(&rig, argc - 2, argv + 2);
        rig_close(&rig);
        return code;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_replay_game FOLDER | --cli run ROM [options]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> rom = rig.as.rom;
    rig_close(&rig);
    const std::string rom_path = folder + "/play.gbc";
    if (!write_file_bytes(rom_path, rom)) {
        std::fprintf(stderr, "cannot write %s\n", rom_path.c_str());
        return 1;
    }

    if (!start_stand_in(&g_state, &g_app, folder, rig_open_image, &rig, rom_path, "the play program's ROM"))
        return 1;
    platform_window_show();
    say("ready");

    int recording = 0;
    int paused = 0;
    bool recorded_frames = false;
    bool picture_written = false;
    while (main_loop_turn(&g_state) && !g_app.key_down[0x7B]) {
        if (!g_app.game) break;
        const int now_recording = g_app.replays.recording ? 1 : 0;
        if (now_recording && g_app.replays.recording->frames > 0) recorded_frames = true;
        const int now_paused = g_app.paused ? 1 : 0;
        if (now_paused != paused) {
            paused = now_paused;
            if (paused && recorded_frames && !picture_written) {
                picture_written = write_picture_png(folder + "/program.png");
            }
            say(paused ? "paused 1" : "paused 0");
        }
        if (now_recording != recording) {
            recording = now_recording;
            say(recording ? "recording 1" : "recording 0");
        }
    }
    app_release(&g_app);
    platform_process_end();
    platform_window_destroy();
    say("end");
    return 0;
}
