/*
 * These tests drive gamepad input and rumble on Win32 without a real pad. XInput calls go to a
 * test library whose extra exports set a pad's state and hand back a log of rumble calls; a HID
 * pad is played by FakeHidPad, which answers both the raw-input read and the host's HID services.
 * The first tests call the gamepad services directly. The later ones create the main window and
 * turn the host's main loop by hand, so that a pad state or a posted message travels through the
 * window layer into the game or the controls window. The library's state and the thread's message
 * queue outlive a test, so fixtures reset or drain them.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <xinput.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/controls.h"
#include "host/controls_window.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/main_state.h"
#include "host/main_window.h"
#include "host/startup.h"
#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "host/text.h"
#include "platform/win32/win32_shared.h"
#include "platform/window.h"
#include "tests/support/game_rig.h"

namespace {

using TestPadFn = void (*)(DWORD index, BOOL connected, const XINPUT_GAMEPAD* state);
using TestRumblesFn = int (*)(DWORD* out, int max_calls);

// Fn appears only in the return type, so the caller has to name it. The step through void (*)()
// keeps compilers from warning about a cast between unrelated function types. A name that is not
// exported gives null, which callers check.
template <typename Fn>
Fn exported(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// XInput through the stand-in xinput1_4.dll that the build puts beside this program.
class XInputPads : public ::testing::Test {
protected:
    void SetUp() override {
        // Asking for the services has to come first: GetModuleHandleW only finds a library that is
        // already in the process and does not load one.
        services = platform_gamepad_services();
        ASSERT_NE(services, nullptr);
        module = GetModuleHandleW(L"xinput1_4.dll");
        ASSERT_NE(module, nullptr) << "XInput was not loaded";
        set_pad = exported<TestPadFn>(module, "corvane_test_pad");
        rumbles = exported<TestRumblesFn>(module, "corvane_test_rumbles");
        ASSERT_TRUE(set_pad && rumbles)
            << "the system's xinput1_4.dll was loaded, not the one beside the program";
        // Pad states live in the library and would carry over from the test before, so all four
        // XInput slots start out unplugged.
        for (DWORD i = 0; i < 4; i++) set_pad(i, FALSE, nullptr);
    }
    // Each logged call takes three values: the pad and its two motor speeds. The vector has room
    // for 64 calls and is cut to the number returned, so 2 calls give 6 values.
    std::vector<DWORD> rumble_log() {
        std::vector<DWORD> out(3 * 64);
        out.resize(3 * static_cast<size_t>(rumbles(out.data(), 64)));
        return out;
    }

    const GamepadServices* services = nullptr;
    HMODULE module = nullptr;
    TestPadFn set_pad = nullptr;
    TestRumblesFn rumbles = nullptr;
};

TEST_F(XInputPads, TheLibraryBesideTheProgramIsTheOneLoaded) {
    wchar_t exe[MAX_PATH];
    wchar_t dll[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    ASSERT_GT(GetModuleFileNameW(module, dll, MAX_PATH), 0u);
    // Both paths are cut at their last backslash, which leaves the folders to compare. The
    // comparison ignores case, as Windows paths may differ in it and still mean the same folder.
    wchar_t* exe_slash = std::wcsrchr(exe, L'\\');
    wchar_t* dll_slash = std::wcsrchr(dll, L'\\');
    ASSERT_TRUE(exe_slash && dll_slash);
    *exe_slash = 0;
    *dll_slash = 0;
    EXPECT_EQ(_wcsicmp(exe, dll), 0);
    EXPECT_NE(services->pad_read, nullptr);
    EXPECT_NE(services->pad_rumble, nullptr);
    EXPECT_NE(services->tick_ms, nullptr);
}

TEST_F(XInputPads, ReadsComeFromThePadAskedAndFailWithoutOne) {
    PadReading r{};
    EXPECT_FALSE(services->pad_read(services->user, 0, &r));
    XINPUT_GAMEPAD g{};
    // Each field gets a value of its own, so two fields swapped on the way would show. The stick
    // values cover a negative number and 32767, the highest a SHORT can hold.
    g.wButtons = 0x1004;
    g.bLeftTrigger = 41;
    g.bRightTrigger = 7;
    g.sThumbLX = -20000;
    g.sThumbLY = 32767;
    set_pad(2, TRUE, &g);
    // Pad 2 is plugged in while pad 1 is not, so one failing and the other answering shows that
    // the index is passed on.
    EXPECT_FALSE(services->pad_read(services->user, 1, &r));
    ASSERT_TRUE(services->pad_read(services->user, 2, &r));
    EXPECT_EQ(r.buttons, 0x1004);
    EXPECT_EQ(r.left_trigger, 41);
    EXPECT_EQ(r.right_trigger, 7);
    EXPECT_EQ(r.thumb_lx, -20000);
    EXPECT_EQ(r.thumb_ly, 32767);
    set_pad(2, FALSE, nullptr);
    EXPECT_FALSE(services->pad_read(services->user, 2, &r));
}

TEST_F(XInputPads, RumbleReachesThePadWithItsSpeeds) {
    // The log may hold calls from earlier tests, so only what is added after this point counts:
    // two calls of three values each. The two speeds differ, so swapped motors would be seen.
    const size_t before = rumble_log().size();
    set_pad(1, TRUE, nullptr);
    services->pad_rumble(services->user, 1, 30000, 42000);
    services->pad_rumble(services->user, 1, 0, 0);
    const std::vector<DWORD> log = rumble_log();
    ASSERT_EQ(log.size(), before + 6);
    EXPECT_EQ(std::vector<DWORD>(log.begin() + static_cast<ptrdiff_t>(before), log.end()),
              (std::vector<DWORD>{1, 30000, 42000, 1, 0, 0}));
}

TEST(HidPads, ADeviceThatCannotBeDescribedIsRefused) {
    const GamepadServices* services = platform_gamepad_services();
    if (!services->hid_open) GTEST_SKIP() << "hid.dll lacks the parsing functions here";
    char name[64] = "unchanged";
    // The handle is a made-up number that no call of the system returned.
    EXPECT_FALSE(services->hid_name(services->user, 0x1234, name, sizeof name));
    HidDeviceInfo info{};
    EXPECT_FALSE(services->hid_open(services->user, 0x1234, &info));
    // A refused device must hand out no data, as there would be nothing for the caller to close.
    EXPECT_EQ(info.data, nullptr);
}

}  // namespace

namespace {

void ignore_event(void*, const WindowEvent*) {}

// Takes every message of this thread and drops it without dispatching. The tests share the thread
// and its queue, so a leftover such as WM_QUIT would otherwise reach the main loop of the next
// test.
void drain_queue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
}

// Tests that need a window, so they run with the window tests on their display.
class MainWindowPads : public ::testing::Test {
protected:
    // The window goes first, so that messages caused by its end are drained too. This also runs
    // after a test that was skipped or has already destroyed its window, so the destroy call has
    // to accept that there is none.
    void TearDown() override {
        platform_window_destroy();
        drain_queue();
    }
};

TEST_F(MainWindowPads, GamepadsAndJoysticksReportToTheMainWindowAlsoInTheBackground) {
    if (!platform_gamepad_services()->hid_open) GTEST_SKIP() << "hid.dll lacks the parsing functions here";
    if (!platform_window_create(320, 240, ignore_event, nullptr))
        GTEST_SKIP() << "no window could be created";
    HWND hwnd = win32_main_window();
    UINT count = 0;
    // With a null list the call only stores the number of registrations in count; the second call
    // fills a vector of that size.
    ASSERT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), 0u);
    std::vector<RAWINPUTDEVICE> devices(count);
    if (count > 0) {
        ASSERT_EQ(GetRegisteredRawInputDevices(devices.data(), &count, sizeof(RAWINPUTDEVICE)), count);
    }
    // On usage page 1, generic desktop controls, 4 is a joystick and 5 a gamepad.
    for (int usage : {4, 5}) {
        bool found = false;
        for (const RAWINPUTDEVICE& d : devices) {
            if (d.usUsagePage != 1 || d.usUsage != usage) continue;
            found = true;
            EXPECT_EQ(d.hwndTarget, hwnd) << usage;
            // Only these two flags are compared, so others may be set. RIDEV_INPUTSINK delivers
            // input while another window is in front, and RIDEV_DEVNOTIFY reports devices that
            // arrive or leave.
            EXPECT_EQ(d.dwFlags & (RIDEV_INPUTSINK | RIDEV_DEVNOTIFY),
                      static_cast<DWORD>(RIDEV_INPUTSINK | RIDEV_DEVNOTIFY))
                << usage;
        }
        EXPECT_TRUE(found) << "usage " << usage << " not registered";
    }
}

// The host's main loop on the Win32 window layer with the stand-in XInput: a held button reaches the
// game's frame step, the motor reaches the pad, and closing leaves it off.
TEST_F(MainWindowPads, PadButtonsReachTheFrameStepAndTheMotorEndsOff) {
    // The settings file gets a folder of its own, which is removed at the end.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_win32_pads";
    std::filesystem::create_directories(dir);
    auto app = std::make_unique<App>();
    app_init(app.get(), (dir / "corvane.ini").string().c_str());
    app_connect_rooms(app.get());
    GameRig rig;
    ASSERT_TRUE(rig_open(&rig, kRigIdleMain, 0)) << rig.error;
    app->game = rig.ctx;
    auto ms = std::make_unique<MainState>();
    main_state_init(ms.get(), app.get());
    // The result is kept instead of skipping at once, because GTEST_SKIP returns from the test and
    // the release steps at the end would not run.
    const bool window = platform_window_create(160, 290, main_window_event, ms.get());

    HMODULE module = GetModuleHandleW(L"xinput1_4.dll");
    const TestPadFn set_pad = module ? exported<TestPadFn>(module, "corvane_test_pad") : nullptr;
    const TestRumblesFn rumbles = module ? exported<TestRumblesFn>(module, "corvane_test_rumbles") : nullptr;
    // Gives the three values of the last logged call, or an empty vector when there is none. With
    // n = 5 they are the elements 12 to 14.
    const auto last_rumble = [&]() {
        std::vector<DWORD> log(3 * 256);
        const int n = rumbles(log.data(), 256);
        return n > 0 ? std::vector<DWORD>(log.begin() + 3 * (n - 1), log.begin() + 3 * n)
                     : std::vector<DWORD>{};
    };
    // A turn of the main loop need not run a frame, so this takes up to ten turns until the frame
    // count moves and says whether it did.
    const auto frame_turn = [&]() {
        const uint32_t before = ms->frames_run;
        for (int i = 0; i < 10 && ms->frames_run == before; i++) main_loop_turn(ms.get());
        return ms->frames_run != before;
    };
    if (window && set_pad && rumbles) {
        XINPUT_GAMEPAD g{};
        g.wButtons = XINPUT_GAMEPAD_A;
        set_pad(0, TRUE, &g);
        ASSERT_TRUE(frame_turn());
        EXPECT_EQ(rig.ctx->machine.s.joypad, 0x01);
        // The button is let go, while the stick goes far left and the right trigger all the way
        // down. Together they must give 0x20 and 0x01, so the bit that the A button set before now
        // comes without it.
        g.wButtons = 0;
        g.sThumbLX = -30000;
        g.bRightTrigger = 255;
        set_pad(0, TRUE, &g);
        ASSERT_TRUE(frame_turn());
        EXPECT_EQ(rig.ctx->machine.s.joypad, 0x20 | 0x01);
        // The game's motor flag is set by hand, and the next frame has to pass it on to pad 0 as
        // the two speeds.
        rig.ctx->machine.s.rumble = 1;
        ASSERT_TRUE(frame_turn());
        EXPECT_EQ(last_rumble(), (std::vector<DWORD>{0, 30000, 42000}));
        // The pad is still plugged in here, so closing can send it the zero speeds; it is
        // unplugged only after the log was read.
        gamepads_close(&ms->pads);
        EXPECT_EQ(last_rumble(), (std::vector<DWORD>{0, 0, 0}));
        set_pad(0, FALSE, nullptr);
    }
    platform_window_destroy();
    drain_queue();
    app->game = nullptr;  // the rig owns it
    rig_close(&rig);
    saver_idle();
    app_release(app.get());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Skipping and failing both return from the test, so they wait until everything above is
    // released.
    if (!window) GTEST_SKIP() << "no window could be created";
    ASSERT_TRUE(set_pad && rumbles)
        << "the system's xinput1_4.dll was loaded, not the one beside the program";
}

// A HID pad that is not there: raw input reaches the main window through the window layer's reader,
// and the pad answers the host through services of its own. Its reports are one byte, the number of
// the button held (0 for none).
struct FakeHidPad {
    // These two values stand in for system handles. They are only compared, never passed to the
    // system, and tell this pad's input from real input.
    static constexpr uintptr_t kDevice = 0x5151;
    static constexpr uintptr_t kInput = 0x7171;
    // The byte is looked up when a message is read, not when it is posted, so a test sets it
    // before the loop turns. The counter grows only on a full read, not when just the size is
    // asked for.
    uint8_t report = 0;
    int reads = 0;
    GamepadServices services{};

    // The lambdas capture nothing, which lets them become plain function pointers. Each one that
    // is given a device handle refuses all but kDevice.
    FakeHidPad() {
        services.user = this;
        services.hid_name = [](void*, uintptr_t device, char* out, size_t size) {
            if (device != kDevice) return false;
            copy_text(out, size, "\\\\?\\HID#VID_1234&PID_0001#1");
            return true;
        };
        services.hid_open = [](void*, uintptr_t device, HidDeviceInfo* info) {
            if (device != kDevice) return false;
            *info = HidDeviceInfo{true, 0x1234, nullptr};
            return true;
        };
        services.hid_read = [](void*, void*, const uint8_t* bytes, uint32_t length, HidReading* out) {
            // A byte of 4 gives one held button, number 4. A byte of 0 adds nothing, so it reads
            // as a pad with all buttons released.
            if (length == 1 && bytes[0] != 0) out->buttons[out->button_count++] = bytes[0];
        };
        // Opening handed out a null data pointer, so there is nothing to free.
        services.hid_close = [](void*, void*) {};
    }

    // A RAWINPUT of the pad for its own handle, as GetRawInputData gives it; other handles go to the
    // system.
    static UINT read(void* user, HRAWINPUT input, void* data, UINT* size) {
        FakeHidPad* pad = static_cast<FakeHidPad*>(user);
        // Real devices may send input during the test, and it has to be handled as usual.
        if (reinterpret_cast<uintptr_t>(input) != kInput) {
            return GetRawInputData(input, RID_INPUT, data, size, sizeof(RAWINPUTHEADER));
        }
        // The size runs up to the first report byte plus that one byte, because sizeof(RAWINPUT)
        // would also count the larger members of the union.
        const UINT need = static_cast<UINT>(offsetof(RAWINPUT, data.hid.bRawData) + 1);
        // Keeps the contract of GetRawInputData: without a buffer it stores the size and returns
        // 0, a buffer that is too small gives -1 as a UINT, and success returns the bytes written.
        if (!data) {
            *size = need;
            return 0;
        }
        if (*size < need) return static_cast<UINT>(-1);
        RAWINPUT* raw = static_cast<RAWINPUT*>(data);
        // Clears only need bytes, as the caller's buffer may be no larger than that.
        std::memset(raw, 0, need);
        raw->header.dwType = RIM_TYPEHID;
        raw->header.dwSize = need;
        raw->header.hDevice = reinterpret_cast<HANDLE>(kDevice);
        raw->data.hid.dwSizeHid = 1;
        raw->data.hid.dwCount = 1;
        raw->data.hid.bRawData[0] = pad->report;
        pad->reads++;
        return need;
    }
};

// The controls window open with the focus, the main window disabled behind it: a HID pad's report
// goes where the raw-input registration sends it, reaches the pads, and its button is bound.
TEST_F(MainWindowPads, AHidPadButtonIsBoundInTheControlsWindow) {
    if (!platform_gamepad_services()->hid_open) GTEST_SKIP() << "hid.dll lacks the parsing functions here";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_win32_hid_bind";
    std::filesystem::create_directories(dir);
    auto app = std::make_unique<App>();
    app_init(app.get(), (dir / "corvane.ini").string().c_str());
    app_connect_rooms(app.get());
    auto ms = std::make_unique<MainState>();
    main_state_init(ms.get(), app.get());
    FakeHidPad pad;
    // From here the host asks the fake pad for device names and reports instead of the system,
    // while the reader set next supplies the raw bytes.
    ms->pads.services = &pad.services;
    win32_set_raw_input_reader(FakeHidPad::read, &pad);
    // A failed ASSERT or a skip returns in the middle of the test, so the release steps sit in a
    // destructor. The object is declared after app, ms and pad and is therefore destroyed before
    // them, while its pointers still hold. The reader is detached and the pads are closed while
    // the fake pad still exists.
    struct Cleanup {
        App* app;
        MainState* ms;
        std::filesystem::path dir;
        ~Cleanup() {
            if (ms->controls_open) close_controls_window(ms);
            win32_set_raw_input_reader(nullptr, nullptr);
            gamepads_close(&ms->pads);
            platform_window_destroy();
            drain_queue();
            saver_idle();
            app_release(app);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{app.get(), ms.get(), dir};
    if (!platform_window_create(160, 290, main_window_event, ms.get())) {
        GTEST_SKIP() << "no window could be created";
    }
    {
        HWND main = win32_main_window();
        open_controls_window(ms.get());
        ASSERT_TRUE(ms->controls_open);
        HWND controls = FindWindowW(L"CorvaneControls", nullptr);
        ASSERT_NE(controls, nullptr);
        // Under Wine the focus follows the X server's answer, a few turns later on a loaded machine.
        for (int i = 0; i < 100 && GetFocus() != controls; i++) main_loop_turn(ms.get());
        ASSERT_EQ(GetFocus(), controls);
        // The main window is disabled while the controls window is open, and the checks below show
        // that it stays the target of the reports all the same.
        EXPECT_FALSE(IsWindowEnabled(main));

        // Where the system sends a pad's reports now.
        HWND target = nullptr;
        DWORD flags = 0;
        UINT count = 0;
        GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE));
        std::vector<RAWINPUTDEVICE> devices(count);
        if (count > 0) GetRegisteredRawInputDevices(devices.data(), &count, sizeof(RAWINPUTDEVICE));
        for (const RAWINPUTDEVICE& d : devices) {
            if (d.usUsagePage == 1 && d.usUsage == 5) {
                target = d.hwndTarget;
                flags = d.dwFlags;
            }
        }
        ASSERT_NE(target, nullptr) << "gamepads are not registered";
        EXPECT_EQ(target, main);
        EXPECT_TRUE(flags & RIDEV_INPUTSINK) << "reports would stop while another window has the focus";

        // The gamepad cell of A, then button 4 (Y on a generic pad) pressed and let go.
        const int32_t scale = ms->controls.scale;
        SendMessageW(controls, WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM(controls_units(scale, 560), controls_units(scale, 134)));
        ASSERT_EQ(ms->controls.slot, kSlotA);
        ASSERT_EQ(ms->controls.column, kColumnPad);
        pad.report = 4;
        PostMessageW(target, WM_INPUT, RIM_INPUTSINK, static_cast<LPARAM>(FakeHidPad::kInput));
        // The capture reads the pads on the window's 30 ms timer.
        for (int i = 0; i < 40 && ms->controls.slot >= 0; i++) main_loop_turn(ms.get());
        // One posted message must lead to exactly one full read and one known HID pad.
        EXPECT_EQ(pad.reads, 1);
        EXPECT_EQ(ms->pads.hid_count, 1);
        EXPECT_EQ(ms->controls.slot, -1) << "the press was not taken";
        // The entries hold the pad button's number plus one, hence kPadY + 1. std::find returns
        // the end of the row when the value is missing.
        const uint8_t* a = app->settings.bindings.pads[kSlotA];
        EXPECT_NE(std::find(a, a + kBindingEntries, kPadY + 1), a + kBindingEntries) << "Y is not bound to A";
        // The release has to arrive as well, or the pad would go on counting as held after the
        // edit.
        pad.report = 0;
        PostMessageW(target, WM_INPUT, RIM_INPUTSINK, static_cast<LPARAM>(FakeHidPad::kInput));
        main_loop_turn(ms.get());
        EXPECT_EQ(poll_pad_state(ms.get()), 0) << "the pad's release did not arrive";
    }
}

// Alt+F4 while a keyboard cell waits for a key: the system closes the controls window as any other,
// and neither Alt nor F4 is bound.
TEST_F(MainWindowPads, AltF4ClosesTheControlsWindowInTheMiddleOfAnEdit) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_win32_alt_f4";
    std::filesystem::create_directories(dir);
    auto app = std::make_unique<App>();
    app_init(app.get(), (dir / "corvane.ini").string().c_str());
    app_connect_rooms(app.get());
    auto ms = std::make_unique<MainState>();
    main_state_init(ms.get(), app.get());
    // Serves the same purpose as in the test above, but no fake pad is installed here, so there is
    // no reader to detach.
    struct Cleanup {
        App* app;
        MainState* ms;
        std::filesystem::path dir;
        ~Cleanup() {
            if (ms->controls_open) close_controls_window(ms);
            platform_window_destroy();
            drain_queue();
            saver_idle();
            app_release(app);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{app.get(), ms.get(), dir};
    if (!platform_window_create(160, 290, main_window_event, ms.get())) {
        GTEST_SKIP() << "no window could be created";
    }
    Bindings before;
    // Copying raw bytes brings along any padding, so the memcmp at the end compares like with
    // like.
    std::memcpy(&before, &app->settings.bindings, sizeof before);
    open_controls_window(ms.get());
    ASSERT_TRUE(ms->controls_open);
    HWND controls = FindWindowW(L"CorvaneControls", nullptr);
    ASSERT_NE(controls, nullptr);
    const int32_t scale = ms->controls.scale;
    // Rows are 32 units high and start at 92, and the click lands 12 units into the row: 104 for
    // slot 0, 136 for slot 1.
    SendMessageW(controls, WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM(controls_units(scale, 300), controls_units(scale, 92 + 32 * kSlotSelect + 12)));
    ASSERT_EQ(ms->controls.slot, kSlotSelect);
    // Left Alt goes down (a system key), then F4 with Alt held.
    SendMessageW(controls, WM_SYSKEYDOWN, VK_MENU, 0x20380001);
    // Alt on its own must neither close the window nor be taken as the awaited key, so the slot is
    // still waiting.
    EXPECT_TRUE(ms->controls_open);
    EXPECT_EQ(ms->controls.slot, kSlotSelect) << "Alt ended the capture";
    // In these message values the low word is the repeat count 1, the next byte the scan code
    // (0x38 for left Alt, 0x3E for F4), and bit 29 says that Alt is down.
    SendMessageW(controls, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
    // The close need not be finished when SendMessageW returns, so the loop gets up to ten turns.
    for (int i = 0; i < 10 && ms->controls_open; i++) main_loop_turn(ms.get());
    EXPECT_FALSE(ms->controls_open) << "Alt+F4 did not close the controls window";
    EXPECT_EQ(std::memcmp(&before, &app->settings.bindings, sizeof before), 0) << "a binding changed";
}

}  // namespace
