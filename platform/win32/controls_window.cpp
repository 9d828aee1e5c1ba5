// The controls window on Win32: class "CorvaneControls", two push buttons, a 30 ms timer, drawn
// through an off-screen bitmap; and the about box as a system message box with the program's icon.
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/win32_shared.h"
#include "platform/window.h"

namespace {

constexpr wchar_t kClassName[] = L"CorvaneControls";
// The same style goes to AdjustWindowRect and to CreateWindowExW; if the two differed, the client
// area would not come out at the size asked for. It has no sizing frame, so the user cannot resize
// the window.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 30;

// State of the one controls window that can exist at a time. A null hwnd means there is none;
// class_registered outlives the window, as the class is registered once per process.
struct ControlsWindow {
    HWND hwnd;
    bool class_registered;
    // Null while no window exists, which makes send drop events.
    WindowEventFn handler;
    void* user;
    int32_t client_w;
    int32_t client_h;
    HFONT fonts[kControlsFonts];  // normal, bold, title, small, as ControlsFont
    HFONT button_font;
    HDC paint_dc;  // the off-screen bitmap's, during a paint
};

ControlsWindow g_controls;

// Zeroes the whole event first, so a handler reads 0 in the fields its kind does not set.
WindowEvent make_event(int32_t kind) {
    WindowEvent e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    return e;
}

void send(const WindowEvent& e) {
    if (g_controls.handler) g_controls.handler(g_controls.user, &e);
}

// The negative height asks Windows for that character height in pixels; a positive one would mean
// the cell height, with the internal leading included.
HFONT make_font(int32_t height, int weight) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// Call it only once the buttons are gone, since they draw with button_font and do not own it. Each
// handle is cleared, so a second call does nothing.
void drop_fonts() {
    for (HFONT& f : g_controls.fonts) {
        if (f) DeleteObject(f);
        f = nullptr;
    }
    if (g_controls.button_font) DeleteObject(g_controls.button_font);
    g_controls.button_font = nullptr;
}

// Takes 0xRRGGBB and returns a COLORREF, which keeps red in the low byte: 0xFF8000 becomes
// RGB(255, 128, 0), which is 0x000080FF.
COLORREF colour(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The paint event makes the handler call platform_controls_paint, which draws into paint_dc; that
// is set only around this send. BeginPaint and EndPaint run even when the bitmap cannot be made,
// because they validate the window and otherwise WM_PAINT would keep coming.
void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // Drawn whole off the screen and copied at once, so nothing flickers.
    HDC memory = CreateCompatibleDC(dc);
    // Made compatible with the window's dc, not with memory: a new memory DC holds a monochrome
    // bitmap, and a copy of that would lose the colours.
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        g_controls.paint_dc = memory;
        send(make_event(kEventPaint));
        g_controls.paint_dc = nullptr;
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    EndPaint(hwnd, &ps);
}

void send_key(WPARAM wparam, LPARAM lparam) {
    send(win32_key_event(WM_KEYDOWN, wparam, lparam));
}

LRESULT CALLBACK controls_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_PAINT: paint(hwnd); return 0;
    // Claims the erasing as done, since the paint copies over the whole client area anyway.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        // The window keeps the focus, not a button that had it.
        SetFocus(hwnd);
        WindowEvent e = make_event(kEventMouseButton);
        e.right = msg == WM_RBUTTONDOWN;
        e.x = static_cast<float>(GET_X_LPARAM(lparam));
        e.y = static_cast<float>(GET_Y_LPARAM(lparam));
        send(e);
        return 0;
    }
    // Keys do not reach the default handler, Alt+F4 apart, which closes the window as the system's
    // other windows close; the host binds neither key.
    case WM_KEYDOWN: send_key(wparam, lparam); return 0;
    // Keys pressed with Alt, and F10, arrive here and are reported as ordinary key presses. For
    // Alt+F4 the default handler then produces WM_CLOSE, so the handler sees the key first and
    // kEventClose after it.
    case WM_SYSKEYDOWN:
        send_key(wparam, lparam);
        if (wparam == VK_F4) break;
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_SYSCHAR: return 0;
    case WM_TIMER:
        if (wparam == kTimerId) send(make_event(kEventTimer));
        return 0;
    case WM_COMMAND: {
        const uint32_t id = LOWORD(wparam);
        // Only the two buttons' ids become events; other commands go to the default handler.
        if (id != kCommandDefaults && id != kCommandClose) break;
        WindowEvent e = make_event(kEventCommand);
        e.command = id;
        send(e);
        // The button took the focus with the click; keys belong to the window.
        if (g_controls.hwnd == hwnd) SetFocus(hwnd);
        return 0;
    }
    // Only reports the wish to close. The default handler would destroy the window behind the
    // state's back; here it stays until platform_controls_destroy is called.
    case WM_CLOSE: send(make_event(kEventClose)); return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Registering the same class name twice in a process fails, so the success is remembered. No
// background brush is set, as the window paints its whole client area itself.
bool register_class() {
    if (g_controls.class_registered) return true;
    HINSTANCE instance = win32_instance();
    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = controls_window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kClassName;
    g_controls.class_registered = RegisterClassExW(&wc) != 0;
    return g_controls.class_registered;
}

}  // namespace

// Screen scale in percent, from the system's dots per inch: 96 gives 100, 120 gives 125, 144 gives
// 150. It does not go below 100, and a missing screen DC counts as 96.
int32_t platform_controls_scale() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return std::max(100, dpi * 100 / 96);
}

// Returns false when a window already exists or cannot be made. The client size and button
// rectangles are used as pixels just as given; scale sizes only the fonts, so the caller must have
// scaled its layout already.
bool platform_controls_create(int32_t client_w, int32_t client_h, int32_t scale,
                              const ControlsButton* buttons, int32_t button_count, WindowEventFn handler,
                              void* user) {
    if (g_controls.hwnd || !register_class()) return false;
    RECT r = {0, 0, client_w, client_h};
    // Grows the client rectangle by the frame and caption. Left and top become negative, so the
    // outer size is taken as a difference.
    AdjustWindowRect(&r, kStyle, FALSE);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HWND main = win32_main_window();
    RECT m = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (main) GetWindowRect(main, &m);
    // Centred on the main window, or on the screen without one: edges at 100 and 900 with a width
    // of 500 give 500 - 250 = 250. Negative results are raised to 0.
    const int x = std::max(0, static_cast<int>((m.left + m.right) / 2 - w / 2));
    const int y = std::max(0, static_cast<int>((m.top + m.bottom) / 2 - h / 2));
    // Set before the window is created, because CreateWindowExW already sends messages to the
    // window procedure. On failure both are cleared again.
    g_controls.handler = handler;
    g_controls.user = user;
    HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, L"Corvane - Controls", kStyle, x, y, w, h,
                                main, nullptr, win32_instance(), nullptr);
    if (!hwnd) {
        g_controls.handler = nullptr;
        g_controls.user = nullptr;
        return false;
    }
    g_controls.hwnd = hwnd;
    g_controls.client_w = client_w;
    g_controls.client_h = client_h;
    // Font heights are hundredths of the scale, cut to whole pixels: the body text is 15 at 100,
    // 18 at 125 and 22 at 150.
    const int32_t body = scale * 15 / 100;
    g_controls.fonts[kFontNormal] = make_font(body, FW_NORMAL);
    g_controls.fonts[kFontBold] = make_font(body, FW_BOLD);
    g_controls.fonts[kFontTitle] = make_font(scale * 22 / 100, FW_BOLD);
    g_controls.fonts[kFontSmall] = make_font(scale * 12 / 100, FW_NORMAL);
    g_controls.button_font = make_font(body, FW_NORMAL);
    for (int32_t i = 0; i < button_count; i++) {
        const ControlsButton& b = buttons[i];
        wchar_t label[64];
        utf8_to_wide(b.label, label, 64);
        // For a child window the menu parameter carries its id. It comes back in the low word of
        // WM_COMMAND's wparam, where the window procedure compares it with the known commands.
        HWND button = CreateWindowExW(0, L"BUTTON", label, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, b.rect.x,
                                      b.rect.y, b.rect.w, b.rect.h, hwnd,
                                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.command)),
                                      win32_instance(), nullptr);
        if (button && g_controls.button_font) {
            SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(g_controls.button_font), TRUE);
        }
    }
    // Modal in effect: the game's window takes no input until this one closes.
    if (main) EnableWindow(main, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    SetTimer(hwnd, kTimerId, kTimerMs, nullptr);
    SetFocus(hwnd);
    return true;
}

bool platform_controls_exists() { return g_controls.hwnd != nullptr; }

void platform_controls_raise() {
    if (g_controls.hwnd) SetForegroundWindow(g_controls.hwnd);
}

// The state is cleared before DestroyWindow, so messages sent during the destruction find no
// handler and platform_controls_exists already says no. The fonts go last, after the buttons that
// use them. Without a window it does nothing.
void platform_controls_destroy() {
    HWND hwnd = g_controls.hwnd;
    if (!hwnd) return;
    KillTimer(hwnd, kTimerId);
    HWND main = win32_main_window();
    // Enabled before the owned window goes, so that the system hands the activation back to it.
    if (main) EnableWindow(main, TRUE);
    g_controls.hwnd = nullptr;
    g_controls.handler = nullptr;
    g_controls.user = nullptr;
    DestroyWindow(hwnd);
    drop_fonts();
    if (main) SetForegroundWindow(main);
}

// Only marks the client area as stale; several calls before the next WM_PAINT end in one paint.
void platform_controls_invalidate() {
    if (g_controls.hwnd) InvalidateRect(g_controls.hwnd, nullptr, FALSE);
}

// Works only while the handler answers kEventPaint; at other times paint_dc is null and the call
// does nothing. Fills are drawn before texts, each in plan order, so later entries cover earlier
// ones.
void platform_controls_paint(const ControlsPlan* plan) {
    HDC dc = g_controls.paint_dc;
    if (!dc) return;
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
    for (int32_t i = 0; i < plan->fill_count; i++) {
        const ControlsFill& f = plan->fills[i];
        const RECT r = {f.rect.x, f.rect.y, f.rect.x + f.rect.w, f.rect.y + f.rect.h};
        // The stock DC brush takes its colour from the DC, so no brush has to be created and
        // deleted for each fill.
        SetDCBrushColor(dc, colour(f.rgb));
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    SelectObject(dc, old_brush);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old_font = nullptr;
    for (int32_t i = 0; i < plan->text_count; i++) {
        const ControlsText& t = plan->texts[i];
        // A font index out of range, or a font that could not be created, skips that text only.
        HFONT font = t.font >= 0 && t.font < kControlsFonts ? g_controls.fonts[t.font] : nullptr;
        if (!font) continue;
        HGDIOBJ previous = SelectObject(dc, font);
        // Only the first font replaced is the DC's own; later ones are ours. It is put back at the
        // end so that none of our fonts stays selected.
        if (!old_font) old_font = previous;
        SetTextColor(dc, colour(t.rgb));
        wchar_t wide[kControlsTextBytes];
        utf8_to_wide(t.text, wide, kControlsTextBytes);
        RECT box = {t.box.x, t.box.y, t.box.x + t.box.w, t.box.y + t.box.h};
        // Without DT_NOPREFIX an ampersand would vanish and underline the next letter. The flags
        // are compared as whole values, so a text gets at most one of the modes below; with none
        // it is clipped to its box.
        UINT format = DT_NOPREFIX | DT_LEFT | DT_TOP;
        if (t.flags == kTextEllipsis) format |= DT_SINGLELINE | DT_END_ELLIPSIS;
        if (t.flags == kTextWordWrap) format |= DT_WORDBREAK;
        if (t.flags == kTextLeftTop) format |= DT_SINGLELINE | DT_NOCLIP;
        DrawTextW(dc, wide, -1, &box, format);
    }
    if (old_font) SelectObject(dc, old_font);
}

// Blocks until the user closes the box. MSGBOXPARAMSW is needed for the icon: MB_USERICON loads
// resource 1 from hInstance, which a plain MessageBoxW cannot do.
void platform_about_box(const char* text) {
    static wchar_t wide[2048];
    utf8_to_wide(text, wide, 2048);
    MSGBOXPARAMSW params;
    std::memset(&params, 0, sizeof params);
    params.cbSize = sizeof params;
    params.hwndOwner = win32_main_window();
    params.hInstance = win32_instance();
    params.lpszText = wide;
    params.lpszCaption = L"About Corvane";
    params.dwStyle = MB_OK | MB_USERICON;
    params.lpszIcon = MAKEINTRESOURCEW(1);
    MessageBoxIndirectW(&params);
}
