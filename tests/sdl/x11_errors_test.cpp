// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>

#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

void ignore(void*, const WindowEvent*) {}

int g_other_handler_calls = 0;
int other_handler(Display*, XErrorEvent*) {
    g_other_handler_calls++;
    return 0;
}

// A request naming a window that is already destroyed, sent on the given connection.
void send_to_gone_window(Display* d, Window parent) {
    const Window gone = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = gone;
    e.xclient.format = 32;
    XSendEvent(d, gone, False, NoEventMask, &e);
    XSync(d, False);
}

// A request that names a window already destroyed must not end the program, as Xlib's own handler
// would: on the window's connection, on another one of the process (a message box has its own), and
// after a library replaced the handler and left its own in place, and after SDL quit. Needs an X server:
// ctest runs it once more under xvfb-run.
TEST(SdlX11Errors, ARequestForAWindowAlreadyGoneIsSurvived) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display here; the xvfb-run case covers it";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform_process_start();
    ASSERT_TRUE(platform_window_create(100, 80, ignore, nullptr));
    platform_window_show();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* main = sdl_visible_main_window();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(SDL_GetWindowWMInfo(main, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* d = info.info.x11.display;
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);

    int before = sdl_x_windows_gone();
    send_to_gone_window(d, info.info.x11.window);
    EXPECT_EQ(sdl_x_windows_gone(), before + 1) << "on the window's connection";

    before = sdl_x_windows_gone();
    send_to_gone_window(other, DefaultRootWindow(other));
    EXPECT_EQ(sdl_x_windows_gone(), before + 1) << "on another connection";

    // Something swaps the handler and leaves its own; the next turn of the event loop takes ours back.
    const XErrorHandler ours = XSetErrorHandler(other_handler);
    platform_pump_events();
    before = sdl_x_windows_gone();
    g_other_handler_calls = 0;
    send_to_gone_window(other, DefaultRootWindow(other));
    EXPECT_EQ(sdl_x_windows_gone(), before + 1) << "after another handler was left in place";
    EXPECT_EQ(g_other_handler_calls, 0);
    // Other errors still go to the handler that was there.
    char* name = XGetAtomName(other, static_cast<Atom>(0x7FFFFFF));
    XSync(other, False);
    if (name) XFree(name);
    EXPECT_EQ(g_other_handler_calls, 1) << "a BadAtom reaches the handler ours was put above";

    // SDL puts back the handler it found at its start as it closes its connections, whose last
    // errors only arrive then: that one is ours too.
    platform_window_destroy();
    platform_process_end();
    before = sdl_x_windows_gone();
    send_to_gone_window(other, DefaultRootWindow(other));
    EXPECT_EQ(sdl_x_windows_gone(), before + 1) << "after SDL quit";
    XCloseDisplay(other);
    (void)ours;
}

}  // namespace
