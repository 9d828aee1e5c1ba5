// Gamepads in the main loop on the stand-in platform: pad buttons reach the frame step, HID events
// reach their pads, and the motor follows the game while it runs and stops whenever it does not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/gamepad.h"
#include "host/main_loop.h"
#include "host/rom_files.h"
#include "tests/host/host_fixture.h"

namespace {

// Runs whole main loop turns against the fake platform and checks both ends of the gamepad path:
// the pad state and the game's joypad byte going in, the recorded rumble calls going out. A test
// plants a pad reading, a window event or the game's rumble flag, then takes turn() where frames
// must run or idle_turn() where none may. No test here clears the rumble list, so an expectation
// on its size or full content covers the whole test. The last test goes through corvane_main
// instead, to see the motor stopped at exit.
constexpr uint32_t kKeyP = 0x50;

std::vector<std::vector<int32_t>> rumbles() {
    std::vector<std::vector<int32_t>> out;
    for (const FakeRumble& r : fake_platform()->rumbles) out.push_back({r.pad, r.left, r.right});
    return out;
}

// Rows are pad, left, right, in the order rumbles() builds them, so both constants fit only tests
// that plug in pad 0.
const std::vector<int32_t> kOn = {0, 30000, 42000};
const std::vector<int32_t> kOff = {0, 0, 0};

class PadLoop : public MainLoopTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // A fatal failure inside start_loop() returns from that function alone; the wrapper also
        // ends SetUp.
        ASSERT_NO_FATAL_FAILURE(start_loop());
    }

    uint8_t joypad() const { return app->game->machine.s.joypad; }
    void motor(bool on) { app->game->machine.s.rumble = on ? 1 : 0; }
    // One active turn that ran at least one frame (the pacer may give a refresh none).
    void turn() {
        // Stops at the first turn that raises frames_run and gives up after four. A failed
        // assertion here leaves this helper, while the calling test carries on.
        const uint32_t before = ms->frames_run;
        for (int i = 0; i < 4 && ms->frames_run == before; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
        ASSERT_NE(ms->frames_run, before);
    }
    void idle_turn() {
        const uint32_t before = ms->frames_run;
        ASSERT_TRUE(main_loop_turn(ms.get()));
        ASSERT_EQ(ms->frames_run, before);
    }
    // Queues the press and the release together, so the next turn finds a complete key stroke.
    void press_key(uint32_t key) {
        WindowEvent e{};
        e.kind = kEventKey;
        e.key = key;
        e.down = true;
        fake_push_event(e);
        e.down = false;
        fake_push_event(e);
    }
};

TEST_F(PadLoop, PadButtonsReachTheFrameStepThroughTheBindings) {
    turn();
    EXPECT_EQ(app->pad_state, kNoPad);
    EXPECT_EQ(joypad(), 0);
    fake()->pads[0].connected = true;
    fake()->pads[0].reading = PadReading{0x1000 | 0x0004, 0, 0, 0, 0};  // A and D-pad left
    // The turn above already searched for a pad in vain, and searches are a second apart. Without
    // this step the new pad would not be looked for yet.
    fake()->tick_ms += 1000;
    turn();
    // Pad A gives joypad bit 0x01 and D-pad left gives 0x20.
    EXPECT_EQ(joypad(), 0x01 | 0x20);
    // Held past the trigger threshold: RT is bound to a too; the stick down to Down.
    fake()->pads[0].reading = PadReading{0, 0, 200, 0, -30000};
    // RT at 200 is above its threshold of 40 and the stick at -30000 is beyond -16000. The clock
    // can stay put, because a pad already found is read at every poll.
    turn();
    EXPECT_EQ(joypad(), 0x01 | 0x80);
    fake()->pads[0].connected = false;
    turn();
    EXPECT_EQ(app->pad_state, kNoPad);
    EXPECT_EQ(joypad(), 0);
}

TEST_F(PadLoop, WhileTheControlsWindowIsOpenThereIsNoPad) {
    fake()->pads[0].connected = true;
    fake()->pads[0].reading = PadReading{0x1000, 0, 0, 0, 0};
    turn();
    EXPECT_EQ(app->pad_state, 1 << kPadA);
    ms->controls_open = true;
    // The pad is still connected with A held, so the state below has to be dropped because of the
    // open window and not because of a lost pad.
    idle_turn();
    EXPECT_EQ(app->pad_state, kNoPad);
}

TEST_F(PadLoop, HidReportsAndRemovalsArriveAsWindowEvents) {
    FakeHidDevice d;
    d.device = 77;
    d.decode = [](const uint8_t* report, uint32_t length, HidReading* out) {
        // The first report byte is taken as a button number, with 0 for no button.
        if (length >= 1 && report[0]) out->buttons[out->button_count++] = report[0];
    };
    fake()->hid_devices.push_back(d);
    static const uint8_t start_button[1] = {10};
    WindowEvent e{};
    e.kind = kEventHidInput;
    e.device = 77;
    e.data = start_button;
    e.size = 1;
    fake_push_event(e);
    turn();
    EXPECT_EQ(app->pad_state, 1 << kPadStart);
    EXPECT_EQ(joypad(), 0x08);
    WindowEvent gone{};
    gone.kind = kEventDeviceRemoved;
    gone.device = 77;
    fake_push_event(gone);
    turn();
    EXPECT_EQ(app->pad_state, kNoPad);
    // The first report opened an entry for the device; the removal has to close it again, or it
    // would leak.
    EXPECT_EQ(fake()->hid_open_entries, 0);
}

TEST_F(PadLoop, MotorFollowsTheGameAndTheVibrationSetting) {
    fake()->pads[0].connected = true;
    turn();
    EXPECT_TRUE(fake()->rumbles.empty());
    motor(true);
    turn();
    turn();
    // Two turns with the motor on give one call, since only a change is sent.
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{kOn}));
    // The game's rumble flag stays at 1 here, so the off call comes from the setting alone, and
    // setting it back brings the motor on again.
    app->settings.vibration = false;
    turn();
    EXPECT_EQ(rumbles().back(), kOff);
    app->settings.vibration = true;
    turn();
    motor(false);
    turn();
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{kOn, kOff, kOn, kOff}));
}

TEST_F(PadLoop, MotorStopsWhileTheGameDoesNotRun) {
    fake()->pads[0].connected = true;
    motor(true);
    turn();
    ASSERT_EQ(rumbles().size(), 1u);
    press_key(kKeyP);  // pause
    idle_turn();
    EXPECT_EQ(rumbles().back(), kOff);
    press_key(kKeyP);
    turn();
    EXPECT_EQ(rumbles().back(), kOn);
    fake()->minimised = true;
    idle_turn();
    EXPECT_EQ(rumbles().back(), kOff);
    EXPECT_EQ(rumbles().size(), 4u);
}

TEST_F(PadLoop, MotorStopsWhileThePauseMenuHoldsTheGame) {
    fake()->pads[0].connected = true;
    motor(true);
    app->settings.handheld = true;
    turn();
    ASSERT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{kOn}));
    app->ui.menu_open = true;
    // This is turn() and not idle_turn(): frames are still counted under the open menu, so the
    // motor cannot rely on a lack of frames to be stopped.
    turn();
    EXPECT_EQ(rumbles().back(), kOff);
    app->ui.menu_open = false;
    turn();
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{kOn, kOff, kOn}));
}

class PadShutDown : public HostTest {};

TEST_F(PadShutDown, MotorIsOffAfterTheProgramEnds) {
    TestGames games;
    std::string error;
    ASSERT_TRUE(make_test_games(&games, &error)) << error;
    write_file(dir / "us.gbc", games.us_rom);
    fake_platform()->exe_folder = dir.string();
    fake_platform()->pads[0].connected = true;
    app->open_game = open_test_game;
    app->open_game_user = &games;
    fake_platform()->before_pump_user = app.get();
    // The lambda captures nothing and gets the App through the user pointer. The motor goes on
    // before pump 0, and pump 3 ends the program with the game's flag still at 1.
    fake_platform()->before_pump = [](void* user, int pump) {
        App* a = static_cast<App*>(user);
        if (pump == 0) a->game->machine.s.rumble = 1;
        if (pump == 3) fake_platform()->quit = true;
    };
    auto ms = std::make_unique<MainState>();
    const std::string rom = path("us.gbc");
    const char* argv[] = {"corvane", rom.c_str()};
    ASSERT_EQ(corvane_main(ms.get(), app.get(), 2, argv), 0);
    // The closing off call therefore comes from the shutdown, not from the game.
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{kOn, kOff}));
}

}  // namespace
