#include "host/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/lookahead.h"
#include "host/text.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

struct BoolKey {
    const char* key;
    bool Settings::*field;
    bool fallback;
};

constexpr BoolKey kBoolKeys[] = {
    {"narrow=", &Settings::narrow, false},
    {"handheld=", &Settings::handheld, false},
    {"sound=", &Settings::sound, true},
    {"vibration=", &Settings::vibration, true},
    {"fast_forward_sound=", &Settings::fast_forward_sound, false},
};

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

// Up to four values on the rest of the line; values not taken (codes that are no key, reserved
// keys) do not count. A value is a whole hexadecimal code or, where names are allowed, a key's name
// (key_code_of_name); anything else, or a line with text but nothing taken from it, leaves the slot
// as it was and gives false: an empty slot there could make the game unplayable. An empty line
// empties the slot.
template <typename T, typename Accept>
bool read_binding(const char* v, T (&entries)[kBindingEntries], Accept accept, bool names) {
    T read[kBindingEntries] = {};
    int taken = 0;
    bool text = false;
    for (;;) {
        while (*v == ' ' || *v == '\t' || *v == ',') v++;
        if (taken == kBindingEntries || !*v || *v == '\n' || *v == '\r') break;
        text = true;
        size_t word = 0;
        bool hex = true;
        while (v[word] && !std::strchr(" \t,\r\n", v[word])) hex = is_hex_digit(v[word++]) && hex;
        unsigned long n = 0;
        // strtoul alone would skip a line break and read the next line's text, and would read "Down"
        // as its leading "D".
        if (hex) n = std::strtoul(v, nullptr, 16);
        // F1 to F24 are the function keys, not the codes F1 to F9 (no keys of a PC keyboard); a
        // letter whose code would be no key (0A, 0B, 0E, 0F) is that letter's key.
        bool function_key = (word == 2 || word == 3) && (*v == 'F' || *v == 'f');
        for (size_t i = 1; i < word; i++) function_key = function_key && v[i] >= '0' && v[i] <= '9';
        const bool no_key_letter = word == 1 && (n == 0x0A || n == 0x0B || n == 0x0E || n == 0x0F);
        if (names && (!hex || function_key || no_key_letter)) {
            uint32_t code = 0;
            const size_t used = key_code_of_name(v, &code);
            if (used == 0) return false;
            n = code;
            word = used;
        } else if (!hex) {
            return false;
        }
        v += word;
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
void mark_unreadable(SettingsFile* file) {
    if (platform_file_exists(file->path)) file->unreadable = 1;
}

// The unreadable file goes to ".bad" (an older one replaced), so that the first save does not take
// what the user wrote. False while it could not be kept: then nothing may overwrite it.
bool keep_unreadable_settings(SettingsFile* file, char* message, size_t message_size) {
    if (file->unreadable == 0) return true;
    if (file->unreadable == 2) return false;
    char bad[kPathBytes + 8];
    std::snprintf(bad, sizeof bad, "%s.bad", file->path);
    platform_delete_file(bad);
    if (platform_file_exists(file->path) && !platform_copy_file(file->path, bad)) {
        file->unreadable = 2;
        copy_text(message, message_size, "corvane.ini could not be read nor kept: settings are not saved");
        return false;
    }
    file->unreadable = 0;
    copy_text(message, message_size, "corvane.ini could not be read: kept as corvane.ini.bad");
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

// Takes one value out of a slot's entries; the entries after it move up.
template <typename T>
void drop_entry(T (&entries)[kBindingEntries], uint32_t value) {
    int out = 0;
    for (int i = 0; i < kBindingEntries; i++) {
        if (entries[i] != value) entries[out++] = entries[i];
    }
    while (out < kBindingEntries) entries[out++] = 0;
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

}  // namespace

void settings_defaults(Settings* s) {
    std::memset(s, 0, sizeof *s);
    s->sound = true;
    s->vibration = true;
    s->fast_forward = kFastForwardDefault;
    s->lookahead = 1;
    restore_default_bindings(&s->bindings);
}

void settings_load(SettingsFile* file, Settings* s, char* message, size_t message_size) {
    restore_default_bindings(&s->bindings);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const int32_t result = platform_read_file(file->path, kSettingsMaxBytes, &data, &size);
    if (result != kReadFileDone) {
        // An empty file holds nothing to lose; a missing one is left alone by mark_unreadable.
        if (result != kReadFileEmpty) mark_unreadable(file);
        settings_mark_saved(file, s);
        return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    if (is_settings_text(text, static_cast<size_t>(size))) {
        settings_parse(s, text, message, message_size);
    } else {
        mark_unreadable(file);
    }
    std::free(data);
    settings_mark_saved(file, s);
}

void settings_parse(Settings* s, const char* text, char* message, size_t message_size) {
    // A byte-order mark would hide the first line's key.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    for (const BoolKey& k : kBoolKeys) s->*k.field = read_choice(text, k.key, 1, k.fallback ? 1 : 0) != 0;
    s->smooth = read_choice(text, "smooth=", 2, 0);
    s->filter = read_choice(text, "filter=", 2, 0);
    s->colors = read_choice(text, "colors=", 2, 0);
    s->controls = read_choice(text, "controls=", 1, 0) != 0;
    s->touch_mode = read_choice(text, "touch=", 2, 0);
    s->fast_forward = read_choice(text, "fast_forward=", kFastForwardMax, kFastForwardDefault);
    if (s->fast_forward < kFastForwardMin) s->fast_forward = kFastForwardDefault;
    s->lookahead = read_choice(text, "lookahead=", kLookaheadMaxFrames, 1);
    read_path(text, "rom=", s->remembered_rom);
    read_path(text, "rom_tenvale=", s->remembered_rom_tenvale);
    Misread misread{};
    bool keys_read[kBindingSlots] = {};
    bool pads_read[kBindingSlots] = {};
    for (int slot = 0; slot < kBindingSlots; slot++) {
        char key[24];
        std::snprintf(key, sizeof key, "%s.%s=", "keys", kSlotNames[slot]);
        const char* v = find_value(text, key);
        keys_read[slot] = v != nullptr;
        if (v && !read_binding(v, s->bindings.keys[slot], accept_key, true)) note_misread(&misread, key);
        std::snprintf(key, sizeof key, "%s.%s=", "pad", kSlotNames[slot]);
        v = find_value(text, key);
        pads_read[slot] = v != nullptr;
        if (v && !read_binding(v, s->bindings.pads[slot], accept_pad, false)) note_misread(&misread, key);
    }
    // A file of an earlier version has no lines for the host's held keys: their defaults leave out
    // what the file binds to a button, so that no key does two things.
    for (int slot = kGameBoySlots; slot < kBindingSlots; slot++) {
        for (int other = 0; other < kBindingSlots; other++) {
            if (other == slot) continue;
            for (int i = 0; i < kBindingEntries; i++) {
                if (!keys_read[slot] && keys_read[other] && s->bindings.keys[other][i])
                    drop_entry(s->bindings.keys[slot], s->bindings.keys[other][i]);
                if (!pads_read[slot] && pads_read[other] && s->bindings.pads[other][i])
                    drop_entry(s->bindings.pads[slot], s->bindings.pads[other][i]);
            }
        }
    }
    if (misread.count == 1) {
        std::snprintf(message, message_size, "Not understood in corvane.ini: %s (its defaults kept)",
                      misread.first);
    } else if (misread.count > 1) {
        std::snprintf(message, message_size,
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

size_t settings_format(const Settings* st, char* buffer, size_t size) {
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
        st->narrow ? 1 : 0, st->smooth, st->filter, st->colors, st->handheld ? 1 : 0, st->controls ? 1 : 0,
        st->touch_mode, st->sound ? 1 : 0, st->vibration ? 1 : 0, remembered_text(st->remembered_rom),
        remembered_text(st->remembered_rom_tenvale));
    append("fast_forward=%d\r\nfast_forward_sound=%d\r\n", st->fast_forward, st->fast_forward_sound ? 1 : 0);
    append("lookahead=%d\r\n", static_cast<int>(st->lookahead));
    for (int s = 0; s < kBindingSlots; s++) {
        append("keys.%s=", kSlotNames[s]);
        for (int i = 0; i < kBindingEntries; i++) {
            if (st->bindings.keys[s][i]) append("%X ", static_cast<unsigned>(st->bindings.keys[s][i]));
        }
        append("\r\npad.%s=", kSlotNames[s]);
        for (int i = 0; i < kBindingEntries; i++) {
            if (st->bindings.pads[s][i]) append("%X ", static_cast<unsigned>(st->bindings.pads[s][i] - 1));
        }
        append("%s", "\r\n");
    }
    return used;
}

namespace {

// The line of a formatted text that starts with key (up to and with its "="), without its line end;
// null when there is none.
const char* formatted_line(const char* text, const char* key, size_t key_length, size_t* length) {
    for (const char* line = text; *line;) {
        const char* end = std::strstr(line, "\r\n");
        const size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (n >= key_length && std::strncmp(line, key, key_length) == 0) {
            *length = n;
            return line;
        }
        if (!end) break;
        line = end + 2;
    }
    return nullptr;
}

// The settings as the file holds them now, formatted as this version writes them; false when the
// file is missing or cannot be read as settings.
bool format_file_now(const char* path, char* out, size_t size) {
    uint8_t* data = nullptr;
    uint64_t n = 0;
    if (platform_read_file(path, kSettingsMaxBytes, &data, &n) != kReadFileDone) return false;
    char* text = static_cast<char*>(std::realloc(data, static_cast<size_t>(n) + 1));
    if (!text) {
        std::free(data);
        return false;
    }
    text[n] = 0;
    const bool readable = is_settings_text(text, static_cast<size_t>(n));
    if (readable) {
        static Settings now;
        settings_defaults(&now);
        char ignored[256];
        settings_parse(&now, text, ignored, sizeof ignored);
        settings_format(&now, out, size);
    }
    std::free(text);
    return readable;
}

// Each line of mine that differs from base's line of the same key, else the disk's line of that
// key (or mine, where the disk has none). Returns the length of out.
size_t merge_settings_text(const char* mine, const char* base, const char* disk, char* out, size_t size) {
    size_t used = 0;
    for (const char* line = mine; *line;) {
        const char* end = std::strstr(line, "\r\n");
        const size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
        const char* equals = static_cast<const char*>(std::memchr(line, '=', n));
        const size_t key_length = equals ? static_cast<size_t>(equals - line) + 1 : n;
        size_t base_n = 0;
        const char* base_line = formatted_line(base, line, key_length, &base_n);
        const bool changed = !base_line || base_n != n || std::strncmp(base_line, line, n) != 0;
        size_t take_n = n;
        const char* take = line;
        size_t disk_n = 0;
        const char* disk_line = changed ? nullptr : formatted_line(disk, line, key_length, &disk_n);
        if (disk_line) {
            take = disk_line;
            take_n = disk_n;
        }
        if (used + take_n + 2 >= size) break;
        std::memcpy(out + used, take, take_n);
        std::memcpy(out + used + take_n, "\r\n", 2);
        used += take_n + 2;
        if (!end) break;
        line = end + 2;
    }
    out[used] = 0;
    return used;
}

}  // namespace

void settings_mark_saved(SettingsFile* file, const Settings* s) {
    settings_format(s, file->base, sizeof file->base);
}

bool settings_save(SettingsFile* file, const Settings* s, char* message, size_t message_size) {
    if (!file->path[0]) return false;
    if (!keep_unreadable_settings(file, message, message_size)) return false;
    if (file->make_folder && !make_parent_folder(file->path)) return false;
    static char mine[kSettingsTextBytes];
    static char disk[kSettingsTextBytes];
    static char text[kSettingsTextBytes];
    settings_format(s, mine, sizeof mine);
    // Another copy of the program may have written the file since: its changes stay.
    const size_t n = format_file_now(file->path, disk, sizeof disk)
                         ? merge_settings_text(mine, file->base, disk, text, sizeof text)
                         : settings_format(s, text, sizeof text);
    if (!write_file_atomic(file->path, text, n)) return false;
    copy_text(file->base, sizeof file->base, mine);
    return true;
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
