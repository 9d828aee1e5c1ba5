// Replays in the program on the stand-in platform: recording with the hot key into the replays
// folder, playback through the per-frame button source, the take-over, refusals, the battery file
// left alone, and the segments a quick load and a rewind make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/replay.h"
#include "game/save_state.h"
#include "host/replays.h"
#include "host/text.h"
#include "tests/host/host_fixture.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"

namespace {

// The test games on the play program, and nothing else.
int open_play_game(void* user, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    TestGames* g = static_cast<TestGames*>(user);
    if (size == g->us_rom.size() && std::memcmp(image, g->us_rom.data(), size) == 0)
        return game_open_with_profile(ctx, &g->us.profile, image, size, rate);
    if (size == g->tenvale_rom.size() && std::memcmp(image, g->tenvale_rom.data(), size) == 0)
        return game_open_with_profile(ctx, &g->tenvale.profile, image, size, rate);
    return -1;
}

std::vector<uint8_t> state_of(GameContext* ctx) {
    std::vector<uint8_t> s(kStateSize);
    game_save_state(ctx, s.data());
    return s;
}

class ReplaysTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        write_file(dir / "us.sav", std::string(8192, '\x11'));
        ASSERT_NO_FATAL_FAILURE(init_app_with(&games, open_play_game, kRigPlayMain));
        ASSERT_TRUE(open("us.gbc"));
    }

    void TearDown() override {
        if (fresh) {
            game_close(fresh);
            std::free(fresh);
        }
        HostTest::TearDown();
    }

    bool open(const char* name) {
        char error[1024] = {};
        return app_open_rom(app.get(), path(name).c_str(), error, sizeof error);
    }

    // n frames through the main loop's frame driver with key held (0: none).
    void frames(int n, uint32_t key = 0) {
        for (int i = 0; i < n; i++) {
            if (key) app->key_down[key] = 1;
            run_game_frame(app.get());
            if (key) app->key_down[key] = 0;
        }
    }
    // A few frames of each of the flippers and none.
    void play_a_bit() {
        frames(20, 'X');
        frames(15);
        frames(25, 'C');
        frames(10, 'X');
    }

    void press_record() {
        app_on_key(app.get(), kRecordKey, true, false);
        app_on_key(app.get(), kRecordKey, false, false);
    }

    std::string message() const { return app->message; }

    std::vector<std::filesystem::path> replay_files() const {
        std::vector<std::filesystem::path> out;
        if (!std::filesystem::exists(dir / "replays")) return out;
        for (const auto& e : std::filesystem::directory_iterator(dir / "replays")) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    Replay decode(const std::filesystem::path& p) {
        const std::string bytes = read_file(p);
        Replay r;
        EXPECT_EQ(replay_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &r), kReplayOk)
            << p;
        return r;
    }

    // The replay played whole on a game of its ROM opened apart from the program; its end state.
    std::vector<uint8_t> play_apart(const std::filesystem::path& p) {
        const Replay r = decode(p);
        fresh = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
        EXPECT_EQ(
            game_open_with_profile(fresh, &games.us.profile, games.us_rom.data(), games.us_rom.size(), 48000),
            0);
        set_up_for_play(fresh, false);
        ReplayPlayer player;
        EXPECT_EQ(replay_play_begin(&player, &r, fresh), kReplayOk);
        uint8_t b = 0;
        while (replay_play_next(&player, fresh, &b)) game_frame_step(fresh, b);
        EXPECT_EQ(player.played, r.frames);
        return state_of(fresh);
    }

    bool play(const std::filesystem::path& p, std::string* error = nullptr) {
        char text[1024] = {};
        const bool ok = replays_play_file(app.get(), p.string().c_str(), text, sizeof text);
        if (error) *error = text;
        return ok;
    }

    // Records a replay in the program and gives its file; end is the game's state when it stopped.
    std::filesystem::path record(std::vector<uint8_t>* end) {
        press_record();
        play_a_bit();
        *end = state_of(app->game);
        press_record();
        const auto files = replay_files();
        return files.empty() ? std::filesystem::path() : files.back();
    }

    TestGames games;
    GameContext* fresh = nullptr;
};

TEST_F(ReplaysTest, HotKeyRecordsIntoTheReplaysFolderByDateAndTime) {
    frames(30, 'X');
    press_record();
    EXPECT_EQ(message(), "Recording a replay (Insert to stop)");
    EXPECT_STREQ(app->replays.status, "Recording 0:00");
    EXPECT_STREQ(window_text(app.get()), "Recording a replay (Insert to stop)");
    play_a_bit();
    frames(60);
    EXPECT_STREQ(app->replays.status, "Recording 0:02");  // 130 frames at 59.73 a second
    const std::vector<uint8_t> end = state_of(app->game);
    press_record();

    const std::filesystem::path first = dir / "replays" / "2026-03-07_09-05-04.qvr";
    EXPECT_EQ(replay_files(), std::vector<std::filesystem::path>{first});
    EXPECT_EQ(message(), std::string("Replay saved: replays") + kPathSeparator + "2026-03-07_09-05-04.qvr");
    EXPECT_EQ(app->replays.status[0], 0);
    EXPECT_EQ(app->replays.recording, nullptr);
    const Replay r = decode(first);
    EXPECT_EQ(r.frames, 130u);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].from_state, 1);
    // Played apart from the program, it ends where the program's game stood.
    EXPECT_EQ(play_apart(first), end);

    // A second recording of the same second never replaces the first.
    const std::string first_bytes = read_file(first);
    press_record();
    frames(5);
    press_record();
    EXPECT_EQ(replay_files(),
              (std::vector<std::filesystem::path>{first, dir / "replays" / "2026-03-07_09-05-04_2.qvr"}));
    EXPECT_EQ(read_file(first), first_bytes);
}

TEST_F(ReplaysTest, TheStatusLineSitsAtTheFootOfThePicture) {
    press_record();
    frames(3);
    app->message[0] = 0;
    const PaintPlan plan = plan_paint(app.get(), 576, 870);
    ASSERT_EQ(plan.text, app->replays.status);
    EXPECT_EQ(plan.text_rect.y + plan.text_rect.h, plan.frame.dest_y + plan.frame.dest_h);
    app->paused = true;
    EXPECT_STREQ(window_text(app.get()), kPauseText);
}

TEST_F(ReplaysTest, AFailedSaveKeepsRecordingAndTheNextStopWritesIt) {
    write_file(dir / "replays", std::string("not a folder"));
    press_record();
    frames(40, 'X');
    press_record();
    EXPECT_EQ(message().rfind("The replay could not be saved (", 0), 0u) << message();
    EXPECT_NE(app->replays.recording, nullptr);
    EXPECT_EQ(read_file(dir / "replays"), "not a folder");
    frames(20);
    std::filesystem::remove(dir / "replays");
    const std::vector<uint8_t> end = state_of(app->game);
    press_record();
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_EQ(decode(replay_files()[0]).frames, 60u);
    EXPECT_EQ(play_apart(replay_files()[0]), end);
}

TEST_F(ReplaysTest, PlaybackShowsTheRecordedGameAndLeavesTheBatteryFileAlone) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    ASSERT_FALSE(file.empty());
    const std::string sav = read_file(dir / "us.sav");
    // The game goes on elsewhere, then the replay is played on it.
    frames(50, 'C');
    ASSERT_TRUE(play(file));
    EXPECT_EQ(message(), "Playing a replay: a game button takes over");
    EXPECT_STREQ(app->replays.status, "Replay 0:00 of 0:01");
    const uint64_t total = app->replays.played->frames;
    for (uint64_t f = 0; f < total; f++) run_game_frame(app.get());
    EXPECT_EQ(state_of(app->game), end);
    // One more frame ends playback; the player plays on.
    frames(1);
    EXPECT_EQ(app->replays.played, nullptr);
    EXPECT_EQ(message(), "The replay is over: play on");
    EXPECT_EQ(app->replays.status[0], 0);
    // The cartridge RAM the replay wrote is not the player's: no battery save, forced or not.
    frames(30, 'X');
    app->next_battery_check = 0;
    battery_tick(app.get(), 1000);
    save_battery(app.get(), true, false);
    saver_idle();
    EXPECT_EQ(read_file(dir / "us.sav"), sav);
    // A restart opens the player's own battery again, and saves go on.
    restart_game(app.get());
    EXPECT_FALSE(app->replays.battery_held);
    frames(30, 'X');
    save_battery(app.get(), false, false);
    EXPECT_NE(read_file(dir / "us.sav"), sav);
}

TEST_F(ReplaysTest, APowerOnReplayStartsFromTheBatteryItRecorded) {
    // Recorded apart, from power-on, with a battery save of its own.
    GameContext* c = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    ASSERT_EQ(game_open_with_profile(c, &games.us.profile, games.us_rom.data(), games.us_rom.size(), 48000),
              0);
    set_up_for_play(c, false);
    const std::vector<uint8_t> battery(8192, 0x5A);
    game_load_battery_ram(c, battery.data(), battery.size());
    Replay r;
    replay_record_power_on(&r, c);
    for (int f = 0; f < 200; f++) {
        const uint8_t b = f % 50 < 10 ? 0x01 : 0;
        replay_record_frame(&r, c, b);
        game_frame_step(c, b);
    }
    const std::vector<uint8_t> end = state_of(c);
    game_close(c);
    std::free(c);
    write_file(dir / "power_on.qvr", replay_encode(&r));

    frames(40, 'X');
    ASSERT_TRUE(play(dir / "power_on.qvr"));
    // The player's own game was saved as it went.
    const std::string sav = read_file(dir / "us.sav");
    EXPECT_NE(sav[0], '\x11');
    frames(200);
    EXPECT_EQ(state_of(app->game), end);
    app_release(app.get());
    EXPECT_EQ(read_file(dir / "us.sav"), sav);
}

TEST_F(ReplaysTest, AGameButtonTakesOverAndIsRecordedWhenRecordingWasOn) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    // Recording is on when the replay starts: what was recorded is kept, and the take-over starts a
    // new recording.
    press_record();
    frames(10);
    ASSERT_TRUE(play(file));
    EXPECT_EQ(replay_files().size(), 2u);
    EXPECT_EQ(app->replays.recording, nullptr);
    // Buttons held when playback began do not take over; a new press does.
    app->key_down['C'] = 1;
    app->keys_bits = 0x02;
    ASSERT_TRUE(play(file));
    frames(15, 'C');
    EXPECT_NE(app->replays.played, nullptr);
    frames(1, 'X');
    EXPECT_EQ(app->replays.played, nullptr);
    EXPECT_EQ(message(), "You took over from the replay (recording)");
    ASSERT_NE(app->replays.recording, nullptr);
    EXPECT_EQ(app->replays.recording->frames, 1u);
    EXPECT_EQ(app->replays.recording->segments[0].runs[0].buttons, 0x01);
    frames(30, 'X');
    const std::vector<uint8_t> after = state_of(app->game);
    press_record();
    const auto files = replay_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(play_apart(files.back()), after);
}

TEST_F(ReplaysTest, InsertDuringPlaybackChoosesWhetherTheTakeOverIsRecorded) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    ASSERT_TRUE(play(file));
    press_record();
    EXPECT_EQ(message(), "Recording starts when you take over (Insert: not)");
    press_record();
    EXPECT_EQ(message(), "No recording when you take over");
    frames(2);
    EXPECT_NE(app->replays.played, nullptr);
    frames(3, 'X');
    EXPECT_EQ(app->replays.played, nullptr);
    EXPECT_EQ(app->replays.recording, nullptr);
}

TEST_F(ReplaysTest, RefusalsSayWhy) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    std::string bytes = read_file(file);

    std::string newer = bytes;
    newer[kReplayVersionAt] = 2;
    write_file(dir / "newer.qvr", newer);
    std::string damaged = bytes;
    damaged[bytes.size() / 2] ^= 0x40;
    write_file(dir / "damaged.qvr", damaged);
    write_file(dir / "short.qvr", bytes.substr(0, bytes.size() - 9));
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"newer.qvr", "This replay cannot be played: written by a newer version of the program."},
          Case{"damaged.qvr", "This replay cannot be played: damaged"},
          Case{"short.qvr", "This replay cannot be played: damaged"},
          Case{"missing.qvr", "This replay cannot be played (it cannot be read)"}}) {
        std::string error;
        EXPECT_FALSE(play(dir / c.file, &error)) << c.file;
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << c.file << ": " << error;
        EXPECT_EQ(app->replays.played, nullptr);
    }

    // Another ROM runs and the one the replay needs is not remembered: the message names it.
    ASSERT_TRUE(open("tenvale.gbc"));
    app->settings.remembered_rom[0] = 0;
    const std::vector<uint8_t> before = state_of(app->game);
    std::string error;
    EXPECT_FALSE(play(file, &error));
    EXPECT_NE(error.find("recorded with another ROM: "), std::string::npos) << error;
    const Replay r = decode(file);
    char digest[41];
    for (int i = 0; i < 20; i++) std::snprintf(digest + 2 * i, 3, "%02x", unsigned{r.rom_sha1[i]});
    EXPECT_NE(error.find(digest), std::string::npos) << error;
    EXPECT_NE(error.find(edition_name(0)), std::string::npos) << error;
    EXPECT_EQ(state_of(app->game), before);
    EXPECT_TRUE(app_runs_tenvale(app.get()));

    // Remembered, it is opened for the replay.
    copy_text(app->settings.remembered_rom, kPathBytes, path("us.gbc").c_str());
    ASSERT_TRUE(play(file, &error)) << error;
    EXPECT_FALSE(app_runs_tenvale(app.get()));
    frames(static_cast<int>(r.frames));
    EXPECT_EQ(state_of(app->game), end);
}

TEST_F(ReplaysTest, AQuickLoadStartsANewSegmentOfTheSameReplay) {
    press_record();
    EXPECT_EQ(app->replays.loads, 1u);
    frames(30, 'X');
    quick_save(app.get());
    frames(40, 'C');
    quick_load(app.get());
    EXPECT_EQ(app->replays.loads, 2u);
    frames(25, 'X');
    const std::vector<uint8_t> end = state_of(app->game);
    press_record();
    ASSERT_EQ(replay_files().size(), 1u);
    const Replay r = decode(replay_files()[0]);
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.frames, 95u);
    EXPECT_EQ(play_apart(replay_files()[0]), end);

    // Played in the program, the second segment's state is loaded on the way: a load for whatever
    // keeps frames of the game.
    ASSERT_TRUE(play(replay_files()[0]));
    EXPECT_EQ(app->replays.loads, 3u);
    frames(70);
    EXPECT_EQ(app->replays.loads, 3u);
    frames(1);
    EXPECT_EQ(app->replays.loads, 4u);
    frames(24);
    EXPECT_EQ(state_of(app->game), end);
}

TEST_F(ReplaysTest, ARewindTakesTheRecordingBackWithIt) {
    press_record();
    std::vector<std::vector<uint8_t>> states;
    for (int f = 0; f < 60; f++) {
        frames(1, f % 20 < 8 ? 'X' : 0);
        states.push_back(state_of(app->game));
    }
    // The rewind puts back the state of 25 frames ago, as the program's rewind does.
    ASSERT_EQ(game_load_state(app->game, states[34].data(), kStateSize), 0);
    replays_after_rewind(app.get(), 25);
    EXPECT_EQ(app->replays.recording->frames, 35u);
    frames(20, 'C');
    const std::vector<uint8_t> end = state_of(app->game);
    press_record();
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_EQ(decode(replay_files()[0]).frames, 55u);
    EXPECT_EQ(play_apart(replay_files()[0]), end);

    // Back before the recording began: it starts again from the state rewound to.
    press_record();
    frames(10, 'X');
    ASSERT_EQ(game_load_state(app->game, states[20].data(), kStateSize), 0);
    replays_after_rewind(app.get(), 500);
    EXPECT_EQ(app->replays.recording->frames, 0u);
    EXPECT_EQ(app->replays.recording->segments.size(), 1u);
    frames(12, 'C');
    const std::vector<uint8_t> end2 = state_of(app->game);
    press_record();
    ASSERT_EQ(replay_files().size(), 2u);
    EXPECT_EQ(decode(replay_files()[1]).frames, 12u);
    game_close(fresh);
    std::free(fresh);
    fresh = nullptr;
    EXPECT_EQ(play_apart(replay_files()[1]), end2);
}

TEST_F(ReplaysTest, ClosingTheGameSavesTheRecording) {
    press_record();
    frames(30, 'X');
    const std::vector<uint8_t> end = state_of(app->game);
    restart_game(app.get());
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_EQ(app->replays.recording, nullptr);
    EXPECT_EQ(play_apart(replay_files()[0]), end);
    press_record();
    frames(5);
    app_release(app.get());
    EXPECT_EQ(replay_files().size(), 2u);
}

// A replay dropped on the window plays; anything else dropped is a ROM to open.
TEST_F(ReplaysTest, ADroppedReplayPlaysAndTheFileIsToldByItsMagic) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    EXPECT_TRUE(replays_file_is_replay(file.string().c_str()));
    EXPECT_FALSE(replays_file_is_replay(path("us.gbc").c_str()));
    EXPECT_FALSE(replays_file_is_replay(path("nothing.qvr").c_str()));
    MainState ms;
    main_state_init(&ms, app.get());
    WindowEvent drop{};
    drop.kind = kEventDropFile;
    copy_text(drop.path, sizeof drop.path, file.string().c_str());
    main_window_event(&ms, &drop);
    ASSERT_NE(app->replays.played, nullptr);
    EXPECT_TRUE(fake_platform()->boxes.empty());
    copy_text(drop.path, sizeof drop.path, path("tenvale.gbc").c_str());
    main_window_event(&ms, &drop);
    EXPECT_EQ(app->replays.played, nullptr);
    EXPECT_TRUE(app_runs_tenvale(app.get()));
    // Refused: the box says why.
    write_file(dir / "bad.qvr", std::string("QVRP") + std::string(100, '\0'));
    copy_text(drop.path, sizeof drop.path, path("bad.qvr").c_str());
    main_window_event(&ms, &drop);
    ASSERT_EQ(fake_platform()->boxes.size(), 1u);
    EXPECT_NE(fake_platform()->boxes[0].text.find("This replay cannot be played: damaged"), std::string::npos)
        << fake_platform()->boxes[0].text;
}

}  // namespace

namespace {

struct StartSeen {
    App* app;
    bool playing = false;
};

void note_playing(void* user, int) {
    StartSeen* s = static_cast<StartSeen*>(user);
    if (s->app->replays.played) s->playing = true;
}

// corvane REPLAY: the ROM it needs comes from the remembered ones, and a replay no ROM fits is
// refused with a message that names the one it needs.
TEST_F(ReplaysTest, AReplayOnTheCommandLinePlaysOnARememberedRom) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    ASSERT_FALSE(file.empty());
    const std::string tenvale_replay = (dir / "tenvale.qvr").string();
    ASSERT_TRUE(open("tenvale.gbc"));
    press_record();
    frames(20, 'X');
    press_record();
    std::filesystem::rename(replay_files().back(), tenvale_replay);
    app_release(app.get());

    struct Case {
        std::string replay;
        bool remember_tenvale;
        bool plays;
    };
    for (const Case& c : {Case{file.string(), false, true}, Case{tenvale_replay, false, false},
                          Case{tenvale_replay, true, true}}) {
        // The settings file remembers the US ROM alone, or both.
        write_file(settings, "rom=" + path("us.gbc") + "\n" +
                                 (c.remember_tenvale ? "rom_tenvale=" + path("tenvale.gbc") + "\n" : ""));
        fake_platform_reset();
        fake_platform()->exe_folder = dir.string();
        fake_platform()->quit = true;
        StartSeen seen{app.get()};
        fake_platform()->before_pump = note_playing;
        fake_platform()->before_pump_user = &seen;
        MainState ms;
        const char* argv[] = {"corvane", c.replay.c_str()};
        EXPECT_EQ(corvane_main(&ms, app.get(), 2, argv), 0) << c.replay;
        EXPECT_EQ(seen.playing, c.plays) << c.replay;
        if (c.plays) {
            EXPECT_TRUE(fake_platform()->boxes.empty()) << c.replay;
        } else {
            ASSERT_EQ(fake_platform()->boxes.size(), 1u) << c.replay;
            EXPECT_NE(fake_platform()->boxes[0].text.find("recorded with another ROM: " +
                                                          std::string(edition_name(1))),
                      std::string::npos)
                << fake_platform()->boxes[0].text;
        }
    }
}

}  // namespace

namespace {

// The host's own change of the game (the key configuration put back once a second) is no button:
// the recording goes on from the changed state, so that it still plays back to what was seen.
TEST_F(ReplaysTest, AKeyConfigResetWhileRecordingStartsANewSegment) {
    press_record();
    frames(30, 'X');
    const GameProfile* p = app->game->profile;
    game_byte(app->game, p->mode_addr) = 4;
    game_byte(app->game, p->key_config_addr) = 0x33;
    app->next_battery_check = 0;
    battery_tick(app.get(), 50.0);
    ASSERT_STREQ(app->message, "Game key config reset to the defaults (F2: controls)");
    frames(30, 'C');
    const std::vector<uint8_t> end = state_of(app->game);
    press_record();
    ASSERT_EQ(replay_files().size(), 1u);
    EXPECT_EQ(decode(replay_files()[0]).segments.size(), 2u);
    EXPECT_EQ(play_apart(replay_files()[0]), end);
}

}  // namespace

namespace {

// The table width belongs to the replay while it plays (it changes the game's course) and to the
// player again afterwards, F8 pressed during playback included.
TEST_F(ReplaysTest, TheTableWidthIsTheReplaysUntilThePlayerTakesOver) {
    std::vector<uint8_t> end;
    const std::filesystem::path file = record(&end);
    ASSERT_TRUE(play(file));
    run_hot_key(app.get(), action_toggle_narrow);
    ASSERT_TRUE(app->settings.narrow);
    frames(static_cast<int>(app->replays.played->frames));
    EXPECT_FALSE(app->game->narrow_table);
    EXPECT_EQ(state_of(app->game), end);
    frames(1);
    EXPECT_EQ(app->replays.played, nullptr);
    EXPECT_TRUE(app->game->narrow_table);
}

}  // namespace
