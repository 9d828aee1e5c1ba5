// The window-level services of the operating system: the process, the clock, the main window and
// its events, painting, the refresh wait and the wave output, dialogs and folders. Each of win32/,
// sdl/ and fake/ implements every function here; the program links one of them.
// Text is UTF-8; coordinates are client pixels with the origin at the top left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/services.h"
#include "present/compose.h"

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// System menu commands of the main window.
constexpr uint32_t kCommandControls = 4096;
constexpr uint32_t kCommandAbout = 4112;

// --- Process and clock ---

// Start of the process: DPI awareness, 1 ms timer resolution (where the system has such things).
void platform_process_start();
// Gives back what platform_process_start took.
void platform_process_end();
// Called before platform_process_start by a run that shows nothing (the self-test): without a
// display the process then starts on a video path that draws nowhere instead of ending. Systems
// that always have a display ignore it.
void platform_allow_unseen_video();
// Which copy of the program this is among those running for this user: 0 for the only or first one,
// 1 for a second, up to 7. Each copy holds a lock the system lets go of when the process ends,
// however it ends; a copy takes the first number whose lock is free.
int32_t platform_instance_number();
// The folder of the executable, without a trailing separator; false when it cannot be found.
bool platform_exe_folder(char* out, size_t size);
// The user's folder for the settings of programs, without a trailing separator; false on systems
// where a program keeps them beside itself (Windows) or when none can be found.
bool platform_config_folder(char* out, size_t size);
// The absolute form of a path; false (out untouched) when it cannot be made.
bool platform_full_path(const char* path, char* out, size_t size);
// Calls found(user, name) for each file of folder matching a pattern "*.ext", in listing order.
void platform_list_folder(const char* folder, const char* pattern, void (*found)(void* user, const char* name),
                          void* user);
// The performance counter in seconds.
double platform_now();
void platform_sleep_ms(uint32_t ms);
// True: keep the system and the display awake; false: let them sleep again.
void platform_keep_awake(bool on);

// A date and time on the wall clock.
struct PlatformDateTime {
    int32_t year;
    int32_t month;  // 1 to 12
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};
// The local date and time now; false when the system cannot tell.
bool platform_local_time(PlatformDateTime* out);

// --- Main window ---

struct PlatformRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

enum WindowEventKind : int32_t {
    kEventClose = 0,        // the user asked to close the window
    kEventSize = 1,         // minimised tells whether it is now minimised
    kEventFocusLost = 2,    // keyboard focus left the window
    kEventPaint = 3,        // the window must be painted now (platform_paint inside the handler)
    kEventKey = 5,          // key: a virtual key, left and right modifiers apart; down, repeat, alt
    kEventPointer = 6,      // pointer_kind 0 down, 1 up, 2 move, 3 cancel all; pointer_id, x, y
    kEventDropFile = 7,     // path: the first file dropped on the window
    kEventCommand = 8,      // command: kCommandControls or kCommandAbout from the system menu
    kEventDeviceRemoved = 9,  // device: a raw-input gamepad went away
    kEventHidInput = 10,      // device, data, size: one raw-input gamepad report
    kEventMouseButton = 11,   // controls window: a mouse button went down at x, y; right tells which
    kEventTimer = 12,         // controls window: its 30 ms timer
};

struct WindowEvent {
    int32_t kind;
    bool down;
    bool repeat;
    bool minimised;
    bool alt;  // Alt was held
    uint32_t key;
    int32_t pointer_kind;
    int32_t pointer_id;  // 0 the mouse, 1 and up touch and pen
    float x;
    float y;
    uint32_t command;
    bool right;
    uintptr_t device;
    const uint8_t* data;
    uint32_t size;
    char path[kPathBytes];
    bool path_too_long;  // the dropped file's path did not fit in path, which is then empty
};

using WindowEventFn = void (*)(void* user, const WindowEvent* event);

// The work area of the primary monitor (the screen without task bars).
bool platform_work_area(PlatformRect* area);
// Creates the main window hidden, titled "Corvane", with the given client size, centred on the work
// area, accepting dropped files, with "Controls...\tF2" and "About Corvane\tF1" in its system menu.
// Every event of the window goes to handler. False when the window cannot be created.
bool platform_window_create(int32_t client_w, int32_t client_h, WindowEventFn handler, void* user);
bool platform_window_exists();
// Moves the window made by platform_window_create by dx, dy pixels (before it is shown), so that a
// second copy does not open on top of the first.
void platform_window_offset(int32_t dx, int32_t dy);
bool platform_window_exists();
// Shows the window with the process's show command and updates it.
void platform_window_show();
void platform_window_destroy();
void platform_window_set_title(const char* title);
bool platform_window_minimised();
bool platform_window_maximised();
void platform_window_client_size(int32_t* w, int32_t* h);
// Resizes the window to a client size without moving, raising or activating it.
void platform_window_set_client_size(int32_t w, int32_t h);
// Asks for a paint event (without erasing).
void platform_window_invalidate();
// Covers the whole monitor without frame (on) or gives the saved placement back (off). False when
// nothing changed (a monitor query failed).
bool platform_window_set_full_screen(bool on);
void platform_show_cursor(bool show);
// Handles every waiting event, calling the handler. False once the system asked the program to quit
// (every waiting event is still handled).
bool platform_pump_events();
// Blocks until input arrives or ms milliseconds pass.
void platform_wait_for_input(uint32_t ms);

// What one paint puts in the client area, all decided by the host.
struct PaintPlan {
    ComposedFrame frame;  // frame.pixels null: only the black rectangles
    int32_t client_w;
    int32_t client_h;
    PlatformRect black[4];  // filled black, in this order
    int32_t black_count;
    const char* text;        // null: no text; white on opaque black, bold, centred on one line
    PlatformRect text_rect;  // the text is centred in it; one wider is wrapped onto lines of its width
    int32_t font_height;     // character height in pixels
};

// Paints the plan into the main window. With before_refresh_wait the platform may keep the picture
// until the next refresh wait shows it (a present that waits for the vertical blank); otherwise it
// is on the screen when the call returns.
void platform_paint(const PaintPlan* plan, bool before_refresh_wait);
// The refresh wait's ways on this system; functions the system lacks are null.
const RefreshServices* platform_refresh_services();

// --- Controls window and about box ---

// Push buttons of the controls window, told by their command.
constexpr uint32_t kCommandDefaults = 101;
constexpr uint32_t kCommandClose = 102;

enum ControlsFont : int32_t {
    kFontNormal = 0,  // 15 units
    kFontBold = 1,    // 15 units
    kFontTitle = 2,   // bold, 22 units
    kFontSmall = 3,   // 12 units: a cell's bindings on two lines
    kControlsFonts = 4,
};

enum ControlsTextFlags : int32_t {
    kTextLeftTop = 0,   // from the box's top left corner, not cut
    kTextEllipsis = 1,  // one line, cut with "..." at the end to fit the box
    kTextWordWrap = 2,  // broken into lines at spaces to fit the box's width
};

constexpr int kControlsTextBytes = 208;
constexpr int kControlsMaxTexts = 64;
constexpr int kControlsMaxFills = 8;

struct ControlsFill {
    PlatformRect rect;
    uint32_t rgb;  // 0x00RRGGBB
};

struct ControlsText {
    char text[kControlsTextBytes];
    PlatformRect box;
    int32_t font;
    uint32_t rgb;
    int32_t flags;
};

// One paint of the controls window, decided by the host: fills first, then texts, all on white.
struct ControlsPlan {
    int32_t client_w;
    int32_t client_h;
    int32_t scale;  // percent; font heights are scale x 15 / 100 and scale x 22 / 100 pixels
    ControlsFill fills[kControlsMaxFills];
    int32_t fill_count;
    ControlsText texts[kControlsMaxTexts];
    int32_t text_count;
};

struct ControlsButton {
    PlatformRect rect;
    uint32_t command;
    const char* label;
};

// The size unit of the controls window in percent: the screen's dots per inch against 96, at least
// 100.
int32_t platform_controls_scale();
// Creates the controls window "Corvane - Controls" with that client size, centred on the main window
// and owned by it, with two push buttons (font 15 units of scale); disables the main window, shows the
// new one with the focus and starts its 30 ms timer. Its events go to handler: close, paint (then
// platform_controls_paint), keys, mouse buttons, commands of the buttons, timer ticks
// and raw-input gamepad reports. False when it cannot be created (nothing changed then).
bool platform_controls_create(int32_t client_w, int32_t client_h, int32_t scale,
                              const ControlsButton* buttons, int32_t button_count, WindowEventFn handler,
                              void* user);
bool platform_controls_exists();
// Brings the open controls window to the front.
void platform_controls_raise();
// Stops the timer, enables the main window again, destroys the controls window and brings the main
// window to the front.
void platform_controls_destroy();
// Asks for a paint event of the controls window.
void platform_controls_invalidate();
// Draws the plan into the controls window, inside its paint event.
void platform_controls_paint(const ControlsPlan* plan);
// The about box, owned by the main window: caption "About Corvane", the program's icon, the text.
// Returns once the user closed it.
void platform_about_box(const char* text);

// --- Sound ---

// The wave output; null when the system has none.
const AudioDevice* platform_audio_device();
// Sets the output volume to zero (self-test).
void platform_audio_mute();

// --- Dialogs ---

// The system's file chooser for the ROM, owned by the main window: title "Choose the ROM of your
// Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale", filters for Game Boy Color ROMs and
// all files. kChoiceMade with the chosen path in out; kChoiceCancelled when the user cancelled (or no
// chooser exists, after telling the user how to give the ROM instead); kChoicePathTooLong when the
// chosen file's path does not fit in size bytes (out is then empty).
constexpr int32_t kChoiceCancelled = 0;
constexpr int32_t kChoiceMade = 1;
constexpr int32_t kChoicePathTooLong = 2;
int32_t platform_choose_rom(char* out, size_t size);

// --- Gamepads ---

// The gamepads of this system; functions it lacks are null.
const GamepadServices* platform_gamepad_services();
