// The main window on SDL2: its creation, its events and its placement.
#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sdl/keys.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

struct MainWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;
    bool vsync;
    WindowEventFn handler;
    void* user;
    bool paint_pending;  // asked for by invalidate, sent once the waiting events are handled
    bool drop_taken;     // the first file of the current drop went to the handler

    // Full screen made here, by covering the display, where the window manager did not make it.
    bool own_full_screen;
    SDL_Rect windowed;  // the window's place before that
};

MainWindow g_main;

void send(const WindowEvent& e) {
    if (g_main.handler) g_main.handler(g_main.user, &e);
}

WindowEvent event_of(int32_t kind) {
    WindowEvent e{};
    e.kind = kind;
    return e;
}

void send_pointer(int32_t kind, int32_t id, float x, float y) {
    WindowEvent e = event_of(kEventPointer);
    e.pointer_kind = kind;
    e.pointer_id = id;
    e.x = x;
    e.y = y;
    send(e);
}

void send_size() {
    WindowEvent e = event_of(kEventSize);
    e.minimised = platform_window_minimised();
    send(e);
}

void send_paint() {
    g_main.paint_pending = false;
    send(event_of(kEventPaint));
}

#if defined(SDL_VIDEO_DRIVER_X11)
XErrorHandler g_x_previous_handler = nullptr;  // the one our handler replaced last
XErrorHandler g_x_first_handler = nullptr;     // the one it replaced first (Xlib's own)
int g_x_windows_gone = 0;
int g_x_handler_depth = 0;
bool g_x_watching = false;  // the main window is on X11

// Xlib's default handler ends the process on any error. A request that still names a window the
// program has just destroyed (the controls window, say) fails with BadWindow and harms nothing, so
// that one is told on standard error and the program goes on, whichever connection it came on (the
// handler is the process's, and the message box has a connection of its own); anything else is
// handled as before. A handler that hands errors back to this one reaches Xlib's own the second time.
int on_x_error(Display* display, XErrorEvent* e) {
    if (e->error_code == BadWindow) {
        g_x_windows_gone++;
        std::fprintf(stderr, "corvane: X request %d named window 0x%lx, which is gone (ignored)\n",
                     e->request_code, e->resourceid);
        return 0;
    }
    const XErrorHandler next = g_x_handler_depth == 0 ? g_x_previous_handler : g_x_first_handler;
    g_x_handler_depth++;
    const int result = next ? next(display, e) : 0;
    g_x_handler_depth--;
    return result;
}
#endif

void keep_x_error_handler() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!g_x_watching) return;
    const XErrorHandler current = XSetErrorHandler(on_x_error);
    if (current == on_x_error || current == nullptr) return;
    // A library that set its own for a while and left it in place: ours goes back on top of it.
    g_x_previous_handler = current;
    if (!g_x_first_handler) g_x_first_handler = current;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
void install_x_error_handler() {
    const XErrorHandler current = XSetErrorHandler(on_x_error);
    if (current == on_x_error || current == nullptr) return;
    g_x_previous_handler = current;
    if (!g_x_first_handler) g_x_first_handler = current;
}

void watch_x_errors(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    g_x_watching = true;
    keep_x_error_handler();
}
#endif

// The client size as the X server has it. SDL's own record can be stale: without a window manager a
// full-screen request changes it although the window stays as it was.
bool x11_client_size(int* w, int* h) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_main.window || !SDL_GetWindowWMInfo(g_main.window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes)) return false;
    *w = attributes.width;
    *h = attributes.height;
    return true;
#else
    (void)w;
    (void)h;
    return false;
#endif
}

// In full screen the compositor is asked to leave the window alone, so that it adds no frame between
// the paint and the display; in a window no wish is told (some compositors stop compositing the
// whole desktop for a window that asks), which is also why SDL is kept from asking at creation.
void x11_bypass_compositor(bool on) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_main.window || !SDL_GetWindowWMInfo(g_main.window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info.info.x11.display;
    const Atom bypass = XInternAtom(display, "_NET_WM_BYPASS_COMPOSITOR", False);
    if (on) {
        const long value = 1;
        XChangeProperty(display, info.info.x11.window, bypass, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(display, info.info.x11.window, bypass);
    }
    XFlush(display);
#else
    (void)on;
#endif
}

// Whether the window came to cover its display within a short wait (a window manager answers a
// full-screen request in its own time).
bool covers_display_soon(const SDL_Rect& display) {
    for (int i = 0; i < 30; i++) {
        int w = 0;
        int h = 0;
        if (!x11_client_size(&w, &h)) return true;  // not on X11: SDL's record is the truth
        if (w == display.w && h == display.h) return true;
        SDL_Delay(10);
    }
    return false;
}

bool window_hidden_or_minimised() {
    const uint32_t flags = SDL_GetWindowFlags(g_main.window);
    return (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0 || (flags & SDL_WINDOW_SHOWN) == 0;
}

bool is_main_window(uint32_t window_id) {
    return g_main.window && window_id == SDL_GetWindowID(g_main.window);
}

void handle_window_event(const SDL_WindowEvent& w) {
    if (!is_main_window(w.windowID)) return;
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE: send(event_of(kEventClose)); break;
    case SDL_WINDOWEVENT_MINIMIZED: send_size(); break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        send_size();
        g_main.paint_pending = true;
        break;
    case SDL_WINDOWEVENT_EXPOSED: g_main.paint_pending = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: send(event_of(kEventFocusLost)); break;
    default: break;
    }
}

void handle_key(const SDL_KeyboardEvent& k) {
    const uint32_t vk = sdl_scancode_to_vk(k.keysym.scancode);
    if (vk == 0) return;
    WindowEvent e = event_of(kEventKey);
    e.key = vk;
    e.down = k.state == SDL_PRESSED;
    e.repeat = e.down && k.repeat != 0;
    e.alt = (k.keysym.mod & KMOD_ALT) != 0;
    send(e);
}

void handle_finger(const SDL_TouchFingerEvent& f, int32_t kind) {
    int32_t w = 0;
    int32_t h = 0;
    platform_window_client_size(&w, &h);
    // Ids from 1 up, apart from the mouse's 0; the low bits of SDL's finger id tell fingers apart.
    const int32_t id = static_cast<int32_t>(static_cast<uint64_t>(f.fingerId) & 0x7FFF) + 1;
    send_pointer(kind, id, f.x * static_cast<float>(w), f.y * static_cast<float>(h));
}

// While the controls window is open the main window takes no input, like a disabled window.
bool main_input_blocked(const SDL_Event& ev) {
    if (!sdl_controls_open()) return false;
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_DROPFILE:
    case SDL_DROPTEXT: return true;
    default: return false;
    }
}

void handle_event(const SDL_Event& ev) {
    if (sdl_controls_handle_event(ev)) return;
    if (main_input_blocked(ev)) {
        if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) SDL_free(ev.drop.file);
        // The input is for the controls window, F2 included: it comes back to the front.
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_MOUSEBUTTONDOWN) sdl_controls_take_focus();
        return;
    }
    if (sdl_controls_open() && ev.type == SDL_WINDOWEVENT &&
        ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && is_main_window(ev.window.windowID)) {
        // The pair acts as one dialog: the focus goes on to the controls window, above the main one.
        sdl_controls_take_focus();
        return;
    }
    switch (ev.type) {
    case SDL_WINDOWEVENT: handle_window_event(ev.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (is_main_window(ev.key.windowID)) handle_key(ev.key);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Touches come as fingers; SDL's mouse copies of them would press twice.
        const SDL_MouseButtonEvent& b = ev.button;
        if (b.which == SDL_TOUCH_MOUSEID || b.button != SDL_BUTTON_LEFT || !is_main_window(b.windowID)) break;
        const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        // Held outside the window, the button still ends where it is let go.
        SDL_CaptureMouse(down ? SDL_TRUE : SDL_FALSE);
        send_pointer(down ? 0 : 1, 0, static_cast<float>(b.x), static_cast<float>(b.y));
        break;
    }
    case SDL_MOUSEMOTION: {
        const SDL_MouseMotionEvent& m = ev.motion;
        if (m.which == SDL_TOUCH_MOUSEID || (m.state & SDL_BUTTON_LMASK) == 0 ||
            !is_main_window(m.windowID)) {
            break;
        }
        send_pointer(2, 0, static_cast<float>(m.x), static_cast<float>(m.y));
        break;
    }
    case SDL_FINGERDOWN: handle_finger(ev.tfinger, 0); break;
    case SDL_FINGERUP: handle_finger(ev.tfinger, 1); break;
    case SDL_FINGERMOTION: handle_finger(ev.tfinger, 2); break;
    case SDL_DROPBEGIN: g_main.drop_taken = false; break;
    case SDL_DROPFILE:
        // Only the first file of a drop opens, as one ROM runs at a time.
        if (!g_main.drop_taken && ev.drop.file && g_main.window) {
            g_main.drop_taken = true;
            WindowEvent e = event_of(kEventDropFile);
            // Cut, the path would name another file.
            if (std::strlen(ev.drop.file) < sizeof e.path) {
                std::memcpy(e.path, ev.drop.file, std::strlen(ev.drop.file) + 1);
            } else {
                e.path_too_long = true;
            }
            send(e);
        }
        SDL_free(ev.drop.file);
        break;
    case SDL_DROPTEXT: SDL_free(ev.drop.file); break;
    case SDL_DROPCOMPLETE: g_main.drop_taken = false; break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: sdl_gamepad_event(ev); break;
    default: break;
    }
}

SDL_Renderer* create_renderer(SDL_Window* window, bool* vsync) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    SDL_RendererInfo info{};
    *vsync = r && SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    return r;
}

}  // namespace

SDL_Window* sdl_visible_main_window() {
    if (!g_main.window || (SDL_GetWindowFlags(g_main.window) & SDL_WINDOW_HIDDEN) != 0) return nullptr;
    return g_main.window;
}

bool platform_work_area(PlatformRect* area) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *area = PlatformRect{r.x, r.y, r.w, r.h};
    return true;
}

void platform_window_offset(int32_t dx, int32_t dy) {
    if (!g_main.window) return;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(g_main.window, &x, &y);
    SDL_SetWindowPosition(g_main.window, x + dx, y + dy);
}

bool platform_window_create(int32_t client_w, int32_t client_h, WindowEventFn handler, void* user) {
    if (g_main.window || !SDL_WasInit(SDL_INIT_VIDEO) || client_w <= 0 || client_h <= 0) return false;
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    PlatformRect area;
    if (platform_work_area(&area)) {
        x = area.x + (area.w - client_w) / 2;
        y = area.y + (area.h - client_h) / 2;
    }
    // Two buffers, not three, where the driver lets us choose (KMSDRM): a third one queues every
    // picture a refresh longer. Read when the window is made.
    SDL_SetHint(SDL_HINT_VIDEO_DOUBLE_BUFFER, "1");
    // Without high-DPI drawing the window's points are its pixels, so client sizes, pointer
    // positions and the drawing agree with each other.
    SDL_Window* window =
        SDL_CreateWindow("Corvane", x, y, client_w, client_h, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        std::fprintf(stderr, "corvane: no window: %s\n", SDL_GetError());
        return false;
    }
    bool vsync = false;
    SDL_Renderer* renderer = create_renderer(window, &vsync);
    if (!renderer) {
        std::fprintf(stderr, "corvane: no renderer: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        return false;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    watch_x_errors(window);
#endif
    g_main = MainWindow{};
    g_main.window = window;
    g_main.renderer = renderer;
    g_main.vsync = vsync;
    g_main.handler = handler;
    g_main.user = user;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The click that brings the window to the front also acts (a touch key, say), as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Keys are keys here, not text: no input method comes up.
    SDL_StopTextInput();
    return true;
}

bool platform_window_exists() { return g_main.window != nullptr; }

SDL_Renderer* sdl_main_renderer() { return g_main.renderer; }

bool sdl_main_vsync() { return g_main.vsync; }

bool sdl_main_off_screen() { return window_hidden_or_minimised(); }

void platform_window_show() {
    if (!g_main.window) return;
    SDL_ShowWindow(g_main.window);
    SDL_RaiseWindow(g_main.window);
    send_paint();
}

void platform_window_destroy() {
    sdl_controls_close_all();
    sdl_paint_release();
    if (g_main.renderer) SDL_DestroyRenderer(g_main.renderer);
    if (g_main.window) SDL_DestroyWindow(g_main.window);
    g_main = MainWindow{};
}

// The host sets the title on every loop turn; X11 is told only about a change.
void platform_window_set_title(const char* title) {
    if (g_main.window && std::strcmp(SDL_GetWindowTitle(g_main.window), title) != 0) {
        SDL_SetWindowTitle(g_main.window, title);
    }
}

bool platform_window_minimised() {
    return g_main.window && (SDL_GetWindowFlags(g_main.window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool platform_window_maximised() {
    return g_main.window && (SDL_GetWindowFlags(g_main.window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void platform_window_client_size(int32_t* w, int32_t* h) {
    int cw = 0;
    int ch = 0;
    if (g_main.window && !x11_client_size(&cw, &ch)) SDL_GetWindowSize(g_main.window, &cw, &ch);
    *w = cw;
    *h = ch;
}

void platform_window_set_client_size(int32_t w, int32_t h) {
    if (g_main.window && w > 0 && h > 0) SDL_SetWindowSize(g_main.window, w, h);
}

void platform_window_invalidate() { g_main.paint_pending = g_main.window != nullptr; }

// The desktop's full screen: the window covers its display without frame, and SDL gives the old
// placement back when it leaves. Where no window manager makes it (none runs, or it refuses), the
// window loses its frame and covers the display by itself, and gets its place back on leaving.
bool platform_window_set_full_screen(bool on) {
    SDL_Window* window = g_main.window;
    if (!window) return false;
    if (!on) {
        x11_bypass_compositor(false);
        if (!g_main.own_full_screen) return SDL_SetWindowFullscreen(window, 0) == 0;
        g_main.own_full_screen = false;
        const SDL_Rect& r = g_main.windowed;
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, r.w, r.h);
        SDL_SetWindowPosition(window, r.x, r.y);
        return true;
    }
    const int index = SDL_GetWindowDisplayIndex(window);
    SDL_Rect display;
    if (index < 0 || SDL_GetDisplayBounds(index, &display) != 0) return false;
    SDL_Rect windowed{};
    SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
    if (!x11_client_size(&windowed.w, &windowed.h)) SDL_GetWindowSize(window, &windowed.w, &windowed.h);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
    x11_bypass_compositor(true);
    if (covers_display_soon(display)) return true;
    SDL_SetWindowFullscreen(window, 0);
    g_main.windowed = windowed;
    g_main.own_full_screen = true;
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, display.x, display.y);
    SDL_SetWindowSize(window, display.w, display.h);
    return true;
}

void platform_show_cursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool platform_pump_events() {
    keep_x_error_handler();
    bool quit = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) {
            quit = true;
        } else {
            handle_event(ev);
        }
    }
    // Like a system paint message: sent once the queue is empty, however often it was asked for.
    if (g_main.paint_pending && g_main.window) send_paint();
    sdl_controls_paint_if_pending();
    return !quit && !sdl_quit_signalled();
}

void platform_wait_for_input(uint32_t ms) {
    if (g_main.paint_pending) return;
    sdl_controls_paint_if_pending();
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Delay(ms);
        return;
    }
    // Without an event record the event stays queued for the next pump.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
}

void sdl_keep_x_error_handler() { keep_x_error_handler(); }

void sdl_x_error_handler_before_video() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // SDL keeps the handler it found at start and puts it back as it closes its X connections, whose
    // last errors (a wake-up sent to a window already gone) come in only then.
    install_x_error_handler();
#endif
}

void sdl_drop_main_input() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
    SDL_FlushEvents(SDL_FINGERDOWN, SDL_MULTIGESTURE);
    // Dropped files own their text.
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE) > 0) {
        if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) SDL_free(ev.drop.file);
    }
    // Keys let go meanwhile were among them.
    if (g_main.window) send(event_of(kEventFocusLost));
}

int sdl_x_windows_gone() {
#if defined(SDL_VIDEO_DRIVER_X11)
    return g_x_windows_gone;
#else
    return 0;
#endif
}
