#include "host/bindings.h"

#include <cstdio>
#include <cstring>

#include "host/gamepad.h"
#include "host/text.h"
#include "platform/platform.h"

const char* const kSlotNames[kBindingSlots] = {"left",  "a",  "down",  "b",      "select",
                                               "start", "up", "right", "rewind", "fast_forward"};
const char* const kSlotLabels[kBindingSlots] = {"Left",  "A",  "Down",  "B",      "Select",
                                                "Start", "Up", "Right", "Rewind", "Fast-forward"};
const char* const kSlotRoles[kBindingSlots] = {
    "Left flipper, menus left",
    "Right flipper, launch, OK",
    "Left tilt, menus down",
    "Right tilt, back",
    "Upper tilt",
    "Pause menu",
    "Menus up",
    "Menus right",
    "Hold: back in time",
    "Hold: faster",
};
const uint8_t kSlotMasks[kBindingSlots] = {0x20, 0x01, 0x80, 0x02, 0x04, 0x08, 0x40, 0x10, 0, 0};
const char* const kPadButtonNames[kPadButtons] = {
    "D-pad up",
    "D-pad down",
    "D-pad left",
    "D-pad right",
    "Start",
    "Back",
    "Left stick click",
    "Right stick click",
    "LB",
    "RB",
    "Guide",
    "?",
    "A",
    "B",
    "X",
    "Y",
    "LT",
    "RT",
    "Left stick left",
    "Left stick right",
    "Left stick up",
    "Left stick down",
};
const char* const kReservedKeyText = "F1 to F11, P, Pause, Insert and Esc are kept by Corvane.";

namespace {

constexpr uint16_t kDefaultKeys[kBindingSlots][kBindingEntries] = {
    {kVkLeftShift, 'Z', 'W', kVkLeft},
    {kVkRightShift, 'X', kVkSpace, 0},
    {kVkDown, 0, 0, 0},
    {'C', kVkBack, 0, 0},
    {'V', kVkTab, 0, 0},
    {kVkReturn, 0, 0, 0},
    {kVkUp, 0, 0, 0},
    {kVkRight, 0, 0, 0},
    {kVkR, 0, 0, 0},
    {kVkF, 0, 0, 0},
};

// Stored as bit number + 1.
constexpr uint8_t kDefaultPads[kBindingSlots][kBindingEntries] = {
    {kPadLb + 1, kPadLt + 1, kPadDpadLeft + 1, kPadStickLeft + 1},
    {kPadRb + 1, kPadRt + 1, kPadA + 1, 0},
    {kPadDpadDown + 1, kPadStickDown + 1, 0, 0},
    {kPadB + 1, kPadX + 1, 0, 0},
    {kPadY + 1, kPadBack + 1, 0, 0},
    {kPadStart + 1, 0, 0, 0},
    {kPadDpadUp + 1, kPadStickUp + 1, 0, 0},
    {kPadDpadRight + 1, kPadStickRight + 1, 0, 0},
    // The shoulder buttons are the flippers: the stick clicks are free.
    {kPadLeftStickClick + 1, 0, 0, 0},
    {kPadRightStickClick + 1, 0, 0, 0},
};

struct KeyNameEntry {
    uint16_t code;
    const char* name;
};

constexpr KeyNameEntry kKeyNames[] = {
    {0xA0, "Left Shift"},   {0xA1, "Right Shift"},   {0x10, "Shift"},     {0xA2, "Left Ctrl"},
    {0xA3, "Right Ctrl"},   {0x11, "Ctrl"},          {0xA4, "Left Alt"},  {0xA5, "Right Alt"},
    {0x12, "Alt"},          {0x25, "Left"},          {0x27, "Right"},     {0x26, "Up"},
    {0x28, "Down"},         {0x20, "Space"},         {0x0D, "Enter"},     {0x09, "Tab"},
    {0x08, "Backspace"},    {0x2D, "Insert"},        {0x2E, "Delete"},    {0x24, "Home"},
    {0x23, "End"},          {0x21, "Page Up"},       {0x22, "Page Down"}, {0x14, "Caps Lock"},
    {0x5B, "Left Windows"}, {0x5C, "Right Windows"}, {0x5D, "Menu"},      {0x60, "Num 0"},
    {0x6A, "Num *"},        {0x6B, "Num +"},         {0x6D, "Num -"},     {0x6E, "Num ."},
    {0x6F, "Num /"},
};

constexpr size_t kKeyNameBytes = 48;

// Names a user may write that no key shows as: the punctuation keys by their US character, and
// other common spellings.
constexpr KeyNameEntry kExtraKeyNames[] = {
    {0xBA, ";"},
    {0xBB, "="},
    {0xBD, "-"},
    {0xBE, "."},
    {0xBF, "/"},
    {0xC0, "`"},
    {0xDB, "["},
    {0xDC, "\\"},
    {0xDD, "]"},
    {0xDE, "'"},
    {0xC0, "grave accent"},
    {0x1B, "Esc"},
    {0x1B, "Escape"},
    {0x13, "Pause"},
    {0x0D, "Return"},
};

bool ends_name(char c) { return c == 0 || c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of name when text starts with it (any case) and a separator follows, else 0.
size_t name_match(const char* text, const char* name) {
    size_t n = 0;
    for (; name[n]; n++) {
        if (lower(text[n]) != lower(name[n])) return 0;
    }
    return ends_name(text[n]) ? n : 0;
}

// Reads a decimal number of 1 to 2 digits that ends a name ("F5", "Num 7").
bool small_number(const char* text, size_t n, uint32_t* value) {
    if (n < 1 || n > 2) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    *value = v;
    return true;
}

// Takes input out of one slot's column; the entries after it move up.
template <typename T>
void remove_entry(T (&entries)[kBindingEntries], uint32_t input) {
    int out = 0;
    for (int i = 0; i < kBindingEntries; i++) {
        if (entries[i] != input) entries[out++] = entries[i];
    }
    while (out < kBindingEntries) entries[out++] = 0;
}

template <typename T>
void add_entry(T (&entries)[kBindingEntries], uint32_t input) {
    for (int i = 0; i < kBindingEntries; i++) {
        if (entries[i] == 0) {
            entries[i] = static_cast<T>(input);
            return;
        }
    }
    for (int i = 0; i + 1 < kBindingEntries; i++) entries[i] = entries[i + 1];
    entries[kBindingEntries - 1] = static_cast<T>(input);
}

bool valid_slot(int32_t slot) { return slot >= 0 && slot < kBindingSlots; }

}  // namespace

bool is_reserved_key(uint32_t vk) {
    return (vk >= kVkF1 && vk <= kVkF11) || vk == kVkP || vk == kVkPause || vk == kVkEscape ||
           vk == kVkInsert;
}

void restore_default_bindings(Bindings* b) {
    std::memcpy(b->keys, kDefaultKeys, sizeof b->keys);
    std::memcpy(b->pads, kDefaultPads, sizeof b->pads);
}

bool add_binding(Bindings* b, int32_t slot, int32_t column, uint32_t input) {
    if (!valid_slot(slot)) return false;
    if (column == kColumnKeys) {
        if (input < 1 || input > 255 || is_reserved_key(input)) return false;
        for (int s = 0; s < kBindingSlots; s++) remove_entry(b->keys[s], input);
        add_entry(b->keys[slot], input);
        return true;
    }
    if (column == kColumnPad) {
        if (input < 1 || input > kPadButtons) return false;
        for (int s = 0; s < kBindingSlots; s++) remove_entry(b->pads[s], input);
        add_entry(b->pads[slot], input);
        return true;
    }
    return false;
}

bool empty_binding(Bindings* b, int32_t slot, int32_t column) {
    if (!valid_slot(slot)) return false;
    if (column == kColumnKeys) std::memset(b->keys[slot], 0, sizeof b->keys[slot]);
    if (column == kColumnPad) std::memset(b->pads[slot], 0, sizeof b->pads[slot]);
    return true;
}

void key_name(uint32_t vk, char* buffer, size_t size) {
    if (size == 0) return;
    const size_t cap = size < kKeyNameBytes ? size : kKeyNameBytes;
    for (const KeyNameEntry& e : kKeyNames) {
        if (e.code == vk) {
            copy_text(buffer, cap, e.name);
            return;
        }
    }
    if (vk >= 0x61 && vk <= 0x69) {
        std::snprintf(buffer, cap, "Num %u", vk - 0x60);
    } else if (vk >= 0x70 && vk <= 0x87) {
        std::snprintf(buffer, cap, "F%u", vk - 0x6F);
    } else {
        const uint32_t c = platform_key_char(vk) & 0x7FFFFFFFu;
        char utf8[5] = {};
        if (c > 0x20 && encode_utf8(c, utf8) > 0) {
            copy_text(buffer, cap, utf8);
        } else {
            std::snprintf(buffer, cap, "Key %02X", vk);
        }
    }
}

size_t key_code_of_name(const char* text, uint32_t* vk) {
    size_t best = 0;
    auto consider = [&](size_t n, uint32_t code) {
        if (n > best) {
            best = n;
            *vk = code;
        }
    };
    for (const KeyNameEntry& e : kKeyNames) consider(name_match(text, e.name), e.code);
    for (const KeyNameEntry& e : kExtraKeyNames) consider(name_match(text, e.name), e.code);
    size_t word = 0;
    while (!ends_name(text[word])) word++;
    const char first = lower(text[0]);
    if (word == 1 && first >= 'a' && first <= 'z') consider(1, static_cast<uint32_t>(first - 'a' + 'A'));
    uint32_t number = 0;
    if (first == 'f' && small_number(text + 1, word - 1, &number) && number >= 1 && number <= 24) {
        consider(word, 0x6F + number);
    }
    if (first == 'n' && lower(text[1]) == 'u' && lower(text[2]) == 'm' && text[3] == ' ') {
        size_t digits = 0;
        while (!ends_name(text[4 + digits])) digits++;
        if (small_number(text + 4, digits, &number) && number <= 9) consider(4 + digits, 0x60 + number);
    }
    return best;
}

void binding_text(const Bindings* b, int32_t slot, int32_t column, char* buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = 0;
    if (!valid_slot(slot)) return;
    size_t used = 0;
    int names = 0;
    for (int i = 0; i < kBindingEntries; i++) {
        char name[kKeyNameBytes];
        if (column == kColumnKeys) {
            if (!b->keys[slot][i]) continue;
            key_name(b->keys[slot][i], name, sizeof name);
        } else {
            const uint8_t v = b->pads[slot][i];
            if (v < 1 || v > kPadButtons) continue;
            copy_text(name, sizeof name, kPadButtonNames[v - 1]);
        }
        const char* joint = used ? ", " : "";
        const size_t need = std::strlen(joint) + std::strlen(name);
        names++;
        // A name that does not fit is left out whole, never cut.
        if (used + need >= size) continue;
        std::snprintf(buffer + used, size - used, "%s%s", joint, name);
        used += need;
    }
    if (names == 0) copy_text(buffer, size, "-");
}
