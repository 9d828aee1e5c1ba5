// A virtual game controller on SDL's own joystick layer, played through the real window layer and the
// host's main loop: its buttons and stick reach the game's frame step, and the game's motor reaches
// the controller's rumble.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "platform/window.h"
#include "tests/support/game_rig.h"

namespace {

// One call SDL made to the virtual pad's rumble function, with the strengths of its low and high
// frequency motors, each from 0 to 65535.
struct RumbleCall {
    uint16_t low;
    uint16_t high;
};

// Global because SDL calls record_rumble as a plain C function. SetUp clears it, so the counts in
// a test start from zero.
std::vector<RumbleCall> g_rumbles;

// Stands in for the pad's motors. Returning 0 tells SDL that the rumble worked.
int SDLCALL record_rumble(void*, Uint16 low, Uint16 high) {
    g_rumbles.push_back(RumbleCall{low, high});
    return 0;
}

// Each test gets its own app, game rig, main state and window, while the platform layer is started
// once for the whole suite. A test attaches the virtual pad itself, so it can also look at the
// time before one exists.
class SdlGamepad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The driver names must be in the environment before SDL starts its video and audio, so
        // they are set ahead of platform_process_start. The dummy drivers need no display and no
        // sound card.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        platform_process_start();
    }
    static void TearDownTestSuite() { platform_process_end(); }

    // The order follows who points at whom: the rig's game is lent to the app, the main state is
    // built on the app, and the window comes last because it hands the main state to its event
    // handler.
    void SetUp() override {
        g_rumbles.clear();
        dir = std::filesystem::temp_directory_path() / "corvane_sdl_gamepad";
        std::filesystem::create_directories(dir);
        app = std::make_unique<App>();
        app_init(app.get(), (dir / "corvane.ini").string().c_str());
        app_connect_rooms(app.get());
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain, 0)) << rig.error;
        app->game = rig.ctx;
        ms = std::make_unique<MainState>();
        main_state_init(ms.get(), app.get());
        ASSERT_TRUE(platform_window_create(160, 290, main_window_event, ms.get()));
    }

    // Takes things down in the reverse direction. The host's pad handles and the test's own
    // joystick are closed before the device is detached, and the window goes while the main state
    // its handler points at still exists.
    void TearDown() override {
        gamepads_close(&ms->pads);
        if (joystick) SDL_JoystickClose(joystick);
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        platform_window_destroy();
        app->game = nullptr;  // the rig owns it
        rig_close(&rig);
        saver_idle();
        app_release(app.get());
        // With an error code remove_all reports trouble there instead of throwing, so a leftover
        // folder does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Plugs in the virtual pad. SDL checks the version field of the description; the game
    // controller type with the full set of axes and buttons lets SDL offer it as a controller and
    // not just as a joystick.
    void attach() {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Corvane test pad";
        desc.Rumble = record_rumble;
        // This is a device index, which detaching takes back. Setting buttons and axes needs the
        // opened joystick instead, hence the second member.
        device = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        // A virtual axis starts at 0, which for a trigger is half way; a released one rests at the bottom.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    // Sets the button's state on the virtual device; the host sees it when a later loop turn reads
    // the pad.
    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick, b, down ? SDL_PRESSED : SDL_RELEASED);
    }
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }

    // A loop turn that ran a frame; the refresh wait runs on its timer here.
    void frame_turn() {
        // A single turn may pass without running a frame, so up to ten are tried and the loop
        // stops at the first that raises frames_run. A failed ASSERT here leaves this helper, not
        // the test that called it.
        const uint32_t before = ms->frames_run;
        for (int i = 0; i < 10 && ms->frames_run == before; i++) ASSERT_TRUE(main_loop_turn(ms.get()));
        ASSERT_NE(ms->frames_run, before);
    }
    // Turns until the controller is found: the search for a pad runs once a second, so a pad plugged
    // in while the game runs is found within about that.
    void find_pad() {
        // Three seconds leave ample room for a search made once a second. The unsigned difference
        // stays right even if the tick counter wraps.
        const uint32_t start = SDL_GetTicks();
        while (app->pad_state == kNoPad && SDL_GetTicks() - start < 3000) frame_turn();
        ASSERT_NE(app->pad_state, kNoPad);
    }
    // The buttons as the emulated machine sees them after the host's bindings, one bit per button,
    // set while it is held.
    uint8_t joypad() const { return rig.ctx->machine.s.joypad; }

    std::filesystem::path dir;
    std::unique_ptr<App> app;
    std::unique_ptr<MainState> ms;
    GameRig rig;
    // A device of -1 and a null joystick mean that nothing is attached, and TearDown then skips
    // them.
    int device = -1;
    SDL_Joystick* joystick = nullptr;
};

TEST_F(SdlGamepad, ButtonsAndStickReachTheFrameStep) {
    frame_turn();
    EXPECT_EQ(app->pad_state, kNoPad);
    attach();
    find_pad();  // plugged in while the game runs
    // 0 is a pad that is present with nothing pressed, which is different from kNoPad.
    EXPECT_EQ(app->pad_state, 0);
    EXPECT_EQ(joypad(), 0);

    // Each button is checked at two places: pad_bit is its bit number in the host's pad_state, and
    // joypad the byte the game gets from the default bindings. Several buttons may share a game
    // bit, as A and RB both give 0x01. An unbound one such as Guide shows in pad_state but leaves
    // the game's byte at 0.
    const struct {
        const char* name;
        SDL_GameControllerButton button;
        int32_t pad_bit;
        uint8_t joypad;
    } buttons[] = {
        {"A", SDL_CONTROLLER_BUTTON_A, kPadA, 0x01},
        {"B", SDL_CONTROLLER_BUTTON_B, kPadB, 0x02},
        {"X", SDL_CONTROLLER_BUTTON_X, kPadX, 0x02},
        {"Y", SDL_CONTROLLER_BUTTON_Y, kPadY, 0x04},
        {"Back", SDL_CONTROLLER_BUTTON_BACK, kPadBack, 0x04},
        {"Start", SDL_CONTROLLER_BUTTON_START, kPadStart, 0x08},
        {"Guide (unbound)", SDL_CONTROLLER_BUTTON_GUIDE, kPadGuide, 0x00},
        {"left stick click (unbound)", SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftStickClick, 0x00},
        {"LB", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLb, 0x20},
        {"RB", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRb, 0x01},
        {"D-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp, 0x40},
        {"D-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown, 0x80},
        {"D-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft, 0x20},
        {"D-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight, 0x10},
    };
    for (const auto& b : buttons) {
        button(b.button, true);
        frame_turn();
        // The whole mask is compared, so a resting stick or trigger that counted as pressed would
        // fail here too.
        EXPECT_EQ(app->pad_state, 1 << b.pad_bit) << b.name;
        EXPECT_EQ(joypad(), b.joypad) << b.name;
        button(b.button, false);
        frame_turn();
        EXPECT_EQ(joypad(), 0) << b.name;
    }

    // Stick values run from -32768 to 32767, and SDL's vertical axis grows downwards, so -30000 is
    // up. 12000 is a little over a third of the way and must not count as a direction yet. The
    // triggers act like the shoulder buttons on their side: 0x20 on the left, 0x01 on the right.
    const struct {
        const char* name;
        SDL_GameControllerAxis axis;
        int16_t value;
        uint8_t joypad;
    } moves[] = {
        {"stick left", SDL_CONTROLLER_AXIS_LEFTX, -30000, 0x20},
        {"stick right", SDL_CONTROLLER_AXIS_LEFTX, 30000, 0x10},
        {"stick a little right", SDL_CONTROLLER_AXIS_LEFTX, 12000, 0x00},
        {"stick up", SDL_CONTROLLER_AXIS_LEFTY, -30000, 0x40},
        {"stick down", SDL_CONTROLLER_AXIS_LEFTY, 30000, 0x80},
        {"left trigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 0x20},
        {"right trigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 0x01},
    };
    for (const auto& m : moves) {
        const bool trigger =
            m.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || m.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        axis(m.axis, m.value);
        frame_turn();
        EXPECT_EQ(joypad(), m.joypad) << m.name;
        // Back to rest before the next row, or two inputs would add up. A trigger rests at the
        // bottom of its range, a stick in the middle.
        axis(m.axis, trigger ? -32768 : 0);
        frame_turn();
        EXPECT_EQ(joypad(), 0) << m.name;
    }
}

TEST_F(SdlGamepad, RumbleFollowsTheMotorAndStopsWhenTheGameDoes) {
    attach();
    find_pad();
    EXPECT_TRUE(g_rumbles.empty());
    // The motor is switched in the machine's state directly, as a game would do through its
    // cartridge. Two frames with it on must give one call, since an unchanged motor is not sent
    // again.
    rig.ctx->machine.s.rumble = 1;
    frame_turn();
    frame_turn();
    ASSERT_EQ(g_rumbles.size(), 1u);
    EXPECT_EQ(g_rumbles[0].low, 30000);
    EXPECT_EQ(g_rumbles[0].high, 42000);
    rig.ctx->machine.s.rumble = 0;
    frame_turn();
    ASSERT_EQ(g_rumbles.size(), 2u);
    EXPECT_EQ(g_rumbles[1].low, 0);
    EXPECT_EQ(g_rumbles[1].high, 0);
    rig.ctx->machine.s.rumble = 1;
    frame_turn();
    ASSERT_EQ(g_rumbles.size(), 3u);
    // Pausing stops it at once.
    app->paused = true;
    // A bare turn, because frame_turn insists on a frame being run. The motor is still on in the
    // machine, so this stop comes from the pause alone.
    ASSERT_TRUE(main_loop_turn(ms.get()));
    ASSERT_EQ(g_rumbles.size(), 4u);
    EXPECT_EQ(g_rumbles[3].low, 0);
    EXPECT_EQ(g_rumbles[3].high, 0);
}

TEST_F(SdlGamepad, UnpluggedControllerIsGoneAtOnce) {
    attach();
    find_pad();
    // A is held while the pad goes away, so the test also shows that a button does not stay
    // pressed after its pad.
    button(SDL_CONTROLLER_BUTTON_A, true);
    frame_turn();
    EXPECT_EQ(joypad(), 0x01);
    SDL_JoystickClose(joystick);
    // Cleared, like device below, so that TearDown does not close or detach a second time.
    joystick = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
    device = -1;
    frame_turn();
    EXPECT_EQ(app->pad_state, kNoPad);
    EXPECT_EQ(joypad(), 0);
}

}  // namespace
