#include "host/startup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/main_loop.h"
#include "host/main_window.h"
#include "host/rom_files.h"
#include "host/settings_place.h"
#include "host/text.h"
#include "host/version.h"
#include "host/replays.h"

namespace {

const char* const kWelcomeText =
    "Welcome!\n\n"
    "Corvane needs the ROM of your own Quillon Pinball cartridge (the US version, a .gbc file). "
    "The ROM is not included.\n\n"
    "Quillon Pinball Tenvale 1.6 (its patch applied to that ROM) plays too.\n\n"
    "Choose the ROM in the next window; it will be remembered next time.";

const char* const kUsageForms =
    "usage: corvane [ROM | REPLAY]\n"
    "       corvane -selftest SECONDS ROM REPORT\n"
    "       corvane --help | -h\n"
    "       corvane --version\n";

// Where the packages put the README, from the program's folder: beside it on Windows, in the
// system's documentation folder (bin/../share/doc/corvane) elsewhere.
#ifdef _WIN32
const char* const kReadmeFromProgram = "README.txt";
#else
const char* const kReadmeFromProgram = "../share/doc/corvane/README.md";
#endif

// How far each further copy's window opens from the first's, in pixels each way.
constexpr int32_t kCopyOffset = 40;

// A word that asks for an option: the ROM's path never starts with "-", a file named so is passed as
// ./-name.
bool is_option(const char* word) { return word[0] == '-'; }

void print_usage(const char* settings_path, const char* readme) {
    std::fputs(kUsageForms, stdout);
    std::printf(
        "\n"
        "Plays the ROM of your own Quillon Pinball cartridge (US, .gbc), or of Quillon Pinball Tenvale 1.6.\n"
        "Without ROM it opens the last ROM played, else the first *.gbc, *.gb or *.cgb file beside the\n"
        "program, else it asks for one. -selftest plays SECONDS seconds unattended, muted and without a\n"
        "window, then writes a timing report to REPORT. A REPLAY (a file recorded with Insert) plays\n"
        "back on the ROM it was recorded with (the one running or a remembered one); any game button\n"
        "takes over.\n"
        "\n"
        "Files:\n"
        "  %s   the settings, key bindings and remembered ROMs\n"
        "  ROM name + .2.state to .9.state   state slots 2 to 9; slot 1 is the quick save. Ctrl+F5 and\n"
        "    Ctrl+F9 step the slot that F5 and F9 use down and up.\n"
        "  ROM name + .sav, .state   the battery save and the quick save, beside the ROM\n"
        "  replays/ beside corvane.ini   the replays recorded, named by the date and time\n"
        "\n"
        "A ROM whose name begins with - is opened as ./-name.\n"
        "\n"
        "Keys (the game's buttons can be bound to others with F2):\n"
        "  Left Shift, Z, W, Left    left flipper (Left), menus left\n"
        "  Right Shift, X, Space     right flipper (A), launch, OK\n"
        "  Down / C, Backspace       left tilt (Down) / right tilt (B), back\n"
        "  V, Tab / Enter            upper tilt (Select) / the game's pause menu (Start)\n"
        "  Up, Right                 menus up, menus right\n"
        "  P or Pause                pause and resume\n"
        "  F1 / F2                   about box / controls window\n"
        "  F3 / F4                   handheld mode / its touch keys shown or hidden\n"
        "  F5 / F9                   quick save / quick load\n"
        "  F6 / F7                   screen filter (none, dots, LCD) / colours\n"
        "  F8                        table at its original width or whole\n"
        "  F10                       scaling: sharp, smooth, crisp-even\n"
        "  F11 or Alt+Enter          full screen; Esc leaves it\n"
        "  R / F, held               rewind / fast-forward (bound like the game's buttons)\n"
        "  Ctrl+F5 / Ctrl+F9         state slot down / up: F5 and F9 save and load that slot\n"
        "  Insert                    start and stop recording a replay\n"
        "  Esc in handheld mode      the handheld pause menu\n"
        "\n"
        "The settings file, the key codes and gamepads are described in the README:\n"
        "  %s\n",
        settings_path, readme);
}

// A duration the self-test can end after: a finite number of seconds from 0 up, nothing after it.
bool parse_selftest_seconds(const char* text, double* seconds) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != 0 || !std::isfinite(v) || v < 0) return false;
    *seconds = v;
    return true;
}

// A path cut to its buffer would name another file, so a name that does not fit gives false.
bool join_path(char* out, size_t size, const char* folder, const char* name) {
    const size_t n = std::strlen(folder);
    if (n + 1 + std::strlen(name) >= size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, folder, n);
    out[n] = kPathSeparator;
    std::memcpy(out + n + 1, name, std::strlen(name) + 1);
    return true;
}

struct FolderSearch {
    MainState* ms;
    bool opened;
};

void try_folder_file(void* user, const char* name) {
    FolderSearch* s = static_cast<FolderSearch*>(user);
    if (s->opened) return;
    char p[kPathBytes];
    if (join_path(p, sizeof p, s->ms->exe_folder, name)) s->opened = open_rom_path(s->ms, p, false);
}

// A copy first: a remembered path is overwritten while the ROM it names opens.
bool open_quietly(MainState* ms, const char* path) {
    if (!path[0]) return false;
    char p[kPathBytes];
    copy_text(p, sizeof p, path);
    return open_rom_path(ms, p, false);
}

}  // namespace

int corvane_main(MainState* ms, App* app, int argc, const char* const* argv) {
    main_state_init(ms, app);
    if (!platform_exe_folder(ms->exe_folder, sizeof ms->exe_folder)) {
        // Without it the files beside the program are looked for in the working folder.
        copy_text(ms->exe_folder, sizeof ms->exe_folder, ".");
    }
    // The longest name joined to the folder is that of a settings or path file.
    char probe[kPathBytes];
    if (!join_path(probe, sizeof probe, ms->exe_folder, "corvane.ini")) {
        copy_text(ms->exe_folder, sizeof ms->exe_folder, ".");
    }
    SettingsPlace place;
    find_settings_place(&place, ms->exe_folder);
    char settings_path[kPathBytes];
    join_path(settings_path, sizeof settings_path, place.folder, "corvane.ini");
    // The command line is checked before anything needs a display.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        char readme[kPathBytes];
        char full[kPathBytes];
        join_path(readme, sizeof readme, ms->exe_folder, kReadmeFromProgram);
        if (platform_file_exists(readme) && platform_full_path(readme, full, sizeof full)) {
            copy_text(readme, sizeof readme, full);
        } else {
            // A build that is not installed: the README of its source tree.
            copy_text(readme, sizeof readme,
                      "README.md of the source, or share/doc/corvane where Corvane is installed");
        }
        print_usage(settings_path, readme);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Corvane %s\n", CORVANE_VERSION);
        return 0;
    }
    const bool selftest_words = argc >= 5 && std::strcmp(argv[1], "-selftest") == 0;
    if (argc >= 2 && is_option(argv[1]) && !selftest_words) {
        std::fprintf(stderr, "corvane: unknown option or wrong number of words: %s\n%s", argv[1],
                     kUsageForms);
        return 2;
    }
    if (selftest_words) {
        if (!parse_selftest_seconds(argv[2], &ms->selftest_seconds)) {
            std::fprintf(stderr, "corvane: -selftest needs a duration in seconds from 0 up, not '%s'\n%s",
                         argv[2], kUsageForms);
            return 2;
        }
        if (std::strlen(argv[4]) >= kPathBytes) {
            std::fprintf(stderr, "corvane: the report path is too long (1024 bytes or more)\n%s",
                         kUsageForms);
            return 2;
        }
    }
    // The self-test shows nothing, so a machine without a display can run it too.
    if (argc >= 5 && std::strcmp(argv[1], "-selftest") == 0) platform_allow_unseen_video();
    platform_process_start();
    char legacy_settings[kPathBytes];
    join_path(legacy_settings, sizeof legacy_settings, ms->exe_folder, "maltrey.ini");
    if (place.make_on_save && platform_file_exists(legacy_settings)) platform_make_folders(place.folder);
    adopt_legacy_settings(settings_path, legacy_settings);

    // The opener chosen by the caller (tests bring their own profiles) survives the zeroing.
    const GameOpenFn open_game = app->open_game;
    void* const open_game_user = app->open_game_user;
    app_init(app, settings_path);
    app_connect_rooms(app);
    app->settings_file.make_folder = place.make_on_save;
    app->open_game = open_game;
    app->open_game_user = open_game_user;
    app->present.row_runner = present_parallel_rows;

    PlatformRect area{};
    if (!platform_work_area(&area)) area = PlatformRect{0, 0, 1280, 720};
    int32_t w = 0;
    int32_t h = 0;
    initial_client_size(app->settings.handheld, app->settings.narrow, area.w, area.h, &w, &h);
    if (!platform_window_create(w, h, main_window_event, ms)) {
        app_release(app);
        platform_process_end();
        return 1;
    }

    if (!choose_rom_at_start(ms, argc, argv)) {
        const int code = ms->selftest ? 2 : 0;
        // Pads may have reported while the dialogs were up.
        gamepads_close(&ms->pads);
        app_release(app);
        platform_process_end();
        platform_window_destroy();
        return code;
    }
    if (!ms->selftest) {
        // A second copy opens down and to the right of the first instead of exactly on top of it.
        const int32_t copy = platform_instance_number();
        if (copy > 0) platform_window_offset(copy * kCopyOffset, copy * kCopyOffset);
        platform_window_show();
    }
    if (!ms->selftest && argc >= 2 && replays_file_is_replay(argv[1])) open_replay_path(ms, argv[1], true);

    ms->audio_ok = audio_open(&ms->audio, platform_audio_device(), platform_now());
    if (ms->selftest) {
        platform_audio_mute();
        ms->stats.start = platform_now();
        audio_count_statistics(&ms->audio, ms->stats.start + kSelfTestWarmUp);
    }

    while (ms->running && !app->quit_requested) {
        if (!main_loop_turn(ms)) break;
    }

    gamepads_close(&ms->pads);
    save_battery(app, false, false);
    int code = 0;
    if (ms->selftest && !write_selftest_report(&ms->stats, &ms->pacer, &ms->audio, ms->report_path)) {
        std::fprintf(stderr, "corvane: the self-test report cannot be written: %s\n", ms->report_path);
        code = 2;
    }
    audio_close(&ms->audio);
    app_release(app);
    refresh_wait_close(&ms->refresh, ms->refresh_services);
    platform_process_end();
    platform_window_destroy();
    return code;
}

bool choose_rom_at_start(MainState* ms, int argc, const char* const* argv) {
    App* app = ms->app;
    if (argc >= 5 && std::strcmp(argv[1], "-selftest") == 0) {
        ms->selftest = true;
        if (!parse_selftest_seconds(argv[2], &ms->selftest_seconds)) return false;
        copy_text(ms->report_path, sizeof ms->report_path, argv[4]);
        return open_rom_path(ms, argv[3], true);
    }
    // A replay given plays once a ROM runs: the one it needs is among those looked for below.
    const bool replay_given = argc >= 2 && replays_file_is_replay(argv[1]);
    if (argc >= 2 && !replay_given && open_rom_path(ms, argv[1], true)) return true;

    if (open_quietly(ms, app->settings.remembered_rom)) return true;
    if (open_quietly(ms, app->settings.remembered_rom_tenvale)) return true;

    char first_cfg[kPathBytes];
    char second_cfg[kPathBytes];
    join_path(first_cfg, sizeof first_cfg, ms->exe_folder, "corvane.cfg");
    join_path(second_cfg, sizeof second_cfg, ms->exe_folder, "maltrey.cfg");
    char legacy[kPathBytes];
    // The first file with a path ends this step, whether that path opens or not.
    if (pick_legacy_rom_path(first_cfg, second_cfg, legacy, sizeof legacy) && open_quietly(ms, legacy)) {
        return true;
    }

    FolderSearch search{ms, false};
    for (const char* pattern : {"*.gbc", "*.gb", "*.cgb"}) {
        platform_list_folder(ms->exe_folder, pattern, try_folder_file, &search);
        if (search.opened) return true;
    }

    platform_message_box(kTitle, kWelcomeText, kMessageBoxInformation);
    char chosen[kPathBytes];
    while (true) {
        const int32_t choice = platform_choose_rom(chosen, sizeof chosen);
        if (choice == kChoicePathTooLong) {
            refuse_long_path();
        } else if (choice != kChoiceMade) {
            return false;
        } else if (open_rom_path(ms, chosen, true)) {
            return true;
        }
    }
}
