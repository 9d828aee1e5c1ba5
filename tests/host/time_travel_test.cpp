// Rewind and fast-forward held in the main loop on the stand-in platform, with a game in table-like
// play: the pictures go back frame by frame, the game then goes on exactly as it did the first time,
// the sound is silent while rewinding, fast-forward keeps to its factor and the sound queue; loads,
// restarts, battery saves, the pause menu's REWIND and the self-test's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/rewind.h"
#include "game/save_state.h"
#include "machine/apu_state.h"
#include "machine/machine.h"
#include "host/time_travel.h"
#include "tests/host/host_fixture.h"
#include "tests/support/table_play.h"

namespace {

constexpr uint32_t kKeyR = 0x52;
constexpr uint32_t kKeyF = 0x46;

std::vector<uint8_t> state_of(const GameContext* c) {
    std::vector<uint8_t> s(game_state_size());
    game_save_state(c, s.data());
    return s;
}

std::vector<uint32_t> picture_of(const GameContext* c) {
    const PictureView v = game_picture(c);
    std::vector<uint32_t> p;
    for (int y = 0; y < v.height; y++)
        p.insert(p.end(), v.pixels + y * v.stride, v.pixels + y * v.stride + v.width);
    return p;
}

// Where two states part, or "" when they are the same. With a sound device, the sound unit's output
// stage (rate, resampler, filters, ring) is the running program's, steered by its rate control as
// after a load: it counts only without one.
std::string difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y,
                       bool output_counts = false) {
    if (x.size() != y.size()) return "sizes differ";
    const size_t apu = kStateSnapshotAt + offsetof(MachineSnapshot, apu);
    const size_t output_at = apu + offsetof(ApuState, output_rate);
    const size_t output_end = apu + sizeof(ApuState);
    for (size_t i = kStateSnapshotAt; i < x.size(); i++) {
        if (!output_counts && i >= output_at && i < output_end) continue;
        if (x[i] != y[i]) return "state byte " + std::to_string(i);
    }
    return "";
}

class TimeTravel : public MainLoopTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(table_play_open(&rig)) << rig.error;
        const std::vector<uint8_t> rom = rig.as.rom;
        rig_close(&rig);
        ASSERT_NO_FATAL_FAILURE(start_loop_with(rom, table_play_open_image, &rig));
        // The device plays what the program writes, as a card does.
        fake()->before_pump = [](void*, int) { fake_audio_play(800 * 4); };
    }
    void TearDown() override {
        MainLoopTest::TearDown();
        rig_close(&rig);
    }

    uint64_t frame() const { return app->game->machine.s.frame_counter; }
    void key(uint32_t vk, bool down) { app_on_key(app.get(), vk, down, false); }
    // One turn; the state and picture of the frame it ended on are kept by the frame's number the
    // first time it is seen.
    void turn() {
        ASSERT_TRUE(main_loop_turn(ms.get()));
        if (keep && !seen.count(frame())) {
            seen[frame()] = state_of(app->game);
            pictures[frame()] = picture_of(app->game);
        }
    }
    void turns(int n) {
        for (int i = 0; i < n; i++) ASSERT_NO_FATAL_FAILURE(turn());
    }
    double queued() const {
        const AudioOut& a = ms->audio;
        return static_cast<double>(a.written_frames) - static_cast<double>(a.played_bytes / 4) +
               a.staging_count;
    }
    bool staging_silent() const {
        for (int32_t i = 0; i < ms->audio.staging_count; i++) {
            if (ms->audio.staging[i] != 0) return false;
        }
        return true;
    }

    GameRig rig;
    bool keep = true;
    std::map<uint64_t, std::vector<uint8_t>> seen;
    std::map<uint64_t, std::vector<uint32_t>> pictures;
};

TEST_F(TimeTravel, HoldingRewindPlaysBackwardsSilentlyAndLettingGoGoesOnExactly) {
    ASSERT_NO_FATAL_FAILURE(turns(180));
    const uint64_t top = frame();
    ASSERT_GE(top, 170u);
    EXPECT_GE(travel_frames_available(app.get()), 170);
    EXPECT_NE(ms->audio.held_frame, 0u) << "the game makes sound";

    key(kKeyR, true);
    uint64_t last = top;
    for (int i = 0; i < 60; i++) {
        ASSERT_NO_FATAL_FAILURE(turn());
        // Each refresh goes back as many frames as it would have played, one here.
        ASSERT_LT(frame(), last) << "turn " << i;
        ASSERT_GE(frame() + 2, last) << "turn " << i;
        last = frame();
        ASSERT_TRUE(seen.count(frame())) << frame();
        // The state and the picture of that frame, as the game had them the first time.
        ASSERT_EQ(difference(state_of(app->game), seen[frame()]), "") << "frame " << frame();
        ASSERT_EQ(picture_of(app->game), pictures[frame()]) << "frame " << frame();
    }
    EXPECT_LE(frame(), top - 55);
    EXPECT_EQ(ms->audio.fade, kAudioFadeFrames);
    EXPECT_TRUE(staging_silent());
    const char* status = window_text(app.get());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::string(status).rfind("Rewinding: ", 0), 0u) << status;
    EXPECT_NE(std::string(status).find(" s left to rewind"), std::string::npos) << status;

    // Let go: the game goes on from there as it did the first time (no key was held then either).
    key(kKeyR, false);
    const uint64_t from = frame();
    ASSERT_NO_FATAL_FAILURE(turns(40));
    EXPECT_GT(frame(), from + 35);
    ASSERT_TRUE(seen.count(frame()));
    EXPECT_EQ(difference(state_of(app->game), seen[frame()]), "");
    EXPECT_EQ(window_text(app.get()), nullptr) << "the rewinding text goes with the key";
    EXPECT_EQ(ms->audio.fade, 0) << "the sound is back";
}

// Without a sound device nothing steers the output rate: every byte of the state comes back.
TEST_F(TimeTravel, WithoutASoundDeviceEveryByteComesBack) {
    audio_close(&ms->audio);
    ASSERT_NO_FATAL_FAILURE(turns(120));
    key(kKeyR, true);
    for (int i = 0; i < 40; i++) {
        ASSERT_NO_FATAL_FAILURE(turn());
        ASSERT_TRUE(seen.count(frame()));
        ASSERT_EQ(difference(state_of(app->game), seen[frame()], true), "") << "frame " << frame();
    }
    key(kKeyR, false);
    ASSERT_NO_FATAL_FAILURE(turns(30));
    ASSERT_TRUE(seen.count(frame()));
    EXPECT_EQ(difference(state_of(app->game), seen[frame()], true), "") << "frame " << frame();
}

TEST_F(TimeTravel, FastForwardRunsTheFactorPerRefreshAndKeepsTheSoundQueue) {
    keep = false;
    ASSERT_NO_FATAL_FAILURE(turns(120));
    const double target = ms->audio.rc.target;
    const uint64_t before = frame();
    const uint32_t refreshes_before = ms->frames_run;
    key(kKeyF, true);
    ASSERT_NO_FATAL_FAILURE(turns(120));
    const uint64_t fast = frame() - before;
    const uint32_t slots = ms->frames_run - refreshes_before;
    // 8 frames for every frame a refresh would have run, never more.
    EXPECT_EQ(fast, 8u * slots);
    EXPECT_GE(fast, 8u * 115);
    EXPECT_STREQ(window_text(app.get()), "Fast-forward (8x)");
    EXPECT_EQ(ms->audio.fade, kAudioFadeFrames) << "silent by default";
    // Its sound is one frame's worth a slot: the queue stays where the rate control keeps it.
    EXPECT_LT(std::abs(queued() - target), 1600.0) << queued() << " target " << target;

    key(kKeyF, false);
    const uint64_t released = frame();
    ASSERT_NO_FATAL_FAILURE(turn());
    EXPECT_LE(frame() - released, 2u) << "normal pacing at the next refresh";
    double largest = 0;
    for (int i = 0; i < 60; i++) {
        ASSERT_NO_FATAL_FAILURE(turn());
        largest = std::max(largest, queued());
    }
    EXPECT_LT(largest, ms->audio.rc.max_queue);
    EXPECT_LT(std::abs(queued() - target), 1600.0) << queued() << " target " << target;
    EXPECT_EQ(ms->audio.fade, 0);
}

TEST_F(TimeTravel, FastForwardFactorAndSpedUpSoundFollowTheSettings) {
    keep = false;
    app->settings.fast_forward = 3;
    app->settings.fast_forward_sound = true;
    ASSERT_NO_FATAL_FAILURE(turns(60));
    const uint64_t before = frame();
    const uint32_t slots_before = ms->frames_run;
    key(kKeyF, true);
    ASSERT_NO_FATAL_FAILURE(turns(60));
    EXPECT_EQ(frame() - before, 3u * (ms->frames_run - slots_before));
    EXPECT_EQ(ms->audio.fade, 0) << "sped-up sound is heard";
    EXPECT_FALSE(staging_silent());
}

TEST_F(TimeTravel, SelfTestRefusesBothWithAMessage) {
    keep = false;
    ms->selftest = true;
    ms->selftest_seconds = 1000;
    struct Case {
        uint32_t key;
        const char* text;
    };
    const Case cases[] = {{kKeyR, "Rewind is off during the self-test"},
                          {kKeyF, "Fast-forward is off during the self-test"}};
    ASSERT_NO_FATAL_FAILURE(turns(30));
    for (const Case& c : cases) {
        const uint64_t before = frame();
        const uint32_t slots = ms->frames_run;
        key(c.key, true);
        ASSERT_NO_FATAL_FAILURE(turns(10));
        EXPECT_EQ(frame() - before, ms->frames_run - slots) << c.text;
        EXPECT_STREQ(window_text(app.get()), c.text);
        key(c.key, false);
    }
    app->settings.handheld = true;
    set_menu_open(&app->ui, true);
    const uint64_t at = frame();
    run_menu_action(app.get(), kActionRewind);
    EXPECT_EQ(frame(), at);
    EXPECT_STREQ(app->ui.message, "Rewind is off during the self-test");
}

// A replaced state takes the place of the frame it replaced: one step back from just after the load
// (or the restart) is the frame before the one that was running then.
TEST_F(TimeTravel, RewindGoesBackAcrossAQuickLoadAndARestart) {
    ASSERT_NO_FATAL_FAILURE(turns(60));
    quick_save(app.get());
    ASSERT_NO_FATAL_FAILURE(turns(60));
    const uint64_t before_load = frame();
    quick_load(app.get());
    ASSERT_STREQ(app->message, "State loaded");
    const std::vector<uint8_t> loaded = state_of(app->game);
    const int64_t at_load = travel_frames_available(app.get());
    ASSERT_NO_FATAL_FAILURE(turns(20));
    const int64_t since = travel_frames_available(app.get()) - at_load;
    ASSERT_GE(since, 18);
    ASSERT_EQ(travel_back(app.get(), since), since);
    EXPECT_EQ(difference(state_of(app->game), loaded), "");
    ASSERT_EQ(travel_back(app.get(), 1), 1);
    ASSERT_EQ(frame(), before_load - 1);
    EXPECT_EQ(difference(state_of(app->game), seen[frame()]), "") << "before the load";

    const uint64_t before_restart = frame();
    const int64_t at_restart = travel_frames_available(app.get());
    restart_game(app.get());
    const GameContext* restarted = app->game;
    ASSERT_NO_FATAL_FAILURE(turns(10));
    const int64_t back = travel_frames_available(app.get()) - at_restart + 1;
    ASSERT_EQ(travel_back(app.get(), back), back);
    EXPECT_EQ(app->game, restarted);
    ASSERT_EQ(frame(), before_restart - 1);
    EXPECT_EQ(difference(state_of(app->game), seen[frame()]), "") << "before the restart";
}

TEST_F(TimeTravel, BatterySavesOnDiskStayAsTheGameWroteThem) {
    keep = false;
    uint32_t len = 0;
    ASSERT_NE(game_battery_ram(app->game, &len), nullptr);
    ASSERT_GT(len, 0u);
    ASSERT_NO_FATAL_FAILURE(turns(30));
    // The game saves: its RAM changes and reaches the disk.
    uint8_t* ram = const_cast<uint8_t*>(game_battery_ram(app->game, &len));
    ram[0] ^= 0x5A;
    const uint8_t saved = ram[0];
    save_battery(app.get(), false, false);
    ASSERT_EQ(static_cast<uint8_t>(read_file(dir / "us.sav").at(0)), saved);
    ASSERT_NO_FATAL_FAILURE(turns(10));
    ASSERT_EQ(travel_back(app.get(), 20), 20);
    EXPECT_NE(game_battery_ram(app->game, &len)[0], saved) << "the RAM goes back";
    save_battery(app.get(), false, false);
    app_release(app.get());
    EXPECT_EQ(static_cast<uint8_t>(read_file(dir / "us.sav").at(0)), saved) << "the file does not";
}

TEST_F(TimeTravel, InHandheldModeHoldingRewindShowsEachStepToo) {
    app->settings.handheld = true;
    ASSERT_NO_FATAL_FAILURE(turns(90));
    const uint64_t top = frame();
    const size_t paints = fake()->paints.size();
    key(kKeyR, true);
    for (int i = 0; i < 20; i++) {
        ASSERT_NO_FATAL_FAILURE(turn());
        ASSERT_EQ(picture_of(app->game), pictures[frame()]) << "frame " << frame();
    }
    key(kKeyR, false);
    EXPECT_LE(frame(), top - 18);
    EXPECT_EQ(fake()->paints.size(), paints + 20);
    EXPECT_EQ(std::string(app->ui.message).rfind("Rewinding: ", 0), 0u) << app->ui.message;
    ASSERT_NO_FATAL_FAILURE(turn());
    EXPECT_EQ(app->ui.message[0], 0) << "the text goes with the key";
}

TEST_F(TimeTravel, PauseMenuRewindGoesBackFiveSecondsAndStaysPaused) {
    keep = false;
    app->settings.handheld = true;
    ASSERT_NO_FATAL_FAILURE(turns(400));
    set_menu_open(&app->ui, true);
    const uint64_t at = frame();
    run_menu_action(app.get(), kActionRewind);
    EXPECT_EQ(frame(), at - kMenuRewindFrames);
    EXPECT_TRUE(app->ui.menu_open);
    EXPECT_EQ(std::string(app->ui.message).rfind("Back 5.0 s", 0), 0u) << app->ui.message;
    ASSERT_NO_FATAL_FAILURE(turns(5));
    EXPECT_EQ(frame(), at - kMenuRewindFrames) << "the game stands under the menu";
    // Holding R under the menu does nothing: the keys belong to the menu.
    key(kKeyR, true);
    ASSERT_NO_FATAL_FAILURE(turns(5));
    EXPECT_EQ(frame(), at - kMenuRewindFrames);
    key(kKeyR, false);
    // A second press goes back as far as the buffer reaches.
    run_menu_action(app.get(), kActionRewind);
    run_menu_action(app.get(), kActionRewind);
    EXPECT_EQ(travel_frames_available(app.get()), 0);
    run_menu_action(app.get(), kActionRewind);
    EXPECT_STREQ(app->ui.message, "Nothing more to rewind");
}

}  // namespace

namespace {

class TimeTravelGames : public MainLoopTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_loop());
        write_file(dir / "tenvale.gbc", games.tenvale_rom);
    }
    void turns(int n) {
        for (int i = 0; i < n; i++) {
            ASSERT_TRUE(main_loop_turn(ms.get()));
            const uint64_t f = app->game->machine.s.frame_counter;
            if (!app_runs_tenvale(app.get()) && !us_seen.count(f)) us_seen[f] = state_of(app->game);
        }
    }
    std::map<uint64_t, std::vector<uint8_t>> us_seen;  // the US game's states by frame
};

// Past a game switch the rewind opens the earlier game again, from its remembered ROM.
TEST_F(TimeTravelGames, RewindIntoTheOtherGameOpensItAgain) {
    ASSERT_NO_FATAL_FAILURE(turns(30));
    const uint64_t us_frame = app->game->machine.s.frame_counter;
    const int64_t at_switch = travel_frames_available(app.get());
    char error[512];
    ASSERT_TRUE(app_open_rom(app.get(), path("tenvale.gbc").c_str(), error, sizeof error)) << error;
    ASSERT_TRUE(app_runs_tenvale(app.get()));
    ASSERT_NO_FATAL_FAILURE(turns(30));
    const int64_t since = travel_frames_available(app.get()) - at_switch;
    ASSERT_EQ(travel_back(app.get(), since), since);
    EXPECT_TRUE(app_runs_tenvale(app.get())) << "just after the switch";
    ASSERT_EQ(travel_back(app.get(), 1), 1);
    EXPECT_FALSE(app_runs_tenvale(app.get()));
    EXPECT_EQ(std::string(app->rom_path), path("us.gbc"));
    ASSERT_EQ(app->game->machine.s.frame_counter, us_frame - 1);
    EXPECT_EQ(difference(state_of(app->game), us_seen[us_frame - 1]), "");
    // And forward in time nothing is left: the buffer went back with it.
    EXPECT_EQ(travel_frames_available(app.get()), at_switch - 1);
    // Playing on records in this game again.
    ASSERT_NO_FATAL_FAILURE(turns(10));
    EXPECT_GE(travel_frames_available(app.get()), at_switch + 8);
}

TEST_F(TimeTravelGames, HeldKeysComeFromKeysAndPadButtonsAsBound) {
    EXPECT_FALSE(travel_key_held(app.get(), kSlotRewind));
    app->pad_state = 1 << kPadLeftStickClick;
    EXPECT_TRUE(travel_key_held(app.get(), kSlotRewind));
    EXPECT_FALSE(travel_key_held(app.get(), kSlotFastForward));
    app->pad_state = 1 << kPadRightStickClick;
    EXPECT_TRUE(travel_key_held(app.get(), kSlotFastForward));
    app->pad_state = -1;  // no gamepad: its bits count for nothing
    EXPECT_FALSE(travel_key_held(app.get(), kSlotFastForward));
    // A Game Boy button is not a held key of the host, and R bound to it is R no more for rewind.
    app_on_key(app.get(), 'Z', true, false);
    EXPECT_FALSE(travel_key_held(app.get(), kSlotLeft));
    ASSERT_TRUE(bind_input(app.get(), kSlotLeft, kColumnKeys, 'R'));
    app_on_key(app.get(), 'R', true, false);
    EXPECT_FALSE(travel_key_held(app.get(), kSlotRewind));
    EXPECT_EQ(joypad_from_input(app.get()) & 0x20, 0x20);
    ASSERT_TRUE(bind_input(app.get(), kSlotRewind, kColumnKeys, 'Q'));
    app_on_key(app.get(), 'Q', true, false);
    EXPECT_TRUE(travel_key_held(app.get(), kSlotRewind));
}

}  // namespace
