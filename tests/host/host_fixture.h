// Shared pieces of the host tests: a private folder per test and an App built in it.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/actions.h"
#include "host/app.h"
#include "host/audio_out.h"
#include "host/bindings.h"
#include "host/controls_window.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "host/startup.h"
#include "host/status.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/game_rig.h"

inline std::string read_file(const std::filesystem::path& p) {
    std::string out;
    FILE* f = open_utf8_file(p.string().c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    FILE* f = open_utf8_file(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    write_file(p, std::string(bytes.begin(), bytes.end()));
}

// Two stand-in games on the rig's synthetic ROM, a US one and a modified edition, told apart by their
// last byte. Put &games in App.open_game_user with open_test_game as App.open_game.
struct TestGames {
    GameRig us;
    GameRig tenvale;
    std::vector<uint8_t> us_rom;
    std::vector<uint8_t> tenvale_rom;
};

inline int open_test_game(void* user, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    TestGames* g = static_cast<TestGames*>(user);
    if (size == g->us_rom.size() && std::memcmp(image, g->us_rom.data(), size) == 0) {
        return game_open_with_profile(ctx, &g->us.profile, image, size, rate);
    }
    if (size == g->tenvale_rom.size() && std::memcmp(image, g->tenvale_rom.data(), size) == 0) {
        return game_open_with_profile(ctx, &g->tenvale.profile, image, size, rate);
    }
    return game_open(ctx, image, size, rate);
}

// Builds both images around the rig program main_source; false with the rig's error on failure.
inline bool make_test_games(TestGames* g, std::string* error, const char* main_source = kRigIdleMain) {
    if (!rig_open(&g->us, main_source, 0)) {
        *error = g->us.error;
        return false;
    }
    if (!rig_open(&g->tenvale, main_source, 1)) {
        *error = g->tenvale.error;
        return false;
    }
    g->us_rom = g->us.as.rom;
    g->tenvale_rom = g->tenvale.as.rom;
    g->tenvale_rom.back() ^= 0xFF;
    rig_close(&g->us);
    rig_close(&g->tenvale);
    return true;
}

// A fresh folder for each test, removed afterwards, and an App whose settings file lies in it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform_reset();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps two builds' runs of the same test apart.
#ifdef _WIN32
        const long pid = _getpid();
#else
        const long pid = getpid();
#endif
        dir = std::filesystem::temp_directory_path() / ("corvane_host_" + name + "_" + std::to_string(pid));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        app = std::make_unique<App>();
        settings = dir / "corvane.ini";
    }

    void TearDown() override {
        saver_idle();
        app_release(app.get());
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void init_app() {
        app_init(app.get(), settings.string().c_str());
        app_connect_rooms(app.get());
    }

    // The two test games as us.gbc and tenvale.gbc in the folder, and the App made with them as its
    // games through opener. Under ASSERT_NO_FATAL_FAILURE.
    void init_app_with(TestGames* games, GameOpenFn opener = open_test_game,
                       const char* main_source = kRigIdleMain) {
        std::string error;
        ASSERT_TRUE(make_test_games(games, &error, main_source)) << error;
        write_file(dir / "us.gbc", games->us_rom);
        write_file(dir / "tenvale.gbc", games->tenvale_rom);
        init_app();
        app->open_game = opener;
        app->open_game_user = games;
    }

    // Opens a ROM of the folder. Under ASSERT_NO_FATAL_FAILURE.
    void open_rom(const char* name) {
        char text[1024] = {};
        ASSERT_TRUE(app_open_rom(app.get(), path(name).c_str(), text, sizeof text)) << text;
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    std::filesystem::path dir;
    std::filesystem::path settings;
    std::unique_ptr<App> app;
};

inline WindowEvent key_window_event(uint32_t key, bool down) {
    WindowEvent e{};
    e.kind = kEventKey;
    e.key = key;
    e.down = down;
    return e;
}

// A game running in the main loop on the stand-in platform, with its window and sound output: the
// US stand-in game, or a game of the test's own.
class MainLoopTest : public HostTest {
protected:
    void start_loop() {
        std::string error;
        ASSERT_TRUE(make_test_games(&games, &error)) << error;
        start_loop_with(games.us_rom, open_test_game, &games);
    }

    void start_loop_with(const std::vector<uint8_t>& rom, GameOpenFn open, void* user) {
        write_file(dir / "us.gbc", rom);
        init_app();
        app->open_game = open;
        app->open_game_user = user;
        char text[1024];
        ASSERT_TRUE(app_open_rom(app.get(), path("us.gbc").c_str(), text, sizeof text)) << text;
        ms = std::make_unique<MainState>();
        main_state_init(ms.get(), app.get());
        ASSERT_TRUE(platform_window_create(576, 870, main_window_event, ms.get()));
        ms->audio_ok = audio_open(&ms->audio, platform_audio_device(), platform_now());
        ASSERT_TRUE(ms->audio_ok);
    }

    void TearDown() override {
        if (ms) {
            gamepads_close(&ms->pads);
            audio_close(&ms->audio);
        }
        HostTest::TearDown();
    }

    static FakePlatform* fake() { return fake_platform(); }

    TestGames games;
    std::unique_ptr<MainState> ms;
};
