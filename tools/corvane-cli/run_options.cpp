#include "tools/corvane-cli/run_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char kRunUsage[] =
    "usage: corvane-cli run ROM --frames N [--bare] [--narrow] [--input FRAME=BUTTONS,...] "
    "[--shot FRAME=OUT.png]... [--png OUT.png] [--wav OUT.wav] [--state-in STATE] [--state-out STATE] "
    "[--status] [--status-every K] [--scale WxH [--filter 0-2] [--colors 0-2]]";

namespace {

struct ButtonName {
    const char* name;
    uint8_t bit;
};

constexpr ButtonName kButtons[] = {
    {"a", 0x01},     {"b", 0x02},    {"select", 0x04}, {"start", 0x08},
    {"right", 0x10}, {"left", 0x20}, {"up", 0x40},     {"down", 0x80},
};

const char kButtonHelp[] = "use a, b, select, start, up, down, left, right joined by +, or - for none";

// A whole decimal number from lo to hi filling [begin, end).
bool parse_number(const char* begin, const char* end, long lo, long hi, long* value) {
    if (begin == end || *begin < '0' || *begin > '9') return false;
    long v = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *value = v;
    return true;
}

bool parse_whole(const char* text, long lo, long hi, long* value) {
    return parse_number(text, text + std::strlen(text), lo, hi, value);
}

// BUTTONS of one entry: "-" or names joined by '+'.
bool parse_buttons(const char* begin, const char* end, uint8_t* buttons, char* error, size_t error_size,
                   int entry_len, const char* entry) {
    if (begin == end) {
        std::snprintf(error, error_size, "--input entry '%.*s' names no buttons (%s)", entry_len, entry,
                      kButtonHelp);
        return false;
    }
    if (end - begin == 1 && *begin == '-') {
        *buttons = 0;
        return true;
    }
    uint8_t bits = 0;
    const char* p = begin;
    for (;;) {
        const char* q = p;
        while (q < end && *q != '+') q++;
        const size_t n = static_cast<size_t>(q - p);
        uint8_t bit = 0;
        for (const ButtonName& b : kButtons) {
            if (std::strlen(b.name) == n && std::strncmp(b.name, p, n) == 0) bit = b.bit;
        }
        if (bit == 0) {
            std::snprintf(error, error_size, "--input entry '%.*s': unknown button '%.*s' (%s)", entry_len,
                          entry, static_cast<int>(n), p, kButtonHelp);
            return false;
        }
        if (bits & bit) {
            std::snprintf(error, error_size, "--input entry '%.*s' names '%.*s' twice", entry_len, entry,
                          static_cast<int>(n), p);
            return false;
        }
        bits = static_cast<uint8_t>(bits | bit);
        if (q == end) break;
        p = q + 1;
    }
    *buttons = bits;
    return true;
}

// FRAME=VALUE with FRAME from 1 to kRunMaxFrames; the value starts after the '='.
bool split_frame(const char* begin, const char* end, long* frame, const char** value) {
    const char* eq = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    if (!eq) return false;
    if (!parse_number(begin, eq, 1, kRunMaxFrames, frame)) return false;
    *value = eq + 1;
    return true;
}

bool parse_scale(const char* text, int* w, int* h) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    long lw = 0, lh = 0;
    if (!parse_number(text, x, 1, kRunMaxScale, &lw)) return false;
    if (!parse_whole(x + 1, 1, kRunMaxScale, &lh)) return false;
    *w = static_cast<int>(lw);
    *h = static_cast<int>(lh);
    return true;
}

}  // namespace

bool parse_input_spec(const char* text, std::vector<InputEntry>* entries, char* error, size_t error_size) {
    entries->clear();
    const char* p = text;
    const char* const text_end = text + std::strlen(text);
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(text_end - p)));
        if (!end) end = text_end;
        const int len = static_cast<int>(end - p);
        long frame = 0;
        const char* value = nullptr;
        if (!split_frame(p, end, &frame, &value)) {
            std::snprintf(error, error_size,
                          "--input entry '%.*s' is not FRAME=BUTTONS with FRAME a whole number from 1 to %ld",
                          len, p, kRunMaxFrames);
            entries->clear();
            return false;
        }
        if (!entries->empty() && frame <= entries->back().frame) {
            std::snprintf(error, error_size, "--input entry '%.*s' does not come after frame %ld", len, p,
                          entries->back().frame);
            entries->clear();
            return false;
        }
        uint8_t buttons = 0;
        if (!parse_buttons(value, end, &buttons, error, error_size, len, p)) {
            entries->clear();
            return false;
        }
        entries->push_back(InputEntry{frame, buttons});
        if (end == text_end) return true;
        p = end + 1;
    }
}

uint8_t input_buttons_at(const std::vector<InputEntry>& entries, long frame, size_t* cursor) {
    if (*cursor > 0 && *cursor <= entries.size() && entries[*cursor - 1].frame > frame) *cursor = 0;
    while (*cursor < entries.size() && entries[*cursor].frame <= frame) ++*cursor;
    return *cursor == 0 ? 0 : entries[*cursor - 1].buttons;
}

bool parse_run_options(int argc, char** argv, RunOptions* o, char* error, size_t error_size) {
    *o = RunOptions{};
    bool have_input = false;
    bool have_filter = false;
    bool have_colors = false;
    const char* game_only = nullptr;  // an option that needs the game adaptation
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        const auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("--bare")) {
            o->bare = true;
        } else if (is("--narrow")) {
            o->narrow = true;
            game_only = a;
        } else if (is("--status")) {
            o->status = true;
            game_only = a;
        } else if (is("--frames") && has_value) {
            if (!parse_whole(argv[++i], 1, kRunMaxFrames, &o->frames)) {
                std::snprintf(error, error_size, "--frames needs a whole number from 1 to %ld",
                              kRunMaxFrames);
                return false;
            }
        } else if (is("--status-every") && has_value) {
            if (!parse_whole(argv[++i], 1, kRunMaxFrames, &o->status_every)) {
                std::snprintf(error, error_size, "--status-every needs a whole number from 1 to %ld",
                              kRunMaxFrames);
                return false;
            }
            o->status = true;
            game_only = a;
        } else if (is("--input") && has_value) {
            if (have_input) {
                std::snprintf(error, error_size, "--input is given twice; put all entries in one list");
                return false;
            }
            have_input = true;
            if (!parse_input_spec(argv[++i], &o->input, error, error_size)) return false;
        } else if (is("--shot") && has_value) {
            const char* text = argv[++i];
            long frame = 0;
            const char* path = nullptr;
            if (!split_frame(text, text + std::strlen(text), &frame, &path) || *path == '\0') {
                std::snprintf(error, error_size,
                              "--shot '%s' is not FRAME=PATH with FRAME a whole number from 1 to %ld", text,
                              kRunMaxFrames);
                return false;
            }
            o->shots.push_back(ShotRequest{frame, path});
        } else if (is("--png") && has_value) {
            o->png_path = argv[++i];
        } else if (is("--wav") && has_value) {
            o->wav_path = argv[++i];
        } else if (is("--state-in") && has_value) {
            o->state_in = argv[++i];
            game_only = a;
        } else if (is("--state-out") && has_value) {
            o->state_out = argv[++i];
            game_only = a;
        } else if ((is("--filter") || is("--colors")) && has_value) {
            long v = 0;
            if (!parse_whole(argv[++i], 0, 2, &v)) {
                std::snprintf(error, error_size, "%s needs 0, 1 or 2, not '%s'", a, argv[i]);
                return false;
            }
            if (is("--filter")) {
                o->filter = static_cast<int>(v);
                have_filter = true;
            } else {
                o->colors = static_cast<int>(v);
                have_colors = true;
            }
            game_only = a;
        } else if (is("--scale") && has_value) {
            if (!parse_scale(argv[++i], &o->scale_w, &o->scale_h)) {
                std::snprintf(error, error_size, "--scale needs WIDTHxHEIGHT, each from 1 to %d, not '%s'",
                              kRunMaxScale, argv[i]);
                return false;
            }
            o->compose = true;
            game_only = a;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::snprintf(error, error_size, "unknown or incomplete option '%s'; %s", a, kRunUsage);
            return false;
        } else if (!o->rom_path) {
            o->rom_path = a;
        } else {
            std::snprintf(error, error_size, "more than one ROM given; %s", kRunUsage);
            return false;
        }
    }
    if (!o->rom_path || o->frames == 0) {
        std::snprintf(error, error_size, "%s", kRunUsage);
        return false;
    }
    if (o->bare && game_only) {
        std::snprintf(error, error_size, "%s needs the game and cannot be used with --bare", game_only);
        return false;
    }
    if ((have_filter || have_colors) && !o->compose) {
        std::snprintf(error, error_size, "%s shapes the composed picture and needs --scale WxH",
                      have_filter ? "--filter" : "--colors");
        return false;
    }
    for (const ShotRequest& s : o->shots) {
        if (s.frame > o->frames) {
            std::snprintf(error, error_size, "--shot frame %ld is after the last frame %ld", s.frame,
                          o->frames);
            return false;
        }
    }
    std::stable_sort(o->shots.begin(), o->shots.end(),
                     [](const ShotRequest& x, const ShotRequest& y) { return x.frame < y.frame; });
    return true;
}
