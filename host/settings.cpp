#include "host/settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "host/input.h"
#include "platform/window.h"
#include "host/text.h"

namespace {

struct BoolKey {
    const char* key;
    bool App::*field;
    bool fallback;
};

constexpr BoolKey kBoolKeys[] = {
    {"narrow=", &App::narrow, false},      {"smooth=", &App::smooth, false},
    {"handheld=", &App::handheld, false},  {"sound=", &App::sound, true},
    {"vibration=", &App::vibration, true},
};

const char* const kRomHint = "Drop it onto this window, or choose it in the window shown at the start.\n\n";

// atoi's reading, without its undefined overflow: a value beyond int counts as out of range. The
// value ends with its line: the next line's text is never read as it.
int64_t read_decimal(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 0x100000000LL) value = value * 10 + (*p - '0');
        p++;
    }
    return negative ? -value : value;
}

// The value after "key=" on the first line that starts with it, or null. Only a line's start counts,
// so a key inside a path or inside a longer name is no key.
const char* find_value(const char* text, const char* key) {
    const size_t n = std::strlen(key);
    for (const char* line = text;;) {
        if (std::strncmp(line, key, n) == 0) return line + n;
        line = std::strpbrk(line, "\r\n");
        if (!line) return nullptr;
        line++;
    }
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int32_t read_choice(const char* text, const char* key, int32_t max, int32_t fallback) {
    const char* v = find_value(text, key);
    if (!v) return fallback;
    const int64_t n = read_decimal(v);
    return n >= 0 && n <= max ? static_cast<int32_t>(n) : fallback;
}

void read_path(const char* text, const char* key, char* out) {
    out[0] = 0;
    const char* v = find_value(text, key);
    if (!v) return;
    size_t n = 0;
    while (v[n] && v[n] != '\r' && v[n] != '\n') n++;
    // A cut path names another file, and a cut inside a character would not be text any more.
    if (n >= kPathBytes) return;
    std::memcpy(out, v, n);
    out[n] = 0;
}

// Up to four hexadecimal values on the rest of the line; values not taken do not count. A line with
// text but nothing taken from it (a typo, only reserved keys) leaves the slot as it was and gives
// false: an empty slot there could make the game unplayable. An empty line empties the slot.
template <typename T, typename Accept>
bool read_binding(const char* v, T (&entries)[kBindingEntries], Accept accept) {
    T read[kBindingEntries] = {};
    int taken = 0;
    bool text = false;
    for (;;) {
        while (*v == ' ' || *v == '\t' || *v == ',') v++;
        if (taken == kBindingEntries || !*v || *v == '\n' || *v == '\r') break;
        text = true;
        // strtoul alone would skip a line break and read the next line's text.
        if (!is_hex_digit(*v)) break;
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 16);
        v = end;
        uint32_t stored = 0;
        if (accept(n, &stored)) read[taken++] = static_cast<T>(stored);
    }
    if (text && taken == 0) return false;
    std::memcpy(entries, read, sizeof read);
    return true;
}

// Names the binding lines that were not understood, once, when the window shows messages.
struct Misread {
    int count;
    char first[24];
};

void note_misread(Misread* m, const char* key) {
    if (m->count++ == 0) {
        copy_text(m->first, sizeof m->first, key);
        m->first[std::strlen(m->first) - 1] = 0;  // without its "="
    }
}

// The file is UTF-8 text without control characters other than tabs and line ends. UTF-16 (its
// byte-order mark or zero bytes) and binary files are not: reading them gives nothing.
bool is_settings_text(const char* text, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = p[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c < 0x80) continue;
        size_t follow = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        for (size_t j = 1; j <= follow; j++) {
            if (i + j >= size || (p[i + j] & 0xC0) != 0x80) return false;
        }
        i += follow;
    }
    return true;
}

// A file that exists but could not be used is kept before a save replaces it.
void mark_unreadable(App* app) {
    if (platform_file_exists(app->settings_path)) app->unreadable_settings = 1;
}

// The unreadable file goes to ".bad" (an older one replaced), so that the first save does not take
// what the user wrote. False while it could not be kept: then nothing may overwrite it.
bool keep_unreadable_settings(App* app) {
    if (app->unreadable_settings == 0) return true;
    if (app->unreadable_settings == 2) return false;
    char bad[kPathBytes + 8];
    std::snprintf(bad, sizeof bad, "%s.bad", app->settings_path);
    platform_delete_file(bad);
    if (platform_file_exists(app->settings_path) && !platform_copy_file(app->settings_path, bad)) {
        app->unreadable_settings = 2;
        copy_text(app->pending_message, sizeof app->pending_message,
                  "corvane.ini could not be read nor kept: settings are not saved");
        return false;
    }
    app->unreadable_settings = 0;
    copy_text(app->pending_message, sizeof app->pending_message,
              "corvane.ini could not be read: kept as corvane.ini.bad");
    return true;
}

bool make_parent_folder(const char* settings_path) {
    char folder[kPathBytes];
    copy_text(folder, sizeof folder, settings_path);
    char* cut = std::strrchr(folder, kPathSeparator);
    if (!cut || cut == folder) return false;
    *cut = 0;
    return platform_make_folders(folder);
}

bool accept_key(unsigned long n, uint32_t* stored) {
    if (n < 1 || n > 255 || is_reserved_key(static_cast<uint32_t>(n))) return false;
    *stored = static_cast<uint32_t>(n);
    return true;
}

bool accept_pad(unsigned long n, uint32_t* stored) {
    if (n >= static_cast<unsigned long>(kPadButtons)) return false;
    *stored = static_cast<uint32_t>(n) + 1;
    return true;
}

// --- Saver thread ---

struct SaverJob {
    int32_t state;  // 0 idle, 1 queued, 2 writing
    uint8_t data[kBatteryBytes];
    size_t length;
    char path[kPathBytes];
    bool failed;
    bool cancelled;  // the main thread writes the file itself: this temporary file is not put in place
};

struct Saver {
    std::mutex lock;
    std::condition_variable wake;
    bool signalled;  // the auto-reset event: set by a queue, taken by the thread's wait
    bool started;
    SaverJob job;
    SaverWriteFn write;
    void* write_user;
};

// Built in place and never destroyed: the thread still waits on it while the process exits.
Saver& saver() {
    alignas(Saver) static unsigned char storage[sizeof(Saver)];
    static Saver* s = new (storage) Saver();
    return *s;
}

bool write_temp(void*, const char* path, const char* temp_suffix, const void* data, size_t length) {
    return write_temp_file(path, temp_suffix, data, length);
}

void saver_main(void*) {
    Saver& sv = saver();
    for (;;) {
        std::unique_lock<std::mutex> lock(sv.lock);
        if (sv.job.state == 1) {
            sv.job.state = 2;
            sv.job.cancelled = false;
            const SaverWriteFn write = sv.write ? sv.write : write_temp;
            void* user = sv.write_user;
            lock.unlock();
            // Nobody changes the job while it is being written.
            const bool written = write(user, sv.job.path, kTempSuffix, sv.job.data, sv.job.length);
            lock.lock();
            // The move happens under the lock, so a cancel comes wholly before it or wholly after.
            bool ok = written;
            if (written && sv.job.cancelled) {
                discard_temp_file(sv.job.path, kTempSuffix);
            } else if (written) {
                ok = commit_temp_file(sv.job.path, kTempSuffix);
            }
            sv.job.failed = !ok && !sv.job.cancelled;
            sv.job.cancelled = false;
            sv.job.state = 0;
            continue;
        }
        sv.wake.wait(lock, [&sv] { return sv.signalled; });
        sv.signalled = false;
    }
}

void start_saver() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    if (sv.started) return;
    sv.started = platform_start_thread(saver_main, nullptr);
}

}  // namespace

void app_init(App* app, const char* settings_path) {
    std::memset(app, 0, sizeof *app);
    copy_text(app->settings_path, sizeof app->settings_path, settings_path);
    app->pad_state = -1;
    app->sound = true;
    app->vibration = true;

    ui_init(&app->ui);
    app->ui.hidden_entries = 0x20;  // no motion sensor here
    app->ui.motion_tilt = false;
    app->ui.rom_hint = kRomHint;
    app->ui.about_text = kAboutText;

    // What a writer killed in an earlier run left beside the file.
    platform_remove_stale_temps(app->settings_path);
    load_settings(app);

    app->ui.sound = app->sound;
    app->ui.vibration = app->vibration;
    app->ui.filter = app->filter;
    app->ui.colors = app->colors;
    app->ui.no_game_yet = true;

    start_saver();
}

void load_settings(App* app) {
    restore_default_bindings(app);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const int32_t result = platform_read_file(app->settings_path, kSettingsMaxBytes, &data, &size);
    if (result != kReadFileDone) {
        // An empty file holds nothing to lose; a missing one is left alone by mark_unreadable.
        if (result != kReadFileEmpty) mark_unreadable(app);
        return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    if (is_settings_text(text, static_cast<size_t>(size))) {
        parse_settings(app, text);
    } else {
        mark_unreadable(app);
    }
    std::free(data);
}

void parse_settings(App* app, const char* text) {
    // A byte-order mark would hide the first line's key.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    for (const BoolKey& k : kBoolKeys) app->*k.field = read_choice(text, k.key, 1, k.fallback ? 1 : 0) != 0;
    app->filter = read_choice(text, "filter=", 2, 0);
    app->colors = read_choice(text, "colors=", 2, 0);
    app->ui.controls = read_choice(text, "controls=", 1, 0) != 0;
    app->ui.touch_mode = read_choice(text, "touch=", 2, 0);
    read_path(text, "rom=", app->remembered_rom);
    read_path(text, "rom_tenvale=", app->remembered_rom_tenvale);
    Misread misread{};
    for (int s = 0; s < kBindingSlots; s++) {
        char key[24];
        std::snprintf(key, sizeof key, "%s.%s=", "keys", kSlotNames[s]);
        const char* v = find_value(text, key);
        if (v && !read_binding(v, app->keys[s], accept_key)) note_misread(&misread, key);
        std::snprintf(key, sizeof key, "%s.%s=", "pad", kSlotNames[s]);
        v = find_value(text, key);
        if (v && !read_binding(v, app->pads[s], accept_pad)) note_misread(&misread, key);
    }
    if (misread.count == 1) {
        std::snprintf(app->pending_message, sizeof app->pending_message,
                      "Not understood in corvane.ini: %s (its defaults kept)", misread.first);
    } else if (misread.count > 1) {
        std::snprintf(app->pending_message, sizeof app->pending_message,
                      "Not understood in corvane.ini: %s and %d more (their defaults kept)", misread.first,
                      misread.count - 1);
    }
}

namespace {

// A path the file cannot hold is written as none, so that the file stays readable.
const char* remembered_text(const char* path) { return settings_can_hold_path(path) ? path : ""; }

}  // namespace

bool settings_can_hold_path(const char* path) {
    // A line break would end its line early and start a line of its own (a key the next start would
    // read); a control character or a byte that is not UTF-8 would make the whole file unreadable.
    const size_t n = std::strlen(path);
    return n < kPathBytes && !std::strpbrk(path, "\r\n") && is_settings_text(path, n);
}

size_t format_settings(const App* app, char* buffer, size_t size) {
    if (size == 0) return 0;
    size_t used = 0;
    auto append = [&](const char* format, auto... values) {
        if (used >= size - 1) return;
        const int n = std::snprintf(buffer + used, size - used, format, values...);
        if (n > 0) used += static_cast<size_t>(n);
        if (used > size - 1) used = size - 1;
    };
    append(
        "narrow=%d\r\nsmooth=%d\r\nfilter=%d\r\ncolors=%d\r\nhandheld=%d\r\ncontrols=%d\r\ntouch=%d\r\n"
        "sound=%d\r\nvibration=%d\r\nrom=%s\r\nrom_tenvale=%s\r\n",
        app->narrow ? 1 : 0, app->smooth ? 1 : 0, app->filter, app->colors, app->handheld ? 1 : 0,
        app->ui.controls ? 1 : 0, app->ui.touch_mode, app->sound ? 1 : 0, app->vibration ? 1 : 0,
        remembered_text(app->remembered_rom), remembered_text(app->remembered_rom_tenvale));
    for (int s = 0; s < kBindingSlots; s++) {
        append("keys.%s=", kSlotNames[s]);
        for (int i = 0; i < kBindingEntries; i++) {
            if (app->keys[s][i]) append("%X ", static_cast<unsigned>(app->keys[s][i]));
        }
        append("\r\npad.%s=", kSlotNames[s]);
        for (int i = 0; i < kBindingEntries; i++) {
            if (app->pads[s][i]) append("%X ", static_cast<unsigned>(app->pads[s][i] - 1));
        }
        append("%s", "\r\n");
    }
    return used;
}

bool save_settings(App* app) {
    if (!app->settings_path[0]) return false;
    if (!keep_unreadable_settings(app)) return false;
    if (app->make_settings_folder && !make_parent_folder(app->settings_path)) return false;
    static char text[kSettingsTextBytes];
    const size_t n = format_settings(app, text, sizeof text);
    return write_file_atomic(app->settings_path, text, n);
}

void adopt_legacy_settings(const char* settings_path, const char* legacy_path) {
    if (platform_file_exists(settings_path)) return;
    platform_copy_file(legacy_path, settings_path);
}

bool read_legacy_rom_path(const char* cfg_path, char* out, size_t size) {
    if (size) out[0] = 0;
    uint8_t* raw = nullptr;
    uint64_t n = 0;
    if (platform_read_file(cfg_path, kLegacyFileMaxBytes, &raw, &n) != kReadFileDone) return false;
    const size_t used = n < kLegacyPathChars * 2 ? static_cast<size_t>(n) : kLegacyPathChars * 2;
    const bool found = utf16le_to_utf8(raw, used, out, size) > 0;
    std::free(raw);
    return found;
}

bool pick_legacy_rom_path(const char* first_cfg, const char* second_cfg, char* out, size_t size) {
    return read_legacy_rom_path(first_cfg, out, size) || read_legacy_rom_path(second_cfg, out, size);
}

bool saver_queue(const char* path, const void* data, size_t length) {
    Saver& sv = saver();
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(sv.lock);
        if (sv.started && sv.job.state == 0) {
            sv.job.length = length < kBatteryBytes ? length : kBatteryBytes;
            std::memcpy(sv.job.data, data, sv.job.length);
            copy_text(sv.job.path, sizeof sv.job.path, path);
            sv.job.state = 1;
            sv.signalled = true;
            taken = true;
        }
    }
    if (taken) sv.wake.notify_one();
    return taken;
}

bool saver_idle() {
    Saver& sv = saver();
    for (int i = 0;; i++) {
        {
            std::lock_guard<std::mutex> lock(sv.lock);
            if (sv.job.state == 0) return true;
        }
        if (i >= 3000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t saver_cancel(const char* path) {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    if (sv.job.state == 0 || std::strcmp(sv.job.path, path) != 0) return kSaverNoJob;
    if (sv.job.state == 1) {
        sv.job.state = 0;
        return kSaverJobDropped;
    }
    sv.job.cancelled = true;
    return kSaverStillWriting;
}

void saver_set_writer(SaverWriteFn write, void* user) {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    sv.write = write;
    sv.write_user = user;
}

bool saver_running() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    return sv.started;
}

bool saver_take_failure() {
    Saver& sv = saver();
    std::lock_guard<std::mutex> lock(sv.lock);
    const bool failed = sv.job.failed;
    sv.job.failed = false;
    return failed;
}
