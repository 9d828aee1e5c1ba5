// Kept in one file: a test that calls fake_platform() pulls every stand-in into its program.
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "platform/window.h"

namespace {

// Every function below reads its answers from this one object and records into it, so the
// callbacks ignore their void* user argument.
FakePlatform g_fake;

// Cuts s to size - 1 bytes and always terminates it: "abcdef" into 4 bytes gives "abc". With size
// 0 there is no room even for the zero, so nothing is written.
void copy_out(char* out, size_t size, const std::string& s) {
    if (!size) return;
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// Gives the time before the step is added: from 100.0 with a now_step of 0.5, two readings give
// 100.0 and 100.5. A non-zero step lets a loop that only polls the clock come to an end.
double read_clock() {
    const double t = g_fake.clock;
    g_fake.clock += g_fake.now_step;
    return t;
}

// --- Refresh services ---

double refresh_now(void*) { return read_clock(); }

void refresh_sleep(void*, uint32_t ms) { platform_sleep_ms(ms); }

// Jumps to the next multiple of the period, a whole period on when the clock already stands on
// one: from 100.0 at 1/60 s it goes to 6001/60, about 100.0167. The 1e-9 makes a quotient that
// rounding left just under a whole number count as that number; without it the clock could stay
// practically where it was.
bool refresh_flush(void*) {
    g_fake.refresh_waits++;
    const double p = g_fake.refresh_period;
    g_fake.clock = (std::floor(g_fake.clock / p + 1e-9) + 1.0) * p;
    return true;
}

// Static because platform_refresh_services hands out its address.
RefreshServices g_refresh;

// --- Gamepads ---

uint32_t pads_tick(void*) { return g_fake.tick_ms; }

// The read is recorded before the checks, so polls of absent or out-of-range pads show up in
// pad_reads too.
bool pads_read(void*, int32_t pad, PadReading* out) {
    g_fake.pad_reads.push_back(pad);
    // The range test must come first, as it guards the index into the four pads. A refused read
    // leaves *out untouched.
    if (pad < 0 || pad > 3 || !g_fake.pads[pad].connected) return false;
    *out = g_fake.pads[pad].reading;
    return true;
}

void pads_rumble(void*, int32_t pad, uint16_t left, uint16_t right) {
    g_fake.rumbles.push_back(FakeRumble{pad, left, right});
}

// The first list entry with this device value decides the answer; an unknown device is refused
// like one whose name_ok is false, and out is then not written.
bool hid_name_fn(void*, uintptr_t device, char* out, size_t size) {
    g_fake.hid_names.push_back(device);
    for (const FakeHidDevice& d : g_fake.hid_devices) {
        if (d.device != device) continue;
        if (!d.name_ok) return false;
        copy_out(out, size, d.name);
        return true;
    }
    return false;
}

// hid_opens records every attempt, while hid_open_entries counts only those that succeed. The
// entry refers to a position in hid_devices, so a test may append devices while one is open but
// must not remove or reorder them.
bool hid_open_fn(void*, uintptr_t device, HidDeviceInfo* info) {
    g_fake.hid_opens.push_back(device);
    for (size_t i = 0; i < g_fake.hid_devices.size(); i++) {
        const FakeHidDevice& d = g_fake.hid_devices[i];
        if (d.device != device) continue;
        if (!d.open_ok) return false;
        info->is_hid = d.is_hid;
        info->vendor_id = d.vendor_id;
        // The entry's data is the device's place in the list, plus one.
        info->data = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1));
        g_fake.hid_open_entries++;
        return true;
    }
    return false;
}

void hid_read_fn(void*, void* data, const uint8_t* report, uint32_t length, HidReading* out) {
    // Undoes the plus one of hid_open_fn: data 1 is device 0. A null entry or one past the end of
    // the list returns with *out unchanged.
    const size_t i = reinterpret_cast<uintptr_t>(data);
    if (i < 1 || i > g_fake.hid_devices.size()) return;
    const FakeHidDevice& d = g_fake.hid_devices[i - 1];
    // Without a decode function the report is ignored and *out keeps what the caller put there.
    if (d.decode) d.decode(report, length, out);
}

// Only the balance is kept, not which entry was closed: after matching opens and closes
// hid_open_entries is back at 0.
void hid_close_fn(void*, void*) {
    g_fake.hid_closes++;
    g_fake.hid_open_entries--;
}

GamepadServices g_gamepads;

// --- Wave output ---

bool audio_open_fn(void*, uint32_t) {
    g_fake.calls.push_back("audio_open");
    g_fake.audio.opens++;
    return g_fake.audio.open_ok;
}

// A prepared block starts as done, that is, free to be filled. The done flags begin false, which
// fake_audio_queued_blocks counts as queued.
bool audio_prepare(void*, int block, uint8_t*, uint32_t) {
    g_fake.audio.done[block] = true;
    return true;
}

bool audio_block_done(void*, int block) { return g_fake.audio.done[block]; }

// Each block counts as 2048 bytes, and block_end is the running total after it: the first write
// ends at 2048, the second at 4096. fake_audio_play compares these ends with the played position.
bool audio_write_fn(void*, int block) {
    FakeAudio& a = g_fake.audio;
    a.done[block] = false;
    a.written_bytes += 2048;
    a.block_end[block] = a.written_bytes;
    a.writes++;
    return true;
}

int audio_position(void*, uint32_t* value) {
    *value = g_fake.audio.position;
    return 1;
}

void audio_pause_fn(void*) { g_fake.audio.pauses++; }
void audio_restart_fn(void*) { g_fake.audio.restarts++; }
void audio_reset_fn(void*) { g_fake.audio.resets++; }
void audio_unprepare(void*, int) {}

void audio_close_fn(void*) {
    g_fake.calls.push_back("audio_close");
    g_fake.audio.closes++;
}

// Filled by position, so the order here must follow the members of AudioDevice.
const AudioDevice g_audio_device = {nullptr,        audio_open_fn,   audio_prepare,  audio_block_done,
                                    audio_write_fn, audio_position,  audio_pause_fn, audio_restart_fn,
                                    audio_reset_fn, audio_unprepare, audio_close_fn};

// Compares from the end of name, so the length test comes first to keep the index from going below
// zero. An empty suffix matches every name.
bool ends_with_ignoring_case(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); i++) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes of UTF-8 names can be where char is signed.
        const char a = static_cast<char>(
            std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])));
        const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(suffix[i])));
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// Assigns a fresh value to the same object, so a pointer from fake_platform() stays valid. Queued
// events, handlers and test callbacks go too and must be set again.
void fake_platform_reset() { g_fake = FakePlatform{}; }

FakePlatform* fake_platform() { return &g_fake; }

void fake_push_event(const WindowEvent& event) { g_fake.events.push_back(event); }

// The pump looks only at the front of this queue, so an event pushed with a later time holds back
// the earlier ones behind it.
void fake_push_event_at(double at, const WindowEvent& event) { g_fake.timed_events.push_back({at, event}); }

void fake_push_controls_event(const WindowEvent& event) { g_fake.controls_events.push_back(event); }

// With two blocks written (ends 2048 and 4096), playing 3000 bytes marks the first done and leaves
// the second queued; 1096 more finish it.
void fake_audio_play(uint32_t bytes) {
    FakeAudio& a = g_fake.audio;
    a.position += bytes;
    // The position is 32 bits; the blocks' ends are compared with the total played so far.
    const uint64_t played = a.written_bytes < a.position ? a.written_bytes : a.position;
    for (int i = 0; i < 12; i++) {
        if (!a.done[i] && a.block_end[i] <= played) a.done[i] = true;
    }
}

int fake_audio_queued_blocks() {
    int n = 0;
    for (bool d : g_fake.audio.done) n += d ? 0 : 1;
    return n;
}

// --- platform.h ---

void platform_message_box(const char* title, const char* text, int32_t icon) {
    g_fake.calls.push_back("message_box");
    // Null becomes an empty string, since a std::string cannot be built from a null pointer.
    g_fake.boxes.push_back({title ? title : "", text ? text : "", icon});
}

// A US layout for the keys the tests name: digits and letters type themselves, a few punctuation
// keys their characters, 0xDE a dead key (acute accent, flag stripped), 0xE2 a key above ASCII.
uint32_t platform_key_char(uint32_t virtual_key) {
    g_fake.key_char_calls++;
    // For digits and capital letters the key code is also the ASCII code of the character, so it
    // is returned as it is.
    if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z')) {
        return virtual_key;
    }
    switch (virtual_key) {
    case 0xBA: return ';';
    case 0xBC: return ',';
    case 0xBE: return '.';
    case 0xC0: return '`';
    case 0xDE: return 0xB4;
    case 0xE2: return 0xE4;
    default: return 0;
    }
}

// --- window.h: process and clock ---

// The fake always has its display.
void platform_allow_unseen_video() {}

void platform_process_start() {
    g_fake.calls.push_back("process_start");
    g_fake.process_starts++;
}

void platform_process_end() {
    g_fake.calls.push_back("process_end");
    g_fake.process_ends++;
}

bool platform_exe_folder(char* out, size_t size) {
    if (!g_fake.exe_folder_ok) return false;
    copy_out(out, size, g_fake.exe_folder);
    return true;
}

bool platform_config_folder(char* out, size_t size) {
    if (g_fake.config_folder.empty()) return false;
    copy_out(out, size, g_fake.config_folder);
    return true;
}

bool platform_full_path(const char* path, char* out, size_t size) {
    if (g_fake.full_path_fails) return false;
    std::string p = path;
    // Only a non-empty relative path gets the base in front; an absolute or empty one is copied
    // out unchanged.
    if (!g_fake.full_path_base.empty() && !p.empty() && !std::filesystem::path(p).is_absolute()) {
        p = g_fake.full_path_base + kPathSeparator + p;
    }
    copy_out(out, size, p);
    return true;
}

// Matches by suffix only: "*.txt" becomes ".txt" and finds "A.TXT" as well. The names are gathered
// before the first call of found, so found may add or delete files without disturbing the walk.
void platform_list_folder(const char* folder, const char* pattern,
                          void (*found)(void* user, const char* name), void* user) {
    g_fake.listings.push_back(std::string(folder) + "|" + pattern);
    const std::string suffix = pattern[0] == '*' ? std::string(pattern + 1) : std::string(pattern);
    std::error_code ec;
    std::vector<std::string> names;
    // With the error_code form a folder that cannot be opened gives an empty range instead of an
    // exception, and found is then not called.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (ends_with_ignoring_case(name, suffix)) names.push_back(name);
    }
    // Sorted, as an NTFS listing comes, so that tests see one order on every system.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) found(user, name.c_str());
}

double platform_now() { return read_clock(); }

// Returns at once and moves only the fake clock: 16 ms adds 0.016 s. The real time of a test does
// not depend on its sleeps.
void platform_sleep_ms(uint32_t ms) {
    g_fake.sleeps.push_back(ms);
    g_fake.clock += ms / 1000.0;
}

void platform_keep_awake(bool on) { g_fake.keep_awake.push_back(on); }

bool platform_local_time(PlatformDateTime* out) {
    if (!g_fake.local_time_ok) return false;
    *out = g_fake.local_time;
    return true;
}

// --- window.h: main window ---

bool platform_work_area(PlatformRect* area) {
    if (!g_fake.work_area_ok) return false;
    *area = g_fake.work_area;
    return true;
}

// The call is recorded even when create_ok makes it fail, but the rest of the state then stays as
// it was. created_w and created_h keep the first size, while client_w and client_h follow later
// changes.
bool platform_window_create(int32_t client_w, int32_t client_h, WindowEventFn handler, void* user) {
    g_fake.calls.push_back("window_create");
    if (!g_fake.create_ok) return false;
    g_fake.window_exists = true;
    g_fake.created_w = client_w;
    g_fake.created_h = client_h;
    g_fake.client_w = client_w;
    g_fake.client_h = client_h;
    g_fake.handler = handler;
    g_fake.handler_user = user;
    return true;
}

bool platform_window_exists() { return g_fake.window_exists; }

int32_t platform_instance_number() { return g_fake.instance_number; }

void platform_window_offset(int32_t dx, int32_t dy) {
    g_fake.offset_x += dx;
    g_fake.offset_y += dy;
}

void platform_window_show() {
    g_fake.calls.push_back("window_show");
    g_fake.shows++;
}

void platform_window_destroy() {
    g_fake.calls.push_back("window_destroy");
    g_fake.destroys++;
    g_fake.window_exists = false;
    // With no handler, later pumps still empty the event queue but deliver nothing from it.
    g_fake.handler = nullptr;
}

void platform_window_set_title(const char* title) { g_fake.titles.push_back(title); }

bool platform_window_minimised() { return g_fake.minimised; }

bool platform_window_maximised() { return g_fake.maximised; }

void platform_window_client_size(int32_t* w, int32_t* h) {
    *w = g_fake.client_w;
    *h = g_fake.client_h;
}

void platform_window_set_client_size(int32_t w, int32_t h) {
    g_fake.client_size_sets.push_back({w, h});
    g_fake.client_w = w;
    g_fake.client_h = h;
}

void platform_window_invalidate() { g_fake.invalidates++; }

bool platform_window_set_full_screen(bool on) {
    // Recorded before the answer, so a refused change is in the list as well.
    g_fake.full_screen_calls.push_back(on);
    return g_fake.full_screen_ok;
}

void platform_show_cursor(bool show) { g_fake.cursor_shows.push_back(show); }

// Order matters here: before_pump runs first and may push events or move the clock, then timed
// events that are due join the queue behind those already there, then the main window's events go
// out, and last those of the controls window.
bool platform_pump_events() {
    // before_pump gets the number of this pump counted from 0, while pumps already includes it.
    const int pump = g_fake.pumps++;
    if (g_fake.before_pump) g_fake.before_pump(g_fake.before_pump_user, pump);
    while (!g_fake.timed_events.empty() && g_fake.timed_events.front().first <= g_fake.clock) {
        g_fake.events.push_back(g_fake.timed_events.front().second);
        g_fake.timed_events.pop_front();
    }
    while (!g_fake.events.empty()) {
        // The event is copied and removed before the call because the handler may push more; those
        // go out in this same pump. The handler is looked up anew for each event, so one that
        // destroys the window gets no further events.
        const WindowEvent e = g_fake.events.front();
        g_fake.events.pop_front();
        if (g_fake.handler) g_fake.handler(g_fake.handler_user, &e);
    }
    while (!g_fake.controls_events.empty()) {
        const WindowEvent e = g_fake.controls_events.front();
        g_fake.controls_events.pop_front();
        // Tested for each event: once a handler closes the controls window, the rest of its queue
        // is dropped.
        if (g_fake.controls_exists && g_fake.controls_handler)
            g_fake.controls_handler(g_fake.controls_user, &e);
    }
    // Looked at after delivery, so a quit set by before_pump or a handler takes effect with this
    // pump, and its events are still handed out.
    return !g_fake.quit;
}

// The wait takes its full length on the clock even when events are queued; they are handed over
// only by the next pump.
void platform_wait_for_input(uint32_t ms) {
    g_fake.input_waits.push_back(ms);
    g_fake.clock += ms / 1000.0;
}

// Keeps a record that outlives the call: the text is copied, the picture is reduced to a hash, and
// the plan's pointers to both are cleared because the caller may reuse that memory.
void platform_paint(const PaintPlan* plan, bool before_refresh_wait) {
    FakePaint p;
    p.plan = *plan;
    p.has_pixels = plan->frame.pixels != nullptr;
    p.pixels_hash = 0;
    if (plan->frame.pixels && g_fake.hash_paints) {
        // Multiplying after each pixel makes the hash depend on the order of pixels and not just
        // on their values. Equal pictures of the same size give equal hashes; when hashing is off
        // or there is no picture it stays 0.
        uint64_t h = 14695981039346656037ull;
        for (int32_t y = 0; y < plan->frame.height; y++) {
            // The stride counts pixels, not bytes: with a stride of 256, row 2 starts 512 pixels
            // in. The product is made in 64 bits so that it cannot overflow, and pixels beyond
            // width are left out of the hash.
            const uint32_t* row = plan->frame.pixels + static_cast<int64_t>(y) * plan->frame.stride;
            for (int32_t x = 0; x < plan->frame.width; x++) h = (h ^ row[x]) * 1099511628211ull;
        }
        p.pixels_hash = h;
    }
    p.has_text = plan->text != nullptr;
    p.text = plan->text ? plan->text : "";
    p.plan.text = nullptr;
    p.plan.frame.pixels = nullptr;
    p.before_refresh_wait = before_refresh_wait;
    p.time = g_fake.clock;
    g_fake.paints.push_back(p);
}

// Builds the table anew on each call, so a changed refresh_dwm shows only after the services are
// asked for again. Earlier pointers lead to the same table and see the change too.
const RefreshServices* platform_refresh_services() {
    g_refresh = RefreshServices{};
    g_refresh.now = refresh_now;
    g_refresh.sleep_ms = refresh_sleep;
    if (g_fake.refresh_dwm) g_refresh.dwm_flush = refresh_flush;
    return &g_refresh;
}

// An absent service is a null function pointer, not a function that fails. Rumble needs
// pads_present as well as its own flag, while the raw-input functions depend on hid_present alone.
const GamepadServices* platform_gamepad_services() {
    g_gamepads = GamepadServices{};
    g_gamepads.tick_ms = pads_tick;
    if (g_fake.pads_present) g_gamepads.pad_read = pads_read;
    if (g_fake.pads_present && g_fake.rumble_present) g_gamepads.pad_rumble = pads_rumble;
    if (g_fake.hid_present) {
        g_gamepads.hid_name = hid_name_fn;
        g_gamepads.hid_open = hid_open_fn;
        g_gamepads.hid_read = hid_read_fn;
        g_gamepads.hid_close = hid_close_fn;
    }
    return &g_gamepads;
}

// --- window.h: sound and dialogs ---

const AudioDevice* platform_audio_device() { return g_fake.audio.present ? &g_audio_device : nullptr; }

void platform_audio_mute() {
    g_fake.calls.push_back("audio_mute");
    g_fake.audio.mutes++;
}

int32_t platform_choose_rom(char* out, size_t size) {
    g_fake.calls.push_back("choose_rom");
    // Index of the answer about to be used. Once the answers have run out it no longer rises, so
    // further calls get the same number.
    const int call = static_cast<int>(g_fake.choices_used);
    // Runs before the list is checked, so the callback may still append the answer for this very
    // call. The reference c is taken afterwards, as growing the vector would leave an earlier one
    // dangling.
    if (g_fake.on_choose) g_fake.on_choose(g_fake.on_choose_user, call);
    if (g_fake.choices_used >= g_fake.choices.size()) return 0;
    const FakeChoice& c = g_fake.choices[g_fake.choices_used++];
    // out is written only for a chosen file; on a cancel it keeps its old content.
    if (c.result == 1) copy_out(out, size, c.path);
    return c.result;
}

// --- window.h: controls window and about box ---

int32_t platform_controls_scale() { return g_fake.controls_scale; }

// Every attempt is counted, but a second window is refused while one exists. The buttons are
// copied, so the caller's array need not outlive the call, and the main window counts as disabled
// until platform_controls_destroy.
bool platform_controls_create(int32_t client_w, int32_t client_h, int32_t, const ControlsButton* buttons,
                              int32_t button_count, WindowEventFn handler, void* user) {
    g_fake.calls.push_back("controls_create");
    g_fake.controls_creates++;
    if (!g_fake.controls_create_ok || g_fake.controls_exists) return false;
    g_fake.controls_exists = true;
    g_fake.controls_w = client_w;
    g_fake.controls_h = client_h;
    g_fake.controls_buttons.assign(buttons, buttons + button_count);
    g_fake.controls_handler = handler;
    g_fake.controls_user = user;
    g_fake.main_enabled = false;
    return true;
}

bool platform_controls_exists() { return g_fake.controls_exists; }

void platform_controls_raise() { g_fake.controls_raises++; }

// Undoes the state set by the creation, so the window can be created again. The size and buttons
// of the last one stay readable for the test.
void platform_controls_destroy() {
    g_fake.calls.push_back("controls_destroy");
    g_fake.controls_destroys++;
    g_fake.controls_exists = false;
    g_fake.controls_handler = nullptr;
    g_fake.main_enabled = true;
}

void platform_controls_invalidate() { g_fake.controls_invalidates++; }

void platform_controls_paint(const ControlsPlan* plan) {
    g_fake.controls_paints++;
    g_fake.controls_plan = *plan;
}

void platform_about_box(const char* text) {
    g_fake.calls.push_back("about_box");
    // Stored before on_about runs, so the callback can already read the text of the box it stands
    // in for.
    g_fake.about_boxes.push_back(text);
    if (g_fake.on_about) g_fake.on_about(g_fake.on_about_user);
}
