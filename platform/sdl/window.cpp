// The main window on SDL2: events, painting through a renderer, the refresh wait's vsynced present.
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sdl/key_logic.h"
#include "platform/sdl/present_logic.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

constexpr int kFontSlots = 8;
constexpr size_t kTextBytes = 512;

// Where distributions put DejaVu Sans Bold; the first that exists is used.
constexpr const char* kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/DejaVuSans-Bold.ttf",
    "/usr/local/share/fonts/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/X11/TTF/DejaVuSans-Bold.ttf",
};

struct FontSlot {
    int32_t height;
    TTF_Font* font;
};

struct MainWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;
    bool vsync;
    WindowEventFn handler;
    void* user;
    bool paint_pending;  // asked for by invalidate, sent once the waiting events are handled
    bool drop_taken;     // the first file of the current drop went to the handler

    // The last picture, kept so that a present without new drawing shows it again. The texture only
    // grows: the picture sits in its top-left corner, picture_w by picture_h.
    SDL_Texture* texture;
    int32_t texture_w;
    int32_t texture_h;
    int32_t picture_w;
    int32_t picture_h;
    bool has_picture;
    SDL_Rect picture_rect;

    SDL_Texture* text_texture;
    char text[kTextBytes];  // what text_texture shows
    int32_t text_font_height;
    int32_t text_w;
    int32_t text_h;
    bool has_text;
    SDL_Rect text_rect;

    PresentPlan present;

    // Full screen made here, by covering the display, where the window manager did not make it.
    bool own_full_screen;
    SDL_Rect windowed;  // the window's place before that

    FontSlot fonts[kFontSlots];
    int32_t next_font_slot;
    bool font_searched;
    const char* font_path;  // null: no font, no text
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

TTF_Font* font_of_height(int32_t height) {
    if (!TTF_WasInit() || height <= 0) return nullptr;
    if (!g_main.font_searched) {
        g_main.font_searched = true;
        for (const char* path : kFontPaths) {
            if (access(path, R_OK) == 0) {
                g_main.font_path = path;
                break;
            }
        }
        if (!g_main.font_path) {
            std::fprintf(stderr, "corvane: DejaVu Sans Bold not found, texts are not shown\n");
        }
    }
    if (!g_main.font_path) return nullptr;
    for (const FontSlot& s : g_main.fonts) {
        if (s.font && s.height == height) return s.font;
    }
    // Window sizes come and go while resizing; the oldest size gives its slot up.
    TTF_Font* font = TTF_OpenFont(g_main.font_path, height);
    if (!font) return nullptr;
    FontSlot* slot = &g_main.fonts[g_main.next_font_slot];
    g_main.next_font_slot = (g_main.next_font_slot + 1) % kFontSlots;
    if (slot->font) TTF_CloseFont(slot->font);
    *slot = FontSlot{height, font};
    return font;
}

void close_fonts() {
    for (FontSlot& s : g_main.fonts) {
        if (s.font) TTF_CloseFont(s.font);
        s = FontSlot{};
    }
    g_main.next_font_slot = 0;
}

void drop_text_texture() {
    if (g_main.text_texture) SDL_DestroyTexture(g_main.text_texture);
    g_main.text_texture = nullptr;
    g_main.text[0] = 0;
}

// The text's picture, rendered again only when the text or its height changes.
void prepare_text(const char* text, int32_t font_height) {
    const size_t len = std::strlen(text);
    if (g_main.text_texture && len < kTextBytes && font_height == g_main.text_font_height &&
        std::strcmp(text, g_main.text) == 0) {
        return;
    }
    drop_text_texture();
    TTF_Font* font = font_of_height(font_height);
    if (!font) return;
    const SDL_Color white = {255, 255, 255, 255};
    const SDL_Color black = {0, 0, 0, 255};
    SDL_Surface* surface = TTF_RenderUTF8_Shaded(font, text, white, black);
    if (!surface) return;
    g_main.text_texture = SDL_CreateTextureFromSurface(g_main.renderer, surface);
    g_main.text_w = surface->w;
    g_main.text_h = surface->h;
    SDL_FreeSurface(surface);
    if (!g_main.text_texture) return;
    // A text too long to keep is rendered again at every paint; status texts are far shorter.
    if (len < kTextBytes) std::memcpy(g_main.text, text, len + 1);
    g_main.text_font_height = font_height;
}

// A texture made anew at each change of picture size (the whole-table view goes on and off with the
// game) hands its pixel store back to the allocator each time, and the heap fragments; so it is
// made again only when the picture outgrows it.
bool reserve_texture(int32_t w, int32_t h) {
    if (g_main.texture && w <= g_main.texture_w && h <= g_main.texture_h) return true;
    const int32_t tw = g_main.texture ? std::max(w, g_main.texture_w) : w;
    const int32_t th = g_main.texture ? std::max(h, g_main.texture_h) : h;
    if (g_main.texture) SDL_DestroyTexture(g_main.texture);
    g_main.texture =
        SDL_CreateTexture(g_main.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
    if (!g_main.texture) {
        g_main.texture_w = g_main.texture_h = 0;
        return false;
    }
    g_main.texture_w = tw;
    g_main.texture_h = th;
    // The pixels carry no alpha; they replace what is below them.
    SDL_SetTextureBlendMode(g_main.texture, SDL_BLENDMODE_NONE);
    return true;
}

bool upload_picture(const ComposedFrame& f) {
    if (!reserve_texture(f.width, f.height)) return false;
    // One column and one row beyond the picture repeat its edge, where the texture has room: a
    // smooth stretch samples them at the picture's right and bottom edges.
    const int32_t w = std::min(f.width + 1, g_main.texture_w);
    const int32_t h = std::min(f.height + 1, g_main.texture_h);
    const SDL_Rect area = {0, 0, w, h};
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_main.texture, &area, &target, &pitch) != 0) return false;
    const size_t row_bytes = static_cast<size_t>(f.width) * 4;
    for (int32_t y = 0; y < h; y++) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * pitch);
        const int32_t from = std::min(y, f.height - 1);
        std::memcpy(row, f.pixels + static_cast<ptrdiff_t>(from) * f.stride, row_bytes);
        if (w > f.width) row[f.width] = row[f.width - 1];
    }
    SDL_UnlockTexture(g_main.texture);
    g_main.picture_w = f.width;
    g_main.picture_h = f.height;
#if SDL_VERSION_ATLEAST(2, 0, 12)
    SDL_SetTextureScaleMode(g_main.texture, f.smooth_stretch ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
#endif
    return true;
}

// Draws the kept picture and text over black; the back buffer is undefined after every present.
void draw_scene() {
    SDL_Renderer* r = g_main.renderer;
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    if (g_main.has_picture && g_main.texture) {
        const SDL_Rect source = {0, 0, g_main.picture_w, g_main.picture_h};
        SDL_RenderCopy(r, g_main.texture, &source, &g_main.picture_rect);
    }
    if (g_main.has_text && g_main.text_texture) {
        const SDL_Rect& box = g_main.text_rect;
        const SDL_Rect full = {box.x + (box.w - g_main.text_w) / 2, box.y + (box.h - g_main.text_h) / 2,
                               g_main.text_w, g_main.text_h};
        // Cut to its rectangle like a single line drawn into a box.
        SDL_Rect shown;
        if (SDL_IntersectRect(&full, &box, &shown)) {
            const SDL_Rect src = {shown.x - full.x, shown.y - full.y, shown.w, shown.h};
            SDL_RenderCopy(r, g_main.text_texture, &src, &shown);
        }
    }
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

// --- Refresh services ---

double refresh_now(void*) { return platform_now(); }

void refresh_sleep(void*, uint32_t ms) { platform_sleep_ms(ms); }

bool refresh_composition(void*, bool* enabled) {
    *enabled = true;
    return true;
}

// The present waits for the vertical blank when the renderer has vsync; without it, or while the
// window is not on the screen (nothing to wait for), the refresh wait uses its timer.
bool refresh_flush(void*) {
    if (!g_main.renderer || !g_main.vsync || window_hidden_or_minimised()) return false;
    if (present_at_refresh_wait(&g_main.present)) draw_scene();
    SDL_RenderPresent(g_main.renderer);
    return true;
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
    // Keys are keys here, not text: no input method comes up.
    SDL_StopTextInput();
    return true;
}

bool platform_window_exists() { return g_main.window != nullptr; }

void platform_window_show() {
    if (!g_main.window) return;
    SDL_ShowWindow(g_main.window);
    SDL_RaiseWindow(g_main.window);
    send_paint();
}

SDL_Texture* sdl_main_texture() { return g_main.texture; }

void platform_window_destroy() {
    sdl_controls_close_all();
    drop_text_texture();
    close_fonts();
    if (g_main.texture) SDL_DestroyTexture(g_main.texture);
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
    return !quit;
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

void platform_paint(const PaintPlan* plan, bool before_refresh_wait) {
    if (!g_main.renderer) return;
    const ComposedFrame& f = plan->frame;
    g_main.has_picture =
        f.pixels && f.width > 0 && f.height > 0 && f.dest_w > 0 && f.dest_h > 0 && upload_picture(f);
    g_main.picture_rect = SDL_Rect{f.dest_x, f.dest_y, f.dest_w, f.dest_h};
    g_main.has_text = plan->text && plan->text[0] && plan->text_rect.w > 0 && plan->text_rect.h > 0;
    if (g_main.has_text) {
        prepare_text(plan->text, plan->font_height);
        g_main.text_rect =
            SDL_Rect{plan->text_rect.x, plan->text_rect.y, plan->text_rect.w, plan->text_rect.h};
    }
    // Nothing to show while the window is off the screen (the self-test never shows it); the kept
    // picture is drawn when a present needs it.
    if (window_hidden_or_minimised()) {
        present_dropped(&g_main.present);
        return;
    }
    // The clear blackens everything the picture leaves free, the plan's black rectangles included.
    draw_scene();
    if (present_after_paint(&g_main.present, before_refresh_wait)) SDL_RenderPresent(g_main.renderer);
}

const RefreshServices* platform_refresh_services() {
    static const RefreshServices services = {
        .user = nullptr,
        .now = refresh_now,
        .sleep_ms = refresh_sleep,
        .composition_enabled = refresh_composition,
        .dwm_flush = refresh_flush,
        .window_monitor = nullptr,
        .open_adapter = nullptr,
        .wait_vblank = nullptr,
        .close_adapter = nullptr,
    };
    return &services;
}

uint32_t platform_key_from_scan(uint32_t scan_code) { return vk_from_set1_scan(scan_code); }

uint32_t platform_key_char(uint32_t virtual_key) {
    const int32_t scancode = sdl_vk_to_scancode(virtual_key);
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    return key_char_from_keycode(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)));
}

void sdl_keep_x_error_handler() { keep_x_error_handler(); }

int sdl_x_windows_gone() {
#if defined(SDL_VIDEO_DRIVER_X11)
    return g_x_windows_gone;
#else
    return 0;
#endif
}
