/*
 * Turns the arguments of corvane-cli run into a RunOptions and refuses combinations that cannot
 * work, with a message for the user. parse_run_options goes through argv once, hands schedules,
 * ranges and sizes to their own parsers, and checks rules between options after the loop, so
 * options may come in any order. Those parsers work on spans of the caller's text without copying
 * it, and the list parsers empty their result on failure. During a run, input_buttons_at looks up
 * the buttons held at a frame and relies on the rising order that parse_entry enforces.
 */
#include "tools/corvane-cli/run_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/corvane-cli/run_replay.h"

// Besides standing on its own when the ROM or the frame count is missing, this text is appended to
// the messages about an unknown option and a second ROM.
const char kRunUsage[] =
    "usage: corvane-cli run ROM --frames N [--bare] [--narrow] [--input FRAME=BUTTONS,... | --input-file "
    "FILE] "
    "[--shot FRAME=OUT.png]... [--png OUT.png] [--wav OUT.wav] [--state-in STATE] [--state-out STATE] "
    "[--status] [--status-every K] [--peek ADDR[:LEN],...] [--scale WxH [--filter 0-2] [--colors 0-2]] "
    "[--load-state FRAME=STATE]... [--record REPLAY] [--replay REPLAY (plays it back: all its frames unless "
    "--frames; no --input, --state-in, --load-state or --narrow)] [--rewind FRAME=FRAMES]... [--lookahead 0-3]";

// One line an option, in the order of the usage.
const HelpOption kRunOptions[] = {
    {"--frames N", "how many frames to run, 1 to 1000000 (needed)",
     "corvane-cli run quillon.gbc --frames 600"},
    {"--bare",
     "runs any ROM on the bare machine instead of the game's frame step; the options that need the game "
     "(--narrow, --status, --state-in, --scale ...) cannot be used with it",
     "corvane-cli run cpu_instrs.gb --bare --frames 3000"},
    {"--narrow", "the table at its original width (160 pixels) instead of whole",
     "corvane-cli run quillon.gbc --frames 600 --narrow --png table.png"},
    {"--input FRAME=BUTTONS,...",
     "the buttons held from each FRAME on: a, b, select, start, up, down, left, right joined by +, or - "
     "for none; frames rise",
     "corvane-cli run quillon.gbc --frames 900 --input 120=start,130=-,300=a+left"},
    {"--input-file FILE",
     "the schedule of --input from a file, one or more entries a line, # starting a comment",
     "corvane-cli run quillon.gbc --frames 36000 --input-file play.txt"},
    {"--shot FRAME=OUT.png", "writes the picture after that frame; may be given many times",
     "corvane-cli run quillon.gbc --frames 600 --shot 300=a.png --shot 600=b.png"},
    {"--png OUT.png", "writes the last picture", "corvane-cli run quillon.gbc --frames 600 --png last.png"},
    {"--wav OUT.wav", "writes the sound of the whole run (16-bit stereo, 48000 Hz)",
     "corvane-cli run quillon.gbc --frames 600 --wav sound.wav"},
    {"--state-in STATE", "loads a saved state (the program's quick save) before the first frame",
     "corvane-cli run quillon.gbc --frames 600 --state-in quillon.state"},
    {"--state-out STATE", "saves the state after the last frame, as the quick save does",
     "corvane-cli run quillon.gbc --frames 600 --state-out after.state"},
    {"--status", "prints the game's mode, stage, table and picture after the last frame",
     "corvane-cli run quillon.gbc --frames 600 --status"},
    {"--status-every K", "prints that status line every K frames too",
     "corvane-cli run quillon.gbc --frames 6000 --status-every 600"},
    {"--peek ADDR[:LEN],...",
     "prints these bytes of the game's address space (ADDR hexadecimal, LEN 1 to 256) with each status "
     "line and at the end",
     "corvane-cli run quillon.gbc --frames 600 --peek D8F1,C000:16"},
    {"--scale WxH", "--shot and --png write what a W x H window would show instead of the bare picture",
     "corvane-cli run quillon.gbc --frames 600 --scale 1280x720 --png window.png"},
    {"--filter 0-2", "with --scale: the screen filter, 0 none, 1 dots, 2 LCD",
     "corvane-cli run quillon.gbc --frames 600 --scale 960x864 --filter 2 --png lcd.png"},
    {"--colors 0-2", "with --scale: the colours, 0 original, 1 black and white, 2 Game Boy green",
     "corvane-cli run quillon.gbc --frames 600 --scale 960x864 --colors 2 --png green.png"},
    {"--load-state FRAME=STATE",
     "a quick load of STATE before that frame, as F9 does; a recording goes on in a new segment; may be given "
     "many times",
     "corvane-cli run quillon.gbc --frames 900 --load-state 300=table.state"},
    {"--record REPLAY", "writes the run as a replay file (from power-on, or from --state-in)",
     "corvane-cli run quillon.gbc --frames 3600 --input-file play.txt --record game.qvr"},
    {"--replay REPLAY",
     "plays a replay back: all its frames unless --frames; not with --input, --state-in, --load-state, "
     "--record or --narrow",
     "corvane-cli run quillon.gbc --replay game.qvr --state-out end.state"},
    {"--rewind FRAME=FRAMES",
     "after FRAME the game is taken back FRAMES frames through the program's rewind buffer, then goes on; "
     "may be given many times",
     "corvane-cli run quillon.gbc --frames 2000 --rewind 2000=300 --state-out back.state"},
    {"--lookahead 0-3",
     "pictures (--shot, --png, the hash) show what a player sees with that many look-ahead frames; states and "
     "sound stay those of the real frames",
     "corvane-cli run quillon.gbc --frames 600 --lookahead 1 --png ahead.png"},
};

// command_help takes the number of options from the array's type, so a new entry in kRunOptions
// needs no count to be updated.
const CommandHelp kRunHelp = command_help(
    "corvane-cli run ROM --frames N [OPTION]...",
    "Runs a ROM of the game through the frame step with the program's settings (or any ROM on the bare "
    "machine with --bare) for N frames, and prints a hash of the last picture; pictures, sound, status "
    "lines and saved states on request. A run of more than about two seconds shows its progress on "
    "standard error when that is a terminal.",
    kRunOptions);

namespace {

struct ButtonName {
    const char* name;
    uint8_t bit;
};

// Each button has exactly one bit of its own. parse_buttons depends on that: it joins them with
// OR, finds repeats with AND, and uses 0 for a name that is not in the table.
constexpr ButtonName kButtons[] = {
    {"a", 0x01},     {"b", 0x02},    {"select", 0x04}, {"start", 0x08},
    {"right", 0x10}, {"left", 0x20}, {"up", 0x40},     {"down", 0x80},
};

const char kButtonHelp[] = "use a, b, select, start, up, down, left, right joined by +, or - for none";

// A whole decimal number from lo to hi filling [begin, end).
bool parse_number(const char* begin, const char* end, long lo, long hi, long* value) {
    // Refuses an empty span, a sign and a leading space, which strtol would let through; leading
    // zeros are fine, so "007" is 7. On any failure *value keeps what it had.
    if (begin == end || *begin < '0' || *begin > '9') return false;
    long v = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v is never above hi when it is multiplied, and a very long
        // row of digits is refused early instead of overflowing.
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
                   const char* what, int entry_len, const char* entry) {
    // Catches "120=", where nothing follows the equals sign. Releasing the buttons has to be
    // written out as "-".
    if (begin == end) {
        std::snprintf(error, error_size, "%s '%.*s' names no buttons (%s)", what, entry_len, entry,
                      kButtonHelp);
        return false;
    }
    // Only a "-" on its own releases everything. In "a+-" it is looked up as a name like the
    // others and refused.
    if (end - begin == 1 && *begin == '-') {
        *buttons = 0;
        return true;
    }
    uint8_t bits = 0;
    const char* p = begin;
    // Takes one name per turn, up to the next '+' or the end. "a+left" gives 0x01, then 0x20, and
    // ends as 0x21. A trailing '+', as in "a+", leaves an empty name, which matches no button and
    // is refused.
    for (;;) {
        const char* q = p;
        while (q < end && *q != '+') q++;
        const size_t n = static_cast<size_t>(q - p);
        uint8_t bit = 0;
        for (const ButtonName& b : kButtons) {
            // The name in the text has no terminator, so its length is compared as well; strncmp
            // alone would accept "st" for "start".
            if (std::strlen(b.name) == n && std::strncmp(b.name, p, n) == 0) bit = b.bit;
        }
        if (bit == 0) {
            std::snprintf(error, error_size, "%s '%.*s': unknown button '%.*s' (%s)", what, entry_len, entry,
                          static_cast<int>(n), p, kButtonHelp);
            return false;
        }
        if (bits & bit) {
            std::snprintf(error, error_size, "%s '%.*s' names '%.*s' twice", what, entry_len, entry,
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
    // Splits at the first '=', so a path may contain more of them: "300=a=b.png" is frame 300 with
    // "a=b.png". memchr keeps the search inside the span, which may be followed by further
    // entries. The value can be empty, and refusing that is up to the caller.
    const char* eq = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    if (!eq) return false;
    if (!parse_number(begin, eq, 1, kRunMaxFrames, frame)) return false;
    *value = eq + 1;
    return true;
}

// Splits at the first 'x'. A missing side ("1280x") or a second 'x' ("1280x720x2") fails in the
// number parser. The two sizes are stored only when both are good.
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

namespace {

// One FRAME=BUTTONS entry in [p, end), appended after the entries before it; "what" names it in
// messages.
bool parse_entry(const char* p, const char* end, const char* what, std::vector<InputEntry>* entries,
                 char* error, size_t error_size) {
    const int len = static_cast<int>(end - p);
    long frame = 0;
    const char* value = nullptr;
    if (!split_frame(p, end, &frame, &value)) {
        std::snprintf(error, error_size,
                      "%s '%.*s' is not FRAME=BUTTONS with FRAME a whole number from 1 to %ld", what, len, p,
                      kRunMaxFrames);
        return false;
    }
    // Frames must rise strictly, so the same frame twice is refused too. input_buttons_at stops
    // its scan at the first later frame and would give wrong buttons for an unordered list.
    if (!entries->empty() && frame <= entries->back().frame) {
        std::snprintf(error, error_size, "%s '%.*s' does not come after frame %ld", what, len, p,
                      entries->back().frame);
        return false;
    }
    uint8_t buttons = 0;
    if (!parse_buttons(value, end, &buttons, error, error_size, what, len, p)) return false;
    entries->push_back(InputEntry{frame, buttons});
    return true;
}

// Counting '\r' as a blank lets files with Windows line ends parse like the others.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool parse_input_spec(const char* text, std::vector<InputEntry>* entries, char* error, size_t error_size) {
    entries->clear();
    const char* p = text;
    const char* const text_end = text + std::strlen(text);
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(text_end - p)));
        if (!end) end = text_end;
        // Each comma must have an entry on both sides: an empty text, "1=a,,2=b" and "1=a," all
        // hand parse_entry an empty span, which it refuses. parse_input_text is looser and skips
        // extra commas.
        if (!parse_entry(p, end, "--input entry", entries, error, error_size)) {
            entries->clear();
            return false;
        }
        if (end == text_end) return true;
        p = end + 1;
    }
}

// The text is bounded by length and needs no terminator. All lines add to one list, so the rising
// order of frames holds across the whole file and not just within a line.
bool parse_input_text(const char* text, size_t length, const char* name, std::vector<InputEntry>* entries,
                      char* error, size_t error_size) {
    entries->clear();
    const char* p = text;
    const char* const text_end = text + length;
    long line = 1;
    while (p < text_end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text_end - p)));
        if (!eol) eol = text_end;
        // A '#' cuts the line wherever it stands, even directly behind an entry: "10=a#jump" is
        // read as "10=a".
        const char* hash = static_cast<const char*>(std::memchr(p, '#', static_cast<size_t>(eol - p)));
        const char* const content_end = hash ? hash : eol;
        char what[300];
        // Becomes the start of parse_entry's messages, so an error names the file and the line.
        // Blank lines and comment lines are counted too, which keeps the number in step with a
        // text editor.
        std::snprintf(what, sizeof what, "%s line %ld: entry", name, line);
        // Blanks and commas both separate entries and may be mixed or repeated: "10=a, 20=b  30=-"
        // gives three entries.
        while (p < content_end) {
            if (is_blank(*p) || *p == ',') {
                p++;
                continue;
            }
            const char* q = p;
            while (q < content_end && !is_blank(*q) && *q != ',') q++;
            if (!parse_entry(p, q, what, entries, error, error_size)) {
                entries->clear();
                return false;
            }
            p = q;
        }
        p = eol + 1;
        line++;
    }
    return true;
}

bool read_input_file(const char* path, std::vector<InputEntry>* entries, char* error, size_t error_size) {
    entries->clear();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    switch (platform_read_file(path, kInputFileMaxBytes, &data, &size)) {
    case kReadFileDone: break;
    // An empty file is a valid schedule without entries, for which input_buttons_at answers 0 at
    // every frame.
    case kReadFileEmpty: return true;
    case kReadFileMissing:
        std::snprintf(error, error_size, "cannot open %s: %s", path,
                      file_problem_text(platform_read_problem(path)));
        return false;
    case kReadFileNotAFile: std::snprintf(error, error_size, "%s is not a regular file", path); return false;
    case kReadFileTooLarge:
        std::snprintf(error, error_size, "%s is larger than an input file may be (%llu bytes)", path,
                      static_cast<unsigned long long>(kInputFileMaxBytes));
        return false;
    default: std::snprintf(error, error_size, "cannot read %s", path); return false;
    }
    const bool ok = parse_input_text(reinterpret_cast<const char*>(data), static_cast<size_t>(size), path,
                                     entries, error, error_size);
    // The entries hold numbers, not pointers into the text, so the buffer can go whether or not
    // the parse succeeded.
    std::free(data);
    return ok;
}

// Reads ranges separated by commas; as in parse_input_spec, an empty one is refused, so a
// successful call yields at least one range.
bool parse_peek_spec(const char* text, std::vector<PeekRange>* ranges, char* error, size_t error_size) {
    ranges->clear();
    const char* p = text;
    const char* const text_end = text + std::strlen(text);
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(text_end - p)));
        if (!end) end = text_end;
        const int len = static_cast<int>(end - p);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
        const char* addr_end = colon ? colon : end;
        const char* a = p;
        // The 0x prefix is skipped only when something follows it. A bare "0x" stays as it is and
        // fails at the 'x', which is not a hexadecimal digit.
        if (addr_end - a > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) a += 2;
        long address = 0;
        // One to four digits are allowed, so the address cannot exceed FFFF and fits the 16 bits
        // it is stored in.
        bool ok = a < addr_end && addr_end - a <= 4;
        for (const char* c = a; ok && c < addr_end; c++) {
            const char d = *c;
            const int v = (d >= '0' && d <= '9')   ? d - '0'
                          : (d >= 'a' && d <= 'f') ? d - 'a' + 10
                          : (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                   : -1;
            // A character that is no digit gives -1 and ends the loop; the address spoiled on the
            // next line is then not used, because ok is false.
            ok = v >= 0;
            address = address * 16 + v;
        }
        long length = 1;
        // LEN is decimal although ADDR is hexadecimal: "C000:16" is 16 bytes, not 22. A colon with
        // nothing behind it is refused, while no colon at all means one byte.
        if (ok && colon) ok = parse_number(colon + 1, end, 1, kPeekMaxLength, &length);
        if (!ok) {
            std::snprintf(error, error_size,
                          "--peek range '%.*s' is not ADDR[:LEN] with ADDR in hexadecimal up to FFFF and LEN "
                          "from 1 to %d",
                          len, p, kPeekMaxLength);
            ranges->clear();
            return false;
        }
        // The sum is the address just past the range, so 0x10000 itself is allowed: "FFFF:1"
        // passes, and "FFFF:2" gives 0x10001 and is refused.
        if (address + length > 0x10000) {
            std::snprintf(error, error_size, "--peek range '%.*s' runs past FFFF", len, p);
            ranges->clear();
            return false;
        }
        // Tested before the range is added, so exactly kPeekMaxRanges ranges still pass.
        if (ranges->size() == kPeekMaxRanges) {
            std::snprintf(error, error_size, "--peek takes at most %zu ranges", kPeekMaxRanges);
            ranges->clear();
            return false;
        }
        ranges->push_back(PeekRange{static_cast<uint16_t>(address), static_cast<uint16_t>(length)});
        if (end == text_end) return true;
        p = end + 1;
    }
}

// The cursor counts the entries that have begun by this frame, and the last of them decides. With
// 120=start,130=- frame 119 leaves it at 0 and gives 0, frame 125 moves it to 1 and gives 0x08,
// and frame 130 moves it to 2 and gives 0. The caller keeps the cursor between calls, starting
// from 0, so rising frames do not scan the list again.
uint8_t input_buttons_at(const std::vector<InputEntry>& entries, long frame, size_t* cursor) {
    // When the frame lies before the entry the cursor stands on, the scan starts over, so going
    // back gives the right buttons as well. The size test keeps the index valid if the cursor was
    // left by a longer list.
    if (*cursor > 0 && *cursor <= entries.size() && entries[*cursor - 1].frame > frame) *cursor = 0;
    while (*cursor < entries.size() && entries[*cursor].frame <= frame) ++*cursor;
    return *cursor == 0 ? 0 : entries[*cursor - 1].buttons;
}

bool parse_run_options(int argc, char** argv, RunOptions* o, char* error, size_t error_size) {
    *o = RunOptions{};
    bool have_input = false;
    bool have_filter = false;
    bool have_colors = false;
    // Each such option overwrites the last one. Only whether it is set affects the outcome; the
    // name serves the message about --bare.
    const char* game_only = nullptr;  // an option that needs the game adaptation
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        // A value option at the end of the line fails this test, matches none of its branches and
        // ends at the "unknown or incomplete option" message.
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
            // Asking for regular status lines switches status on as well, just as --status would.
            o->status = true;
            game_only = a;
        } else if ((is("--input") || is("--input-file")) && has_value) {
            // A flag is needed because the list can be empty after a valid --input-file, when the
            // file holds nothing but comments.
            if (have_input) {
                std::snprintf(error, error_size,
                              "--input or --input-file is given twice; put all entries in one schedule");
                return false;
            }
            have_input = true;
            const bool ok = is("--input") ? parse_input_spec(argv[++i], &o->input, error, error_size)
                                          : read_input_file(argv[++i], &o->input, error, error_size);
            if (!ok) return false;
        } else if (is("--peek") && has_value) {
            // Here the list itself can tell, because parse_peek_spec never succeeds without adding
            // a range.
            if (!o->peek.empty()) {
                std::snprintf(error, error_size, "--peek is given twice; put all ranges in one list");
                return false;
            }
            if (!parse_peek_spec(argv[++i], &o->peek, error, error_size)) return false;
        } else if (is("--shot") && has_value) {
            const char* text = argv[++i];
            long frame = 0;
            const char* path = nullptr;
            // split_frame accepts an empty value, so "300=" has to be caught here.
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
                // i was advanced when the value was parsed, so argv[i] is the value and a is still
                // the option's name.
                std::snprintf(error, error_size, "%s needs 0, 1 or 2, not '%s'", a, argv[i]);
                return false;
            }
            // Recorded apart from the value, because 0 is a valid choice and could not be told
            // from an option that was not given.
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
        } else if (is_replay_option(a) && has_value) {
            if (!parse_replay_option(a, argv[++i], o, error, error_size)) return false;
            game_only = a;
        } else if (is("--rewind") && has_value) {
            if (!parse_rewind_spec(argv[++i], &o->rewinds, error, error_size)) return false;
            game_only = a;
        } else if (is("--lookahead") && has_value) {
            long v = 0;
            if (!parse_whole(argv[++i], 0, kLookaheadMaxFrames, &v)) {
                std::snprintf(error, error_size, "--lookahead needs 0 to %d frames, not '%s'",
                              kLookaheadMaxFrames, argv[i]);
                return false;
            }
            o->lookahead = static_cast<int>(v);
            game_only = a;
        } else if (a[0] == '-' && a[1] != '\0') {
            // A lone "-" does not come here; it is taken as the ROM's path like any other plain
            // argument.
            std::snprintf(error, error_size, "unknown or incomplete option '%s'; %s", a, kRunUsage);
            return false;
        } else if (!o->rom_path) {
            // Kept as a pointer into argv, so the argument strings must outlive the options.
            o->rom_path = a;
        } else {
            std::snprintf(error, error_size, "more than one ROM given; %s", kRunUsage);
            return false;
        }
    }
    // No accepted --frames is below 1, so 0 means that it was not given. That is allowed only with
    // --replay, and for this reason the shot check below tests frames > 0 first.
    if (!o->rom_path || (o->frames == 0 && !o->replay_path)) {
        std::snprintf(error, error_size, "%s", kRunUsage);
        return false;
    }
    // Waits until the loop is over because --bare may stand before or after the option it rules
    // out.
    if (o->bare && game_only) {
        std::snprintf(error, error_size, "%s needs the game and cannot be used with --bare", game_only);
        return false;
    }
    if ((have_filter || have_colors) && !o->compose) {
        std::snprintf(error, error_size, "%s shapes the composed picture and needs --scale WxH",
                      have_filter ? "--filter" : "--colors");
        return false;
    }
    if (!check_replay_options(o, error, error_size)) return false;
    for (const ShotRequest& s : o->shots) {
        // With a replay and no --frames the last frame is not in frames, so a shot's frame is not
        // limited here.
        if (o->frames > 0 && s.frame > o->frames) {
            std::snprintf(error, error_size, "--shot frame %ld is after the last frame %ld", s.frame,
                          o->frames);
            return false;
        }
    }
    if (!o->rewinds.empty() && (o->record_path || o->replay_path)) {
        std::snprintf(error, error_size, "--rewind cannot be used with %s", o->record_path ? "--record" : "--replay");
        return false;
    }
    if (!check_rewind_requests(&o->rewinds, o->frames, error, error_size)) return false;
    // Puts the shots in frame order whatever order they were given in. The sort is stable, so
    // shots of the same frame keep theirs: 600=b.png, 300=a.png, 300=c.png becomes a.png, c.png,
    // b.png.
    std::stable_sort(o->shots.begin(), o->shots.end(),
                     [](const ShotRequest& x, const ShotRequest& y) { return x.frame < y.frame; });
    return true;
}
