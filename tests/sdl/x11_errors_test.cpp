// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>

#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

void ignore(void*, const WindowEvent*) {}

// A request that names a window already destroyed must not end the program, as Xlib's own handler
// would. Needs an X server: ctest runs it once more under xvfb-run.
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
    const Window gone = XCreateSimpleWindow(d, info.info.x11.window, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = gone;
    e.xclient.format = 32;
    const int before = sdl_x_windows_gone();
    XSendEvent(d, gone, False, NoEventMask, &e);
    XSync(d, False);
    EXPECT_EQ(sdl_x_windows_gone(), before + 1);
    platform_window_destroy();
    platform_process_end();
}

}  // namespace
