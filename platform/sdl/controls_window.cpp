// The controls window on SDL2: a second window drawn with SDL_ttf, its two buttons drawn here too, a
// 30 ms timer through SDL's timer thread; and the about box, drawn by zenity where it is found, else
// as an SDL message box.
#include <SDL.h>
#include <SDL_ttf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/chooser.h"
#include "platform/sdl/keys.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

extern char** environ;

namespace {

constexpr int kButtons = 2;
constexpr uint32_t kTimerMs = 30;

constexpr const char* kFontFolders[] = {
    "/usr/share/fonts/truetype/dejavu/", "/usr/share/fonts/dejavu-sans-fonts/",
    "/usr/share/fonts/dejavu/",          "/usr/share/fonts/TTF/",
    "/usr/share/fonts/truetype/",        "/usr/local/share/fonts/",
};

struct ControlsWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;
    WindowEventFn handler;
    void* user;
    int32_t scale;
    ControlsButton buttons[kButtons];
    char labels[kButtons][32];
    int32_t pressed_button;  // -1 none: the button the left mouse button went down on
    SDL_TimerID timer;
    bool paint_pending;
    TTF_Font* fonts[kControlsFonts];  // normal, bold, title, small, as ControlsFont
};

ControlsWindow g_controls;
uint32_t g_timer_event = static_cast<uint32_t>(-1);

void send(const WindowEvent& e) {
    if (g_controls.handler) g_controls.handler(g_controls.user, &e);
}

WindowEvent event_of(int32_t kind) {
    WindowEvent e{};
    e.kind = kind;
    return e;
}

// Runs on SDL's timer thread: only a queued event crosses over to the main thread.
uint32_t timer_tick(uint32_t interval, void*) {
    SDL_Event ev{};
    ev.type = g_timer_event;
    SDL_PushEvent(&ev);
    return interval;
}

TTF_Font* open_font(const char* file, int32_t height) {
    if (!TTF_WasInit() || height <= 0) return nullptr;
    for (const char* folder : kFontFolders) {
        char path[512];
        std::snprintf(path, sizeof path, "%s%s", folder, file);
        if (access(path, R_OK) != 0) continue;
        if (TTF_Font* font = TTF_OpenFont(path, height)) return font;
    }
    return nullptr;
}

void close_fonts() {
    for (TTF_Font*& f : g_controls.fonts) {
        if (f) TTF_CloseFont(f);
        f = nullptr;
    }
}

SDL_Color color_of(uint32_t rgb) {
    return SDL_Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                     static_cast<uint8_t>(rgb), 255};
}

void fill(SDL_Rect r, uint32_t rgb) {
    const SDL_Color c = color_of(rgb);
    SDL_SetRenderDrawColor(g_controls.renderer, c.r, c.g, c.b, 255);
    SDL_RenderFillRect(g_controls.renderer, &r);
}

// Draws a rendered text with its top left corner at x, y, cut to the clip box.
void blit(SDL_Surface* surface, int32_t x, int32_t y, const SDL_Rect& clip) {
    if (!surface) return;
    SDL_Texture* t = SDL_CreateTextureFromSurface(g_controls.renderer, surface);
    if (t) {
        const SDL_Rect full{x, y, surface->w, surface->h};
        SDL_Rect shown;
        if (SDL_IntersectRect(&full, &clip, &shown)) {
            const SDL_Rect src{shown.x - x, shown.y - y, shown.w, shown.h};
            SDL_RenderCopy(g_controls.renderer, t, &src, &shown);
        }
        SDL_DestroyTexture(t);
    }
    SDL_FreeSurface(surface);
}

int text_width(TTF_Font* font, const char* text) {
    int w = 0;
    int h = 0;
    if (TTF_SizeUTF8(font, text, &w, &h) != 0) return 0;
    return w;
}

// One line that fits the width: whole, or cut at a character boundary with "..." after it.
void fit_line(TTF_Font* font, const char* text, int32_t width, char* out, size_t size) {
    std::snprintf(out, size, "%s", text);
    if (text_width(font, out) <= width) return;
    size_t n = std::strlen(out);
    while (n > 0) {
        do {
            n--;
        } while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80);
        if (n + 4 > size) continue;
        std::memcpy(out, text, n);
        std::memcpy(out + n, "...", 4);
        if (text_width(font, out) <= width) return;
    }
    std::snprintf(out, size, "%s", "...");
}

void draw_text(const ControlsText& t) {
    TTF_Font* font = t.font >= 0 && t.font < kControlsFonts ? g_controls.fonts[t.font] : nullptr;
    if (!font || !t.text[0]) return;
    const SDL_Color c = color_of(t.rgb);
    const SDL_Rect box{t.box.x, t.box.y, t.box.w, t.box.h};
    if (t.flags == kTextEllipsis) {
        char line[kControlsTextBytes + 4];
        fit_line(font, t.text, t.box.w, line, sizeof line);
        blit(TTF_RenderUTF8_Blended(font, line, c), t.box.x, t.box.y, box);
    } else if (t.flags == kTextWordWrap) {
        blit(TTF_RenderUTF8_Blended_Wrapped(font, t.text, c, static_cast<uint32_t>(std::max(1, t.box.w))),
             t.box.x, t.box.y, box);
    } else {
        blit(TTF_RenderUTF8_Blended(font, t.text, c), t.box.x, t.box.y, box);
    }
}

// Push buttons as a Linux desktop draws them: a light face with a thin border, darker while held.
void draw_button(int i) {
    const ControlsButton& b = g_controls.buttons[i];
    const SDL_Rect r{b.rect.x, b.rect.y, b.rect.w, b.rect.h};
    fill(r, 0xADADAD);
    const SDL_Rect face{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
    fill(face, g_controls.pressed_button == i ? 0xCCE4F7 : 0xE1E1E1);
    TTF_Font* font = g_controls.fonts[kFontNormal];
    if (!font) return;
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, g_controls.labels[i], color_of(0));
    if (!s) return;
    const int32_t x = r.x + (r.w - s->w) / 2;
    const int32_t y = r.y + (r.h - s->h) / 2;
    blit(s, x, y, face);
}

int32_t button_at(int32_t x, int32_t y) {
    for (int i = 0; i < kButtons; i++) {
        const PlatformRect& r = g_controls.buttons[i].rect;
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return i;
    }
    return -1;
}

bool is_controls_window(uint32_t window_id) {
    return g_controls.window && window_id == SDL_GetWindowID(g_controls.window);
}

void handle_mouse(const SDL_MouseButtonEvent& b) {
    if (b.which == SDL_TOUCH_MOUSEID) return;
    const bool down = b.type == SDL_MOUSEBUTTONDOWN;
    if (b.button == SDL_BUTTON_LEFT) {
        const int32_t at = button_at(b.x, b.y);
        if (down && at >= 0) {
            g_controls.pressed_button = at;
            g_controls.paint_pending = true;
            return;
        }
        if (!down) {
            // A button acts when the mouse is let go over the one it went down on.
            const int32_t pressed = g_controls.pressed_button;
            g_controls.pressed_button = -1;
            if (pressed >= 0) {
                g_controls.paint_pending = true;
                if (pressed == at) {
                    WindowEvent e = event_of(kEventCommand);
                    e.command = g_controls.buttons[pressed].command;
                    send(e);
                }
            }
            return;
        }
    }
    if (!down || (b.button != SDL_BUTTON_LEFT && b.button != SDL_BUTTON_RIGHT)) return;
    if (button_at(b.x, b.y) >= 0) return;
    WindowEvent e = event_of(kEventMouseButton);
    e.right = b.button == SDL_BUTTON_RIGHT;
    e.x = static_cast<float>(b.x);
    e.y = static_cast<float>(b.y);
    send(e);
}

}  // namespace

bool sdl_controls_open() { return g_controls.window != nullptr; }

bool sdl_controls_handle_event(const SDL_Event& ev) {
    if (!g_controls.window) return false;
    if (ev.type == g_timer_event) {
        send(event_of(kEventTimer));
        return true;
    }
    switch (ev.type) {
    case SDL_WINDOWEVENT:
        if (!is_controls_window(ev.window.windowID)) return false;
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
            send(event_of(kEventClose));
        } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SHOWN) {
            g_controls.paint_pending = true;
        }
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!is_controls_window(ev.key.windowID)) return false;
        const uint32_t vk = sdl_scancode_to_vk(ev.key.keysym.scancode);
        if (vk != 0) {
            WindowEvent e = event_of(kEventKey);
            e.key = vk;
            e.down = ev.key.state == SDL_PRESSED;
            e.repeat = e.down && ev.key.repeat != 0;
            e.alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
            send(e);
        }
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!is_controls_window(ev.button.windowID)) return false;
        handle_mouse(ev.button);
        return true;
    default: return false;
    }
}

void sdl_controls_paint_if_pending() {
    if (!g_controls.window || !g_controls.paint_pending) return;
    g_controls.paint_pending = false;
    send(event_of(kEventPaint));
}

void sdl_controls_close_all() {
    if (g_controls.window) platform_controls_destroy();
}

int32_t platform_controls_scale() {
    float vdpi = 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayDPI(0, nullptr, nullptr, &vdpi) != 0 || vdpi <= 0) {
        return 100;
    }
    // Screens that report a nonsense size would give a window larger than themselves.
    return std::clamp(static_cast<int32_t>(vdpi * 100 / 96), 100, 300);
}

bool platform_controls_create(int32_t client_w, int32_t client_h, int32_t scale,
                              const ControlsButton* buttons, int32_t button_count, WindowEventFn handler,
                              void* user) {
    if (g_controls.window || !SDL_WasInit(SDL_INIT_VIDEO) || button_count > kButtons) return false;
    if (g_timer_event == static_cast<uint32_t>(-1)) g_timer_event = SDL_RegisterEvents(1);
    if (g_timer_event == static_cast<uint32_t>(-1)) return false;
    SDL_Window* main = sdl_visible_main_window();
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    if (main) {
        int mx = 0;
        int my = 0;
        int mw = 0;
        int mh = 0;
        SDL_GetWindowPosition(main, &mx, &my);
        SDL_GetWindowSize(main, &mw, &mh);
        x = std::max(0, mx + mw / 2 - client_w / 2);
        y = std::max(0, my + mh / 2 - client_h / 2);
    }
    SDL_Window* window = SDL_CreateWindow("Corvane - Controls", x, y, client_w, client_h, SDL_WINDOW_HIDDEN);
    if (!window) return false;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        SDL_DestroyWindow(window);
        return false;
    }
    g_controls = ControlsWindow{};
    g_controls.window = window;
    g_controls.renderer = renderer;
    g_controls.handler = handler;
    g_controls.user = user;
    g_controls.scale = scale;
    g_controls.pressed_button = -1;
    for (int i = 0; i < button_count; i++) {
        g_controls.buttons[i] = buttons[i];
        std::snprintf(g_controls.labels[i], sizeof g_controls.labels[i], "%s", buttons[i].label);
        g_controls.buttons[i].label = g_controls.labels[i];
    }
    // DejaVu Sans runs wider than the 15 and 22 units the layout was made for; a point smaller, a
    // bold "Select" still ends before the role text beside it.
    const int32_t body = scale * 14 / 100;
    g_controls.fonts[kFontNormal] = open_font("DejaVuSans.ttf", body);
    g_controls.fonts[kFontBold] = open_font("DejaVuSans-Bold.ttf", body);
    g_controls.fonts[kFontTitle] = open_font("DejaVuSans-Bold.ttf", scale * 21 / 100);
    g_controls.fonts[kFontSmall] = open_font("DejaVuSans.ttf", scale * 11 / 100);
    if (!g_controls.fonts[kFontNormal])
        std::fprintf(stderr, "corvane: DejaVu Sans not found, no texts shown\n");
    // The desktop keeps it above the game and treats the pair as one dialog; the game's input stops.
    if (main) SDL_SetWindowModalFor(window, main);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    g_controls.timer = SDL_AddTimer(kTimerMs, timer_tick, nullptr);
    g_controls.paint_pending = true;
    return true;
}

bool platform_controls_exists() { return g_controls.window != nullptr; }

void platform_controls_raise() {
    if (g_controls.window) SDL_RaiseWindow(g_controls.window);
}

void platform_controls_destroy() {
    if (g_controls.timer) SDL_RemoveTimer(g_controls.timer);
    close_fonts();
    if (g_controls.renderer) SDL_DestroyRenderer(g_controls.renderer);
    if (g_controls.window) SDL_DestroyWindow(g_controls.window);
    g_controls = ControlsWindow{};
    // Ticks already queued belong to the window that is gone.
    if (g_timer_event != static_cast<uint32_t>(-1)) SDL_FlushEvent(g_timer_event);
    if (SDL_Window* main = sdl_visible_main_window()) SDL_RaiseWindow(main);
}

void sdl_controls_take_focus() {
    if (!g_controls.window) return;
    SDL_RaiseWindow(g_controls.window);
    // Without a window manager nobody else hands the focus over.
    SDL_SetWindowInputFocus(g_controls.window);
}

void platform_controls_invalidate() { g_controls.paint_pending = g_controls.window != nullptr; }

void platform_controls_paint(const ControlsPlan* plan) {
    if (!g_controls.renderer) return;
    SDL_Renderer* r = g_controls.renderer;
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    SDL_RenderClear(r);
    for (int i = 0; i < plan->fill_count; i++) {
        const ControlsFill& f = plan->fills[i];
        fill(SDL_Rect{f.rect.x, f.rect.y, f.rect.w, f.rect.h}, f.rgb);
    }
    for (int i = 0; i < plan->text_count; i++) draw_text(plan->texts[i]);
    for (int i = 0; i < kButtons; i++) {
        if (g_controls.buttons[i].rect.w > 0) draw_button(i);
    }
    SDL_RenderPresent(r);
}

namespace {

bool is_program(void*, const char* path) { return access(path, X_OK) == 0; }

// Whether the main window was asked to close (or the program to quit) meanwhile; the request stays
// queued for the main loop.
bool close_waiting() {
    sdl_keep_x_error_handler();
    SDL_PumpEvents();
    // What the main window was given to do meanwhile goes: it takes no input while the box is up.
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
    SDL_FlushEvents(SDL_FINGERDOWN, SDL_MULTIGESTURE);
    SDL_Event events[64];
    const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; i++) {
        if (events[i].type == SDL_QUIT) return true;
        if (events[i].type == SDL_WINDOWEVENT && events[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    }
    return false;
}

// The box as zenity draws it, which is what SDL would hand it to, but waited for here: the main
// window's close, SIGTERM or SIGINT end it at once. False when zenity cannot be started.
bool about_box_by_zenity(const char* text) {
    char zenity[kPathBytes];
    const char* path_list = std::getenv("PATH");
    if (!find_on_path(path_list ? path_list : "/usr/local/bin:/usr/bin:/bin", "zenity", is_program, nullptr,
                      zenity, sizeof zenity)) {
        return false;
    }
    static char text_arg[4096];
    std::snprintf(text_arg, sizeof text_arg, "--text=%s", text);
    const char* argv[] = {zenity,
                          "--info",
                          "--no-wrap",
                          "--no-markup",
                          "--icon-name=dialog-information",
                          "--title=About Corvane",
                          text_arg,
                          nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, zenity, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    bool ended = false;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // zenity's own failure (no display it can use, say): SDL's box instead.
        if (done == pid) return ended || !WIFEXITED(status) || WEXITSTATUS(status) != 255;
        if (done < 0 && errno != EINTR) break;
        if (!ended && (sdl_quit_signalled() || close_waiting())) {
            kill(pid, SIGTERM);
            ended = true;
        }
        SDL_Delay(20);
    }
    return true;
}

}  // namespace

void platform_about_box(const char* text) {
    if (sdl_quit_signalled()) return;
    if (!about_box_by_zenity(text)) {
        // Return and Escape both close it, as with a system box.
        const SDL_MessageBoxButtonData button = {
            SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
        // No parent: this SDL refuses an X11 box for a parent it cannot identify as an X11 window.
        const SDL_MessageBoxData box = {
            SDL_MESSAGEBOX_INFORMATION, nullptr, "About Corvane", text, 1, &button, nullptr,
        };
        int pressed = 0;
        if (SDL_ShowMessageBox(&box, &pressed) != 0) {
            std::fprintf(stderr, "About Corvane (%s):\n%s\n", SDL_GetError(), text);
        }
    }
    sdl_keep_x_error_handler();
    sdl_drop_main_input();
}
