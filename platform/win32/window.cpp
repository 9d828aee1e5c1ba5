/*
 * Runs the one main window: creates it, turns its messages into WindowEvent records for the host's
 * handler, and changes its size, title and full-screen state. The window procedure and the
 * platform functions share their state in g_window. platform_window_create stores the handler
 * before the window exists, because messages already arrive during creation; later
 * platform_pump_events dispatches the queued ones to main_window_proc, which calls the handler
 * directly. A close request merely sends an event: the host ends the window with
 * platform_window_destroy, whose WM_DESTROY posts the quit message that makes the next pump return
 * false.
 */
#include "platform/win32/win32_shared.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cstring>
#include <cwchar>

#include "platform/window.h"

// Older MinGW headers lack the touch and pointer input flags.
#ifndef QS_TOUCH
#define QS_TOUCH 0x0800
#endif
#ifndef QS_POINTER
#define QS_POINTER 0x1000
#endif

namespace {

using GetPointerTypeFn = BOOL(WINAPI*)(UINT32 pointer_id, POINTER_INPUT_TYPE* type);

constexpr wchar_t kClassName[] = L"Corvane";
// Creation, the frame calculations and the full-screen switch share this style, so computed window
// sizes match the real frame.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
// Raw-input reports larger than this are not gamepads worth reading.
constexpr UINT kRawInputLimit = 2048;

struct MainWindow {
    HWND hwnd;
    WindowEventFn handler;
    void* user;
    HDC paint_dc;
    bool class_registered;
    bool full_screen;
    // The placement to return to, meaningful only while full_screen is set.
    WINDOWPLACEMENT placement;
    GetPointerTypeFn get_pointer_type;
    RawInputReader raw_input_reader;
    void* raw_input_user;
};

MainWindow g_window;

// Keeps the contract of GetRawInputData: with null data it stores the needed size and returns 0,
// otherwise it returns the number of bytes copied.
UINT read_raw_input(HRAWINPUT input, void* data, UINT* size) {
    if (g_window.raw_input_reader)
        return g_window.raw_input_reader(g_window.raw_input_user, input, data, size);
    return GetRawInputData(input, RID_INPUT, data, size, sizeof(RAWINPUTHEADER));
}

// One record type serves all kinds of event, so fields that a sender does not set must read as 0,
// false or null.
WindowEvent make_event(int32_t kind) {
    WindowEvent e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    return e;
}

// The event is on the sender's stack and its data may point into a reused buffer, so a handler has
// to copy whatever it keeps.
void send(const WindowEvent& e) {
    if (g_window.handler) g_window.handler(g_window.user, &e);
}

void send_pointer(int32_t kind, int32_t id, int x, int y) {
    WindowEvent e = make_event(kEventPointer);
    e.pointer_kind = kind;
    e.pointer_id = id;
    e.x = static_cast<float>(x);
    e.y = static_cast<float>(y);
    send(e);
}

// A touch or pen pointer: false when it is the mouse or the system cannot tell, so that the default
// handler turns it into mouse messages.
bool handle_pointer(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!g_window.get_pointer_type) return false;
    const UINT32 id = GET_POINTERID_WPARAM(wparam);
    POINTER_INPUT_TYPE type = PT_MOUSE;
    if (!g_window.get_pointer_type(id, &type) || type == PT_MOUSE) return false;
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // Pointer messages carry screen coordinates, while the mouse messages handled below are
    // already relative to the client area.
    ScreenToClient(hwnd, &p);
    const int32_t kind = msg == WM_POINTERDOWN ? 0 : msg == WM_POINTERUP ? 1 : 2;
    // Adding one keeps 0 free for the mouse: system id 0 becomes 1, and 0x8005 becomes 5 + 1 = 6.
    send_pointer(kind, static_cast<int32_t>(id & 0x7FFF) + 1, p.x, p.y);
    return true;
}

void handle_raw_input(LPARAM lparam) {
    HRAWINPUT input = reinterpret_cast<HRAWINPUT>(lparam);
    UINT size = 0;
    if (read_raw_input(input, nullptr, &size) != 0) return;
    if (size > kRawInputLimit || size < sizeof(RAWINPUTHEADER)) return;
    // Aligned because RAWINPUT is read in place. The next WM_INPUT overwrites it, so the report is
    // valid only while the handler runs.
    alignas(RAWINPUT) static uint8_t buffer[kRawInputLimit];
    if (read_raw_input(input, buffer, &size) != size) return;
    const RAWINPUT* raw = reinterpret_cast<const RAWINPUT*>(buffer);
    if (raw->header.dwType != RIM_TYPEHID || raw->data.hid.dwCount < 1) return;
    // The reports must lie inside what was read.
    const size_t offset = static_cast<size_t>(raw->data.hid.bRawData - buffer);
    // With an offset of 32 and 46 bytes read, a report of 14 bytes passes and one of 15 is
    // dropped.
    if (offset + raw->data.hid.dwSizeHid > size) return;
    WindowEvent e = make_event(kEventHidInput);
    e.device = reinterpret_cast<uintptr_t>(raw->header.hDevice);
    e.data = raw->data.hid.bRawData;
    e.size = raw->data.hid.dwSizeHid;
    send(e);
}

void handle_drop(HDROP drop) {
    // Every UTF-16 unit takes at least one byte in UTF-8: a longer name cannot fit in the event.
    wchar_t path[kPathBytes + 1];
    // With a null buffer the call returns the length of the first file's name, without its
    // terminator.
    const UINT n = DragQueryFileW(drop, 0, nullptr, 0);
    if (n > 0) {
        WindowEvent e = make_event(kEventDropFile);
        // Cut, the path would name another file.
        if (n > kPathBytes || DragQueryFileW(drop, 0, path, kPathBytes + 1) != n ||
            !wide_to_utf8(path, e.path, sizeof e.path)) {
            e.path[0] = 0;
            e.path_too_long = true;
        }
        send(e);
    }
    // Frees the drop's memory, also when no event was sent.
    DragFinish(drop);
}

LRESULT handle_key(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    send(win32_key_event(msg, wparam, lparam));
    if (msg == WM_SYSKEYUP) return DefWindowProcW(hwnd, msg, wparam, lparam);
    if (msg == WM_SYSKEYDOWN) {
        // F10 and Alt+Enter are the program's own: no menu activation, no beep.
        const bool alt = (lparam >> 29 & 1) != 0;
        // F10 arrives as a system key even without Alt, so it is matched by key alone, while Enter
        // also needs bit 29, which is set while Alt is held. Alt+F4 matches neither and still
        // closes the window through DefWindowProcW.
        if (wparam != VK_F10 && !(wparam == VK_RETURN && alt)) {
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        }
    }
    return 0;
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_NCCREATE:
        // Known before CreateWindowExW returns: the handler may already ask for it.
        g_window.hwnd = hwnd;
        break;
    // This is the window's last message, so the handle is forgotten however the destruction began.
    case WM_NCDESTROY: g_window.hwnd = nullptr; break;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    // Returning here keeps DefWindowProcW from destroying the window, which leaves the decision to
    // the host.
    case WM_CLOSE: send(make_event(kEventClose)); return 0;
    case WM_SIZE: {
        WindowEvent e = make_event(kEventSize);
        e.minimised = wparam == SIZE_MINIMIZED;
        send(e);
        return 0;
    }
    case WM_KILLFOCUS: send(make_event(kEventFocusLost)); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the update region; without it WM_PAINT would keep coming. The
        // context is shared just for the handler's run, because EndPaint releases it.
        HDC dc = BeginPaint(hwnd, &ps);
        g_window.paint_dc = dc;
        send(make_event(kEventPaint));
        g_window.paint_dc = nullptr;
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Claims the background is erased, so no blank fill flickers before the paint.
    case WM_ERASEBKGND: return 1;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: return handle_key(hwnd, msg, wparam, lparam);
    // DefWindowProcW would beep for an Alt+letter that matches no menu.
    case WM_SYSCHAR: return 0;
    case WM_SYSCOMMAND: {
        // The system uses the low four bits itself, so they are masked off and the program's own
        // commands must be multiples of 16, as 4096 (0x1000) and 4112 (0x1010) are.
        const uint32_t command = static_cast<uint32_t>(wparam & 0xFFF0);
        if (command != kCommandControls && command != kCommandAbout) break;
        WindowEvent e = make_event(kEventCommand);
        e.command = command;
        send(e);
        return 0;
    }
    case WM_LBUTTONDOWN:
        // Capture keeps moves and the release coming when a drag leaves the window; otherwise the
        // host could miss the end of a press.
        SetCapture(hwnd);
        send_pointer(0, 0, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_MOUSEMOVE:
        if (wparam & MK_LBUTTON) send_pointer(2, 0, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        send_pointer(1, 0, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
        // A handled pointer stops here, since the default handler would turn it into mouse
        // messages and the press would arrive a second time as id 0.
        if (handle_pointer(hwnd, msg, wparam, lparam)) return 0;
        break;
    case WM_DROPFILES: handle_drop(reinterpret_cast<HDROP>(wparam)); return 0;
    case WM_INPUT_DEVICE_CHANGE:
        if (wparam == GIDC_REMOVAL) {
            WindowEvent e = make_event(kEventDeviceRemoved);
            // The same device handle that handle_raw_input puts in its events, so the host can
            // match the two.
            e.device = static_cast<uintptr_t>(lparam);
            send(e);
        }
        return 0;
    // WM_INPUT goes on to DefWindowProcW, which does the system's cleanup for it.
    case WM_INPUT: handle_raw_input(lparam); break;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool register_class() {
    // Destroying the window leaves the class registered, so a later window reuses it.
    if (g_window.class_registered) return true;
    HINSTANCE instance = win32_instance();
    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = main_window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kClassName;
    g_window.class_registered = RegisterClassExW(&wc) != 0;
    return g_window.class_registered;
}

}  // namespace

HWND win32_main_window() { return g_window.hwnd; }

void win32_set_raw_input_reader(RawInputReader reader, void* user) {
    g_window.raw_input_reader = reader;
    g_window.raw_input_user = user;
}

HDC win32_paint_dc() { return g_window.paint_dc; }

bool platform_work_area(PlatformRect* area) {
    RECT r;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return false;
    *area = PlatformRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    return true;
}

bool platform_window_create(int32_t client_w, int32_t client_h, WindowEventFn handler, void* user) {
    if (g_window.hwnd || !register_class()) return false;
    RECT r = {0, 0, client_w, client_h};
    // Grows the client rectangle by the frame, which can make left and top negative. With 8 pixel
    // side borders, a client width of 800 becomes -8 to 808, a window width of 816.
    AdjustWindowRect(&r, kWindowStyle, FALSE);
    const int window_w = r.right - r.left;
    const int window_h = r.bottom - r.top;
    // The full screen size stands in when the work area query fails, as platform_work_area then
    // leaves it untouched.
    PlatformRect work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    platform_work_area(&work);
    g_window.handler = handler;
    g_window.user = user;
    g_window.full_screen = false;
    // Centring a window 816 wide in a work area 1920 wide puts its left edge (1920 - 816) / 2 =
    // 552 pixels in.
    HWND hwnd = CreateWindowExW(WS_EX_ACCEPTFILES, kClassName, L"Corvane", kWindowStyle,
                                work.x + (work.w - window_w) / 2, work.y + (work.h - window_h) / 2, window_w,
                                window_h, nullptr, nullptr, win32_instance(), nullptr);
    if (!hwnd) {
        g_window.handler = nullptr;
        g_window.user = nullptr;
        return false;
    }
    g_window.hwnd = hwnd;
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (menu) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kCommandControls, L"Controls...\tF2");
        AppendMenuW(menu, MF_STRING, kCommandAbout, L"About Corvane\tF1");
    }
    win32_register_hid_pads(hwnd);
    // Pointer messages come only from systems that have GetPointerType.
    g_window.get_pointer_type =
        system_function<GetPointerTypeFn>(GetModuleHandleW(L"user32.dll"), "GetPointerType");
    return true;
}

void platform_window_offset(int32_t dx, int32_t dy) {
    RECT r;
    if (!g_window.hwnd || !GetWindowRect(g_window.hwnd, &r)) return;
    SetWindowPos(g_window.hwnd, nullptr, r.left + dx, r.top + dy, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool platform_window_exists() { return g_window.hwnd != nullptr; }

void platform_window_show() {
    if (!g_window.hwnd) return;
    ShowWindow(g_window.hwnd, win32_show_command());
    UpdateWindow(g_window.hwnd);
}

void platform_window_destroy() {
    // DestroyWindow delivers WM_DESTROY and WM_NCDESTROY before it returns, so the window
    // procedure still runs inside this call.
    if (g_window.hwnd) DestroyWindow(g_window.hwnd);
    g_window.hwnd = nullptr;
    g_window.full_screen = false;
}

void platform_window_set_title(const char* title) {
    if (!g_window.hwnd) return;
    wchar_t wide[256];
    // A title too long for the buffer is shown cut, so the result is not checked.
    utf8_to_wide(title, wide, 256);
    // The host sets the title every loop turn; an unchanged one is left alone so the caption does
    // not repaint each time.
    wchar_t current[256];
    if (GetWindowTextW(g_window.hwnd, current, 256) > 0 && std::wcscmp(current, wide) == 0) return;
    SetWindowTextW(g_window.hwnd, wide);
}

bool platform_window_minimised() { return g_window.hwnd && IsIconic(g_window.hwnd); }

bool platform_window_maximised() { return g_window.hwnd && IsZoomed(g_window.hwnd); }

void platform_window_client_size(int32_t* w, int32_t* h) {
    RECT r = {0, 0, 0, 0};
    if (g_window.hwnd) GetClientRect(g_window.hwnd, &r);
    *w = r.right - r.left;
    *h = r.bottom - r.top;
}

void platform_window_set_client_size(int32_t w, int32_t h) {
    if (!g_window.hwnd) return;
    RECT r = {0, 0, w, h};
    AdjustWindowRect(&r, kWindowStyle, FALSE);
    SetWindowPos(g_window.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void platform_window_invalidate() {
    // Several requests before the next WM_PAINT merge into one paint.
    if (g_window.hwnd) InvalidateRect(g_window.hwnd, nullptr, FALSE);
}

bool platform_window_set_full_screen(bool on) {
    HWND hwnd = g_window.hwnd;
    // Asking for the state the window is already in also counts as no change.
    if (!hwnd || on == g_window.full_screen) return false;
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if (on) {
        WINDOWPLACEMENT placement;
        std::memset(&placement, 0, sizeof placement);
        placement.length = sizeof placement;
        MONITORINFO info;
        std::memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        // Both queries come before any change, so a failure leaves the window and the saved
        // placement as they were.
        if (!GetWindowPlacement(hwnd, &placement) ||
            !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info)) {
            return false;
        }
        g_window.placement = placement;
        // Removes just the frame's bits; others, such as visibility, stay.
        SetWindowLongW(hwnd, GWL_STYLE, style & ~static_cast<LONG>(kWindowStyle));
        const RECT& m = info.rcMonitor;
        // The system caches the frame, and SWP_FRAMECHANGED makes it apply the new style.
        SetWindowPos(hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        // The frame returns first, because the saved placement describes the window with it.
        SetWindowLongW(hwnd, GWL_STYLE, style | static_cast<LONG>(kWindowStyle));
        SetWindowPlacement(hwnd, &g_window.placement);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    g_window.full_screen = on;
    return true;
}

// The system keeps a count, not a flag, so calls must be paired: two hides need two shows.
void platform_show_cursor(bool show) { ShowCursor(show ? TRUE : FALSE); }

bool platform_pump_events() {
    bool quit = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The message is removed from the queue here, so later calls return true again and the
        // caller must act on the first false.
        if (msg.message == WM_QUIT) quit = true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return !quit;
}

void platform_wait_for_input(uint32_t ms) {
    // Without handles this waits for messages alone. Input that PeekMessageW has already seen does
    // not end the wait, so the queue should be emptied with platform_pump_events first.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT | QS_TOUCH | QS_POINTER);
}
