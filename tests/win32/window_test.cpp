/*
 * Runs the real main window, kept hidden in nearly all tests, and checks what the host is told
 * about it. The fixture passes its own address to platform_window_create, so each WindowEvent
 * comes back through a static callback into one list that the tests filter by kind. Messages that
 * are sent reach the window procedure at once, while posted ones wait for platform_pump_events.
 * Destroying a window leaves WM_QUIT in the thread's queue, which has to be drained before another
 * window is made. Painting is tested through a plan that the paint event draws, and by direct
 * calls.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_shared.h"
#include "platform/window.h"

namespace {

// The 16-bit client coordinates of a mouse message, negative ones included.
LPARAM point(int x, int y) {
    // Going through uint16_t first keeps a negative x from spreading its sign bits over the y
    // half. point(-5, -7) packs 0xFFFB below 0xFFF9 and gives 0xFFF9FFFB.
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// The main window, hidden, with a handler that records every event. Messages are sent or posted to
// it as the system would; what reaches the host is in events.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's address is the user pointer that record casts back, so the window must not
        // outlive the fixture. TearDown also runs after a skip, so destroying must work without a
        // window.
        if (!platform_window_create(320, 240, record, this)) {
            GTEST_SKIP() << "no window could be created (no display for Wine?): window tests not run";
        }
        hwnd = win32_main_window();
        ASSERT_NE(hwnd, nullptr);
        // Whatever creation posted or recorded is dropped here, so a test can expect an exact
        // number of events. The list is cleared last because PeekMessageW can itself deliver sent
        // messages to the window.
        drain_queue();
        events.clear();
    }
    void TearDown() override {
        platform_window_destroy();
        // The destroyed window posted WM_QUIT; the next test starts with an empty queue.
        drain_queue();
    }

    static void drain_queue() {
        MSG msg;
        // Messages are removed and not dispatched, WM_QUIT included. PM_REMOVE does not take a
        // WM_PAINT away while its window still has an area to update, so call this only with the
        // window hidden or destroyed, or the loop may not end.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    }

    static void record(void* user, const WindowEvent* e) {
        MainWindowTest* self = static_cast<MainWindowTest*>(user);
        // The event is copied, since the pointer belongs to the caller. Painting then happens
        // inside the callback, the only time the paint's device context exists.
        self->events.push_back(*e);
        if (e->kind == kEventPaint) self->on_paint();
    }

    // Paints the plan inside WM_PAINT, into the paint's own device context.
    void on_paint() {
        HDC dc = win32_paint_dc();
        paint_dc_seen = dc != nullptr;
        if (!dc || !paint_plan) return;
        // Comparing the selected font before and after shows whether platform_paint put the old
        // one back. A font left selected in the device context could not be deleted properly
        // later.
        HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT);
        platform_paint(paint_plan, false);
        font_restored = GetCurrentObject(dc, OBJ_FONT) == font;
    }

    // Returns copies, so a result stays usable after events.clear(). Filtering by kind lets a test
    // ignore events that the system causes along the way.
    std::vector<WindowEvent> of_kind(int32_t kind) const {
        std::vector<WindowEvent> v;
        for (const WindowEvent& e : events) {
            if (e.kind == kind) v.push_back(e);
        }
        return v;
    }

    // Screen coordinates of the whole window, frame and caption included, whereas client_size
    // measures only the inside.
    RECT window_rect() const {
        RECT r;
        GetWindowRect(hwnd, &r);
        return r;
    }
    SIZE client_size() const {
        RECT r;
        GetClientRect(hwnd, &r);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }
    std::wstring title() const {
        // Twice the room of the longest title expected, so a cut seen by a test comes from the
        // code under test and not from this read.
        wchar_t text[512];
        GetWindowTextW(hwnd, text, 512);
        return text;
    }

    HWND hwnd = nullptr;
    std::vector<WindowEvent> events;
    // Not owned. It is set only around one WM_PAINT; while it is null, a paint event is recorded
    // but nothing is drawn.
    const PaintPlan* paint_plan = nullptr;
    bool paint_dc_seen = false;
    bool font_restored = false;
};

TEST_F(MainWindowTest, IsCreatedHiddenTitledAndCentredOnTheWorkArea) {
    EXPECT_TRUE(platform_window_exists());
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(title(), L"Corvane");
    wchar_t class_name[64];
    GetClassNameW(hwnd, class_name, 64);
    EXPECT_STREQ(class_name, L"Corvane");

    const SIZE client = client_size();
    EXPECT_EQ(client.cx, 320);
    EXPECT_EQ(client.cy, 240);
    int32_t w = 0, h = 0;
    platform_window_client_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    // WS_OVERLAPPEDWINDOW is several bits together. Comparing with the whole mask demands all of
    // them, where a test for non-zero would accept any one.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);

    PlatformRect work;
    ASSERT_TRUE(platform_work_area(&work));
    ASSERT_GT(work.w, 0);
    ASSERT_GT(work.h, 0);
    const RECT r = window_rect();
    // Half of the space left over goes before the window: on a work area 1024 wide starting at 0,
    // a window 328 wide begins at (1024 - 328) / 2 = 348. The outer size counts here, not the 320
    // by 240 client area.
    EXPECT_EQ(r.left, work.x + (work.w - (r.right - r.left)) / 2);
    EXPECT_EQ(r.top, work.y + (work.h - (r.bottom - r.top)) / 2);

    EXPECT_FALSE(platform_window_minimised());
    EXPECT_FALSE(platform_window_maximised());
    // One main window at a time; the first one stays.
    EXPECT_FALSE(platform_window_create(100, 100, record, this));
    EXPECT_EQ(win32_main_window(), hwnd);
}

TEST_F(MainWindowTest, SystemMenuEndsWithControlsAndAbout) {
    // FALSE asks for the window's own copy of the menu, the one that can carry added items. TRUE
    // would reset it to the system's default.
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    // Guards the positions below, which count back from the end. With 9 items the separator is at
    // 6 and the two commands are at 7 and 8.
    ASSERT_GE(count, 3);

    struct Item {
        UINT id;
        const wchar_t* text;
    };
    const Item expect[] = {{kCommandControls, L"Controls...\tF2"}, {kCommandAbout, L"About Corvane\tF1"}};
    for (int i = 0; i < 2; i++) {
        const UINT pos = static_cast<UINT>(count - 2 + i);
        EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(pos)), expect[i].id);
        wchar_t text[64];
        GetMenuStringW(menu, pos, text, 64, MF_BYPOSITION);
        EXPECT_STREQ(text, expect[i].text);
    }
    MENUITEMINFOW info;
    std::memset(&info, 0, sizeof info);
    // GetMenuItemInfoW fails unless the structure states its size. The TRUE in the call makes the
    // number a position instead of a command id.
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(count - 3), TRUE, &info));
    EXPECT_NE(info.fType & MFT_SEPARATOR, 0u);
}

// Shown as the process was told to start; once visible, an invalidated window gets its paint event.
TEST_F(MainWindowTest, ShownWithTheProcessShowCommandThenPaintedOnRequest) {
    struct Case {
        int show_command;
        bool minimised;
        bool maximised;
    };
    const Case cases[] = {
        {SW_SHOWNOACTIVATE, false, false},
        {SW_SHOWMINNOACTIVE, true, false},
        {SW_SHOWMAXIMIZED, false, true},
    };
    for (const Case& c : cases) {
        win32_set_process(GetModuleHandleW(nullptr), c.show_command);
        platform_window_show();
        EXPECT_TRUE(IsWindowVisible(hwnd)) << c.show_command;
        EXPECT_EQ(platform_window_minimised(), c.minimised) << c.show_command;
        EXPECT_EQ(platform_window_maximised(), c.maximised) << c.show_command;
        // Leaves the minimised or maximised state, so the next case starts from a normal window.
        ShowWindow(hwnd, SW_RESTORE);
    }
    // The show command is set without naming a window, so the last case's maximised one could
    // otherwise carry over into later tests.
    win32_set_process(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
    // Showing the window has already caused paints. They are delivered and forgotten first, so
    // that the single paint counted below can only come from the invalidate call.
    platform_pump_events();
    events.clear();
    platform_window_invalidate();
    EXPECT_TRUE(platform_pump_events());
    EXPECT_EQ(of_kind(kEventPaint).size(), 1u);
}

TEST_F(MainWindowTest, SetClientSizeKeepsThePlace) {
    const RECT before = window_rect();
    platform_window_set_client_size(500, 310);
    const SIZE client = client_size();
    EXPECT_EQ(client.cx, 500);
    EXPECT_EQ(client.cy, 310);
    const RECT after = window_rect();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(MainWindowTest, SetTitleConvertsAndCuts) {
    // The case table keeps only a pointer into this string, so it has to live as long as the
    // table.
    const std::string long_title(300, 'x');
    struct Case {
        const char* title;
        std::wstring expect;
    };
    const Case cases[] = {
        {"Corvane - Tenvale", L"Corvane - Tenvale"},
        {"Corvane", L"Corvane"},
        {"Corvane \xE2\x80\x93 caf\xC3\xA9 \xF0\x9F\x8E\xB1", L"Corvane \u2013 caf\u00E9 \U0001F3B1"},
        // The title buffer holds 255 characters.
        {long_title.c_str(), std::wstring(255, L'x')},
    };
    for (const Case& c : cases) {
        platform_window_set_title(c.title);
        EXPECT_EQ(title(), c.expect) << c.title;
    }
}

TEST_F(MainWindowTest, FullScreenCoversTheMonitorAndGivesThePlacementBack) {
    // The placement saved is the one at the moment of entering, not the one at creation.
    platform_window_set_client_size(400, 300);
    const RECT before = window_rect();
    // The result tells whether anything changed, not which mode is on: leaving full screen while
    // windowed gives false, as does entering it twice.
    EXPECT_FALSE(platform_window_set_full_screen(false));

    ASSERT_TRUE(platform_window_set_full_screen(true));
    const LONG frame_bits = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    // Zero under this mask means that no part of the frame is left. It holds the same bits as
    // WS_OVERLAPPEDWINDOW, because WS_OVERLAPPED itself is zero.
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & frame_bits, 0);
    MONITORINFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info));
    const RECT full = window_rect();
    // rcMonitor is the whole monitor. The work area would leave out the taskbar, which full screen
    // has to cover.
    EXPECT_EQ(full.left, info.rcMonitor.left);
    EXPECT_EQ(full.top, info.rcMonitor.top);
    EXPECT_EQ(full.right, info.rcMonitor.right);
    EXPECT_EQ(full.bottom, info.rcMonitor.bottom);
    // Already in full screen: nothing changes.
    EXPECT_FALSE(platform_window_set_full_screen(true));

    ASSERT_TRUE(platform_window_set_full_screen(false));
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    const RECT after = window_rect();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    // The outer rectangle alone does not prove the frame is back: with the style restored but the
    // frame not recalculated, it would match while the client area was still too large.
    const SIZE client = client_size();
    EXPECT_EQ(client.cx, 400);
    EXPECT_EQ(client.cy, 300);
    EXPECT_FALSE(platform_window_set_full_screen(false));
}

TEST_F(MainWindowTest, CloseIsAskedForAndTheWindowStays) {
    // The default handler would destroy the window on WM_CLOSE. The window procedure has to report
    // the request and return 0 itself, leaving the decision to the host.
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, kEventClose);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(platform_window_exists());

    // Alt+F4 goes to the default handler, which closes the window the same way.
    events.clear();
    // Bit 29 of lParam says that Alt is held, and 0x3E is the scan code. The default handler turns
    // this key into a close command, which comes back as WM_CLOSE, so the host sees both a key
    // event and a close event.
    PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
    EXPECT_TRUE(platform_pump_events());
    ASSERT_FALSE(of_kind(kEventKey).empty());
    EXPECT_EQ(of_kind(kEventClose).size(), 1u);
    EXPECT_TRUE(IsWindow(hwnd));
}

struct KeyCase {
    const char* name;
    UINT msg;
    WPARAM wparam;
    // Bits 16 to 23 hold the scan code, bit 24 the extended flag, bit 29 Alt, bit 30 that the key
    // was already down and bit 31 a release. So 0x601C0001 is scan code 0x1C with Alt held,
    // repeated.
    LPARAM lparam;
    uint32_t key;
    bool down;
    // Bit 30 counts only for a press. The key-up value 0xC02D0001 has it set too, as releases do,
    // and still expects false.
    bool repeat;
    // Taken from bit 29 and not from the message: F10 alone also arrives as WM_SYSKEYDOWN, but
    // 0x00440001 has that bit clear, so it expects false.
    bool alt;
};

// F10 and Alt+Enter are the program's own keys, handled like any other (result 0).
const KeyCase kKeyCases[] = {
    {"key down", WM_KEYDOWN, 'X', 0x002D0001, 'X', true, false, false},
    {"key down repeated", WM_KEYDOWN, 'X', 0x402D0001, 'X', true, true, false},
    {"key up", WM_KEYUP, 'X', static_cast<LPARAM>(0xC02D0001u), 'X', false, false, false},
    {"F10", WM_SYSKEYDOWN, VK_F10, 0x00440001, VK_F10, true, false, false},
    {"Alt+Enter", WM_SYSKEYDOWN, VK_RETURN, 0x201C0001, VK_RETURN, true, false, true},
    {"Alt+Enter repeated", WM_SYSKEYDOWN, VK_RETURN, 0x601C0001, VK_RETURN, true, true, true},
    {"right Shift", WM_KEYDOWN, VK_SHIFT, 0x00360001, VK_RSHIFT, true, false, false},
    {"extended right Ctrl up", WM_KEYUP, VK_CONTROL, static_cast<LPARAM>(0xC11D0001u), VK_RCONTROL, false,
     false, false},
};

TEST_F(MainWindowTest, KeyMessagesReachTheHostDecoded) {
    for (const KeyCase& c : kKeyCases) {
        events.clear();
        EXPECT_EQ(SendMessageW(hwnd, c.msg, c.wparam, c.lparam), 0) << c.name;
        ASSERT_EQ(events.size(), 1u) << c.name;
        const WindowEvent& e = events[0];
        EXPECT_EQ(e.kind, kEventKey) << c.name;
        EXPECT_EQ(e.key, c.key) << c.name;
        EXPECT_EQ(e.down, c.down) << c.name;
        EXPECT_EQ(e.repeat, c.repeat) << c.name;
        EXPECT_EQ(e.alt, c.alt) << c.name;
    }
}

TEST_F(MainWindowTest, PostedMessagesArriveThroughThePumpInOrder) {
    PostMessageW(hwnd, WM_KEYDOWN, 'Z', 0x002C0001);
    PostMessageW(hwnd, WM_KEYUP, 'Z', static_cast<LPARAM>(0xC02C0001u));
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    // Posting only queues the messages, so the host must hear nothing until the pump runs.
    EXPECT_TRUE(of_kind(kEventKey).empty());
    EXPECT_TRUE(platform_pump_events());
    std::vector<int32_t> kinds;
    for (const WindowEvent& e : events) {
        // Other kinds may arrive in the same pump, so only those that the posted messages cause
        // are compared for order.
        if (e.kind == kEventKey || e.kind == kEventClose) kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{kEventKey, kEventKey, kEventClose}));
    // Nothing left: a second pump has nothing to deliver.
    events.clear();
    EXPECT_TRUE(platform_pump_events());
    EXPECT_TRUE(of_kind(kEventKey).empty());
}

// Paint plans of every kind the host makes, and some it should not.

struct PaintCase {
    const char* name;
    bool frame;
    // How many entries of plan.black to paint. The values 9 and -3 lie outside the four that
    // make_plan fills, and painting must not read beyond the array for them.
    int32_t black_count;
    const char* text;
    int32_t font_height;
    uint8_t smooth;
};

// The order matters in one place: the quit test picks entry 6, the case with both picture and
// text.
const PaintCase kPaintCases[] = {
    {"nothing but black", false, 4, nullptr, 0, 0},
    {"more black rectangles than there are", false, 9, nullptr, 0, 0},
    {"a negative count", false, -3, nullptr, 0, 0},
    {"picture with smoothing", true, 4, nullptr, 0, 1},
    {"picture without smoothing", true, 2, nullptr, 0, 0},
    {"text", false, 0, "PAUSE (P to resume)", 24, 0},
    {"picture and non-ASCII text", true, 4, "Zust\xC3\xA4nde \xE6\x97\xA5\xE6\x9C\xAC", 12, 1},
    {"text at another height", false, 1, "Saved", 60, 0},
    {"empty text", false, 0, "", 30, 0},
};

// The plan borrows the pixel data and the text. Both must outlive it, so callers keep the vector
// in a variable of their own.
PaintPlan make_plan(const PaintCase& c, const std::vector<uint32_t>& pixels) {
    PaintPlan plan;
    std::memset(&plan, 0, sizeof plan);
    // Without a picture the frame stays all zero from the memset. With one, rows of 200 pixels
    // times 290 rows need exactly the 200 * 290 pixels that the callers allocate.
    if (c.frame) {
        // Rows longer than the picture, as the composer leaves them.
        plan.frame = ComposedFrame{pixels.data(), 192, 290, 200, 64, 0, 192, 240, c.smooth};
    }
    plan.client_w = 320;
    plan.client_h = 240;
    // The two bars and the picture between them fill the width of the client area: 64 + 192 + 64 =
    // 320.
    plan.black[0] = PlatformRect{0, 0, 64, 240};
    plan.black[1] = PlatformRect{256, 0, 64, 240};
    plan.black[2] = PlatformRect{10, 10, 0, 5};    // empty
    plan.black[3] = PlatformRect{10, 10, -4, -4};  // inverted
    plan.black_count = c.black_count;
    plan.text = c.text;
    plan.text_rect = PlatformRect{64, 108, 192, 24};
    plan.font_height = c.font_height;
    return plan;
}

TEST_F(MainWindowTest, QuitEndsThePumpAfterTheWaitingEvents) {
    PostMessageW(hwnd, WM_KEYDOWN, 'Z', 0x002C0001);
    // WM_QUIT is handed out only once the posted messages are gone, so the key still arrives
    // before the pump returns false.
    PostQuitMessage(0);
    EXPECT_FALSE(platform_pump_events());
    EXPECT_EQ(of_kind(kEventKey).size(), 1u);
    // The quit message was used up by the pump before, so pumping goes on as normal and returns
    // true.
    EXPECT_TRUE(platform_pump_events());

    // Destroying the window asks the process to quit.
    platform_window_destroy();
    // From here on there is no window, and TearDown will destroy once more, so a second destroy
    // has to be harmless as well.
    EXPECT_FALSE(platform_window_exists());
    EXPECT_EQ(win32_main_window(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(platform_pump_events());
    // Without a window the calls do nothing.
    platform_window_set_title("Corvane");
    platform_window_set_client_size(100, 100);
    platform_window_invalidate();
    const std::vector<uint32_t> pixels(200 * 290);
    const PaintPlan plan = make_plan(kPaintCases[6], pixels);
    platform_paint(&plan, false);
    EXPECT_FALSE(platform_window_set_full_screen(true));
    // Starting from -1 shows that the call writes zeros when there is no window, instead of
    // leaving the values alone.
    int32_t w = -1, h = -1;
    platform_window_client_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// A window made again after one was destroyed in full screen starts windowed, as asked.
TEST_F(MainWindowTest, CreatedAgainAfterDestroyInFullScreen) {
    ASSERT_TRUE(platform_window_set_full_screen(true));
    platform_window_destroy();
    // Takes out the WM_QUIT that the destroyed window posted. The new window would otherwise begin
    // with a quit waiting.
    drain_queue();
    ASSERT_TRUE(platform_window_create(200, 100, record, this));
    // The old handle died with the first window, and the helpers all read this member.
    hwnd = win32_main_window();
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    const SIZE client = client_size();
    EXPECT_EQ(client.cx, 200);
    EXPECT_EQ(client.cy, 100);
    // False shows that the new window did not inherit the full-screen state, so there is no saved
    // placement to go back to.
    EXPECT_FALSE(platform_window_set_full_screen(false));
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(of_kind(kEventClose).size(), 1u);
}

TEST_F(MainWindowTest, SizeMessagesTellMinimised) {
    struct Case {
        WPARAM kind;
        bool minimised;
    };
    const Case cases[] = {{SIZE_MINIMIZED, true}, {SIZE_RESTORED, false}, {SIZE_MAXIMIZED, false}};
    for (const Case& c : cases) {
        events.clear();
        // The message is made up and the window itself does not change, so the minimised flag must
        // come from wParam and not from asking the window.
        EXPECT_EQ(SendMessageW(hwnd, WM_SIZE, c.kind, point(320, 240)), 0);
        ASSERT_EQ(events.size(), 1u) << c.kind;
        EXPECT_EQ(events[0].kind, kEventSize);
        EXPECT_EQ(events[0].minimised, c.minimised) << c.kind;
    }
}

TEST_F(MainWindowTest, MouseIsPointerZeroWithSignedCoordinatesAndCapture) {
    // The steps run in order and share the mouse capture. The right-button move comes while the
    // left press still holds the capture, yet is expected to be ignored: the button bits in wParam
    // decide, not the capture.
    struct Step {
        UINT msg;
        WPARAM buttons;
        int x;
        int y;
        int32_t pointer_kind;  // -1: nothing reaches the host
    };
    const Step steps[] = {
        {WM_MOUSEMOVE, 0, 10, 20, -1},  // moving without the left button is nothing
        {WM_LBUTTONDOWN, MK_LBUTTON, -5, -7, 0}, {WM_MOUSEMOVE, MK_LBUTTON, -300, 40, 2},
        {WM_MOUSEMOVE, MK_RBUTTON, 1, 1, -1},    {WM_LBUTTONUP, 0, -32768, 32767, 1},
    };
    for (const Step& s : steps) {
        events.clear();
        EXPECT_EQ(SendMessageW(hwnd, s.msg, s.buttons, point(s.x, s.y)), 0);
        const std::vector<WindowEvent> pointer = of_kind(kEventPointer);
        if (s.pointer_kind < 0) {
            EXPECT_TRUE(pointer.empty()) << s.msg;
            continue;
        }
        ASSERT_EQ(pointer.size(), 1u) << s.msg;
        EXPECT_EQ(pointer[0].pointer_kind, s.pointer_kind);
        EXPECT_EQ(pointer[0].pointer_id, 0);
        // The coordinates must be read as signed 16-bit values. For x = -300 the low word is
        // 0xFED4, which would arrive as 65236 if taken as unsigned.
        EXPECT_EQ(pointer[0].x, static_cast<float>(s.x));
        EXPECT_EQ(pointer[0].y, static_cast<float>(s.y));
        // The window holds the mouse from the press to the release.
        if (s.msg == WM_LBUTTONDOWN) {
            EXPECT_EQ(GetCapture(), hwnd);
        }
        if (s.msg == WM_LBUTTONUP) {
            EXPECT_NE(GetCapture(), hwnd);
        }
    }
}

TEST_F(MainWindowTest, SystemMenuCommandsReachTheHost) {
    struct Case {
        WPARAM wparam;
        int32_t command;  // 0: not the host's
    };
    // The low four bits of the command are the system's own.
    const Case cases[] = {
        {kCommandControls, kCommandControls},
        {kCommandControls | 0x3, kCommandControls},
        {kCommandAbout, kCommandAbout},
        {kCommandAbout | 0xF, kCommandAbout},
        {0x2000, 0},
    };
    for (const Case& c : cases) {
        events.clear();
        const LRESULT result = SendMessageW(hwnd, WM_SYSCOMMAND, c.wparam, 0);
        const std::vector<WindowEvent> commands = of_kind(kEventCommand);
        // Any other command is left to the system, so only the absence of an event is checked and
        // not the result.
        if (c.command == 0) {
            EXPECT_TRUE(commands.empty()) << c.wparam;
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(commands.size(), 1u) << c.wparam;
        EXPECT_EQ(commands[0].command, static_cast<uint32_t>(c.command));
    }
}

TEST_F(MainWindowTest, BackgroundIsNeverErasedAndFocusLossIsTold) {
    HDC dc = GetDC(hwnd);
    // A result of 1 says the background is already erased, so the system does not fill it before a
    // paint and the picture does not flicker.
    EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    ReleaseDC(hwnd, dc);
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(SendMessageW(hwnd, WM_KILLFOCUS, 0, 0), 0);
    EXPECT_EQ(of_kind(kEventFocusLost).size(), 1u);
}

TEST_F(MainWindowTest, GamepadRemovalAndUnreadableRawInput) {
    // lParam carries the device handle, here an invented number that is only passed through. An
    // arrival must not be reported as a removal, hence a single event.
    EXPECT_EQ(SendMessageW(hwnd, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, 0x1234), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, 0x5678), 0);
    const std::vector<WindowEvent> removed = of_kind(kEventDeviceRemoved);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].device, 0x1234u);
    // A raw-input handle the system does not know is dropped.
    SendMessageW(hwnd, WM_INPUT, RIM_INPUT, 0x4321);
    EXPECT_TRUE(of_kind(kEventHidInput).empty());
}

// A drop handle as the shell makes it: DROPFILES, then the wide names, each ended, and one more end.
HDROP make_drop(const std::vector<std::wstring>& files) {
    // Starts at 1 for the end mark after the last name. Names of 3 and 5 characters need 1 + 4 + 6
    // = 11.
    size_t chars = 1;
    for (const std::wstring& f : files) chars += f.size() + 1;
    // GHND gives zeroed, movable memory. The zeros supply the final end mark, which the loop does
    // not write, and movable memory must be locked before it can be written.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    if (!memory) return nullptr;
    DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // An offset in bytes from the start of the structure to the first name, not a pointer.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    wchar_t* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const std::wstring& f : files) {
        std::memcpy(names, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
        names += f.size() + 1;
    }
    GlobalUnlock(memory);
    // The caller does not free the handle: by the shell's convention the receiver of WM_DROPFILES
    // releases it with DragFinish.
    return static_cast<HDROP>(memory);
}

TEST_F(MainWindowTest, FirstDroppedFileArrivesAsUtf8) {
    struct Case {
        std::vector<std::wstring> files;
        std::string expect;
        bool too_long;
    };
    // 1023 bytes of UTF-8 fit; one more, or a name whose UTF-8 form passes 1023 bytes, does not.
    const std::wstring fits = L"C:\\" + std::wstring(1016, L'a') + L".gbc";
    // Only 607 UTF-16 units but 3 + 600 * 2 + 4 = 1207 bytes of UTF-8, so a limit checked on the
    // wide length would let it pass. The name that just fits has 3 + 1016 + 4 = 1023 bytes.
    const std::wstring wide_chars = L"C:\\" + std::wstring(600, L'\u00F6') + L".gbc";
    const Case cases[] = {
        {{L"C:\\roms\\table.gbc"}, "C:\\roms\\table.gbc", false},
        {{L"C:\\r\u00F6ms\\\u65E5\u672C.gbc", L"C:\\second.gbc"},
         "C:\\r\xC3\xB6ms\\\xE6\x97\xA5\xE6\x9C\xAC.gbc",
         false},
        {{fits}, std::string(fits.begin(), fits.end()), false},
        {{fits + L"x"}, "", true},
        {{wide_chars}, "", true},
    };
    for (const Case& c : cases) {
        events.clear();
        HDROP drop = make_drop(c.files);
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0), 0);
        const std::vector<WindowEvent> dropped = of_kind(kEventDropFile);
        // A name that is too long still gives one event, with an empty path and the flag set. A
        // cut path could name a different file.
        ASSERT_EQ(dropped.size(), 1u) << c.expect;
        EXPECT_EQ(std::string(dropped[0].path), c.expect);
        EXPECT_EQ(dropped[0].path_too_long, c.too_long) << c.expect.size();
    }
}

// The picture of a hidden window cannot be read back reliably; the paint tests check that every plan
// is drawn without harm, inside WM_PAINT and outside it.
TEST_F(MainWindowTest, PaintInsideWmPaintLeavesTheDeviceContextAsItWas) {
    std::vector<uint32_t> pixels(200 * 290);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    for (const PaintCase& c : kPaintCases) {
        const PaintPlan plan = make_plan(c, pixels);
        // The plan lives for one turn of the loop, so the pointer is set just before the message
        // and cleared at the end of the turn.
        paint_plan = &plan;
        paint_dc_seen = false;
        font_restored = false;
        events.clear();
        // Sent straight to the window procedure, so it works although a hidden window gets no
        // paint of its own, and the flags set in on_paint are ready when the call returns.
        EXPECT_EQ(SendMessageW(hwnd, WM_PAINT, 0, 0), 0) << c.name;
        EXPECT_EQ(of_kind(kEventPaint).size(), 1u) << c.name;
        EXPECT_TRUE(paint_dc_seen) << c.name;
        EXPECT_TRUE(font_restored) << c.name;
        // Outside the paint there is no paint device context.
        EXPECT_EQ(win32_paint_dc(), nullptr) << c.name;
        paint_plan = nullptr;
    }
}

TEST_F(MainWindowTest, PaintOutsideWmPaintUsesTheWindow) {
    std::vector<uint32_t> pixels(200 * 290, 0x00FF8800);
    const DWORD gdi_before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int round = 0; round < 20; round++) {
        for (const PaintCase& c : kPaintCases) {
            const PaintPlan plan = make_plan(c, pixels);
            // The second argument alternates by round, so each plan is painted ten times with
            // either value.
            platform_paint(&plan, round % 2 == 0);
        }
    }
    // One font is kept at a time: changing heights does not pile fonts up. (Wine counts no GDI objects
    // and answers 0; there only the painting itself is checked.)
    const DWORD gdi_after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    // The rounds make 180 paints, and at least 60 of them draw text at changing heights. Leaking
    // even one font for each of those would go far beyond the allowance of 2.
    EXPECT_LE(gdi_after, gdi_before + 2);
    EXPECT_TRUE(platform_window_exists());
}

}  // namespace
