// Stand-ins for the window-level services: a scripted world the tests drive. Every call is recorded
// and answered from the table below; the clock moves only when the test, a sleep, an input wait or a
// refresh wait moves it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"

struct FakeMessageBox {
    std::string title;
    std::string text;
    int32_t icon;
};

// One platform_paint: the plan's geometry, its text copied (plan.text is cleared).
struct FakePaint {
    PaintPlan plan;
    bool has_pixels;
    bool has_text;
    std::string text;
    bool before_refresh_wait;
    double time;  // the clock when painted
    // Of the frame's pixels when hash_paints is set: which picture was shown.
    uint64_t pixels_hash;
};

// One answer of the file chooser: 1 with path, or 0 (cancel).
struct FakeChoice {
    int32_t result;
    std::string path;
};

// The wave output: blocks written in order are marked done once the played position passes them.
struct FakeAudio {
    bool present = true;  // false: platform_audio_device gives null
    bool open_ok = true;
    bool done[12] = {};
    uint64_t block_end[12] = {};  // written bytes at the end of each queued block
    uint64_t written_bytes = 0;
    uint32_t position = 0;  // bytes played; the test moves it with fake_audio_play
    int opens = 0;
    int writes = 0;
    int pauses = 0;
    int restarts = 0;
    int resets = 0;
    int closes = 0;
    int mutes = 0;
};

// One Xbox-style pad slot: answers reads while connected.
struct FakePad {
    bool connected = false;
    PadReading reading = {};
};

struct FakeRumble {
    int32_t pad;
    uint16_t left;
    uint16_t right;
};

// A raw-input device: what it tells when first opened, and how its reports decode.
struct FakeHidDevice {
    uintptr_t device = 0;
    bool name_ok = true;
    bool open_ok = true;
    std::string name = "\\\\?\\HID#VID_0000&PID_0000#1";
    bool is_hid = true;
    uint16_t vendor_id = 0;
    void (*decode)(const uint8_t* report, uint32_t length, HidReading* out) = nullptr;
};

struct FakePlatform {
    std::vector<FakeMessageBox> boxes;
    uint32_t key_char_calls = 0;
    // Scan code of the right Shift key on the stand-in keyboard.

    // Order of the process-level calls: "process_start", "window_create", "window_show", "audio_open",
    // "audio_mute", "audio_close", "process_end", "window_destroy", "message_box", "choose_rom".
    std::vector<std::string> calls;

    // Clock: platform_now and the refresh services read it; each reading adds now_step.
    double clock = 100.0;
    double now_step = 0;
    // Refresh wait: with dwm, each flush moves the clock to the next multiple of refresh_period;
    // without, only the clock and the sleep exist and the timer way runs (set now_step then).
    bool refresh_dwm = true;
    double refresh_period = 1.0 / 60.0;
    int refresh_waits = 0;
    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> input_waits;
    // The wall clock platform_local_time reads.
    PlatformDateTime local_time = {2026, 3, 7, 9, 5, 4};
    bool local_time_ok = true;

    // Answers.
    std::string exe_folder = "/fake";
    bool exe_folder_ok = true;
    std::string config_folder;  // empty: the system has none, as on Windows
    bool full_path_fails = false;
    std::string full_path_base;  // relative paths are joined to it; empty: every path comes back as is
    PlatformRect work_area = {0, 0, 1920, 1040};
    bool work_area_ok = true;
    bool create_ok = true;
    bool minimised = false;
    bool maximised = false;
    int32_t client_w = 0;  // set by the creation and by client-size changes
    int32_t client_h = 0;
    bool full_screen_ok = true;

    // Window record.
    bool window_exists = false;
    int32_t created_w = 0;
    int32_t created_h = 0;
    int shows = 0;
    int32_t instance_number = 0;  // what platform_instance_number answers
    int32_t offset_x = 0;         // the window's moves by platform_window_offset, summed
    int32_t offset_y = 0;
    int destroys = 0;
    std::vector<std::string> titles;
    std::vector<FakePaint> paints;
    bool hash_paints = false;  // fills FakePaint::pixels_hash (it costs a pass over the pixels)
    int invalidates = 0;
    std::vector<std::pair<int32_t, int32_t>> client_size_sets;
    std::vector<bool> full_screen_calls;
    std::vector<bool> cursor_shows;
    std::vector<bool> keep_awake;
    int process_starts = 0;
    int process_ends = 0;

    // Events: platform_pump_events first calls before_pump (if set), then hands every queued event to
    // the window's handler; it returns false once quit is set.
    std::deque<WindowEvent> events;
    // Events that arrive at a time on the clock: a pump hands over those whose time has come.
    std::deque<std::pair<double, WindowEvent>> timed_events;
    bool quit = false;
    int pumps = 0;
    void (*before_pump)(void* user, int pump) = nullptr;
    void* before_pump_user = nullptr;
    WindowEventFn handler = nullptr;
    void* handler_user = nullptr;

    // File chooser: answers in order, cancel once they run out; on_choose runs before each answer.
    std::vector<FakeChoice> choices;
    size_t choices_used = 0;
    void (*on_choose)(void* user, int call) = nullptr;
    void* on_choose_user = nullptr;
    // Folder listings asked for, as "folder|pattern".
    std::vector<std::string> listings;

    FakeAudio audio;

    // Gamepads: the services' clock in ms, moved by the test; every read and rumble is recorded.
    bool pads_present = true;  // false: no Xbox-style pads at all (no read function)
    bool rumble_present = true;
    bool hid_present = true;
    uint32_t tick_ms = 5000;
    FakePad pads[4];
    std::vector<int32_t> pad_reads;  // the pad index of each read
    std::vector<FakeRumble> rumbles;
    std::vector<FakeHidDevice> hid_devices;
    std::vector<uintptr_t> hid_names;  // devices whose name was asked
    std::vector<uintptr_t> hid_opens;
    int hid_closes = 0;
    int hid_open_entries = 0;  // opened and not yet closed

    // Controls window: created with these answers, its events queued apart and handed to its own
    // handler by the pump, after the main window's.
    bool controls_create_ok = true;
    int32_t controls_scale = 100;
    bool controls_exists = false;
    int32_t controls_w = 0;
    int32_t controls_h = 0;
    std::vector<ControlsButton> controls_buttons;
    int controls_creates = 0;
    int controls_raises = 0;
    int controls_destroys = 0;
    int controls_invalidates = 0;
    bool main_enabled = true;  // false while the controls window is open
    std::deque<WindowEvent> controls_events;
    WindowEventFn controls_handler = nullptr;
    void* controls_user = nullptr;
    int controls_paints = 0;
    ControlsPlan controls_plan{};  // the last one painted

    // About box: the texts shown; on_about runs while the box is "open".
    std::vector<std::string> about_boxes;
    void (*on_about)(void* user) = nullptr;
    void* on_about_user = nullptr;
};

// Clears the record; call at the start of a test.
void fake_platform_reset();
FakePlatform* fake_platform();
// Queues an event for the next pump.
void fake_push_event(const WindowEvent& event);
// Queues an event that arrives once the clock reaches at (events in order of their times).
void fake_push_event_at(double at, const WindowEvent& event);
// Queues an event of the controls window for the next pump.
void fake_push_controls_event(const WindowEvent& event);
// The device plays bytes more; blocks whose end it passes become done.
void fake_audio_play(uint32_t bytes);
// Blocks now queued in the device (written and not done).
int fake_audio_queued_blocks();
