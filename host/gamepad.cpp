/*
 * Turns pad input into one word of PadBits and hands the motor state back to the pad. The
 * Xbox-style pad is read when poll_gamepads asks for it; HID pads push their reports through
 * hid_input, which decodes them at once and keeps the bits in the device's entry for the next poll
 * to merge. Both paths share one Gamepads, which gamepads_init must prepare first, and reach the
 * devices through its table of services.
 */
#include "host/gamepad.h"

#include <cstring>

namespace {

constexpr uint16_t kUsageX = 0x30;
constexpr uint16_t kUsageY = 0x31;
constexpr uint16_t kUsageRx = 0x33;
constexpr uint16_t kUsageRy = 0x34;
constexpr uint16_t kUsageHat = 0x39;
constexpr size_t kHidNameBytes = 1024;  // 512 UTF-16 characters

struct XInputButton {
    uint16_t mask;
    int32_t bit;
};

constexpr XInputButton kXInputButtons[] = {
    {0x0001, kPadDpadUp},
    {0x0002, kPadDpadDown},
    {0x0004, kPadDpadLeft},
    {0x0008, kPadDpadRight},
    {0x0010, kPadStart},
    {0x0020, kPadBack},
    {0x0040, kPadLeftStickClick},
    {0x0080, kPadRightStickClick},
    {0x0100, kPadLb},
    {0x0200, kPadRb},
    // Not in XInput's own word; pads read through other systems put their Guide button there.
    {0x0400, kPadGuide},
    {0x1000, kPadA},
    {0x2000, kPadB},
    {0x4000, kPadX},
    {0x8000, kPadY},
};

// HID buttons 1 to 16; 15 and 16 give nothing.
constexpr int32_t kHidButtonBits[16] = {
    kPadX,
    kPadA,
    kPadB,
    kPadY,
    kPadLb,
    kPadRb,
    kPadLt,
    kPadRt,
    kPadBack,
    kPadStart,
    kPadLeftStickClick,
    kPadRightStickClick,
    kPadGuide,
    kPadExtra,
    -1,
    -1,
};
// Kind 1 pads put A, B and X on buttons 1, 2 and 3.
constexpr int32_t kKindOneFaceBits[3] = {kPadA, kPadB, kPadX};

// Hat positions 0 to 7, clockwise from up.
constexpr int32_t kHatBits[8] = {
    1 << kPadDpadUp,    1 << kPadDpadUp | 1 << kPadDpadRight,
    1 << kPadDpadRight, 1 << kPadDpadDown | 1 << kPadDpadRight,
    1 << kPadDpadDown,  1 << kPadDpadDown | 1 << kPadDpadLeft,
    1 << kPadDpadLeft,  1 << kPadDpadUp | 1 << kPadDpadLeft,
};

constexpr int32_t bit(int32_t n) { return 1 << n; }

// The value on -1 to 1 over its logical range; a field without a range spans its bits.
double axis_position(const HidValue& v) {
    if (!v.read_ok) return 0;
    double min = v.logical_min;
    double max = v.logical_max;
    // Without a range an 8-bit field runs from 0 to 255. Widths from 32 up count as 32, which
    // keeps the shift in range, and a width of 0 leaves max at 0, where the return below prevents
    // a division by zero.
    if (max <= min) {
        min = 0;
        max = v.bit_size >= 32 ? 4294967295.0 : static_cast<double>((uint64_t{1} << v.bit_size) - 1);
        if (max <= min) return 0;
    }
    return 2 * (static_cast<double>(v.value) - min) / (max - min) - 1;
}

HidPad* find_hid(Gamepads* g, uintptr_t device) {
    for (int i = 0; i < g->hid_count; i++) {
        if (g->hid[i].device == device) return &g->hid[i];
    }
    return nullptr;
}

// The device's entry, made on its first report; null for a device that is left out.
HidPad* hid_pad_entry(Gamepads* g, uintptr_t device) {
    if (HidPad* found = find_hid(g, device)) return found;
    const GamepadServices* s = g->services;
    // hid_input calls hid_read unchecked, so no entry may be made without it. A device turned away
    // here leaves no trace, and its next report goes through the same steps again.
    if (g->hid_count >= kHidPadsMax || !s || !s->hid_name || !s->hid_open || !s->hid_read) return nullptr;
    char name[kHidNameBytes];
    if (!s->hid_name(s->user, device, name, sizeof name)) return nullptr;
    name[sizeof name - 1] = 0;
    if (hid_name_is_xinput_pad(name)) return nullptr;
    HidDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    if (!s->hid_open(s->user, device, &info)) return nullptr;
    // The count rises only after hid_open succeeded, so a failed open uses up no entry.
    HidPad* e = &g->hid[g->hid_count++];
    *e = HidPad{device, info.data, info.is_hid ? hid_kind_from_vendor(info.vendor_id) : kHidGeneric, 0};
    return e;
}

void send_rumble(Gamepads* g, bool on) {
    const GamepadServices* s = g->services;
    s->pad_rumble(s->user, g->pad, on ? kRumbleLeftSpeed : 0, on ? kRumbleRightSpeed : 0);
    g->rumble_sent_on = on;
}

void drop_pad(Gamepads* g) {
    g->pad = kNoPad;
    // A pad that went away has stopped; the next one starts from off.
    g->rumble_sent_on = false;
}

int32_t poll_xinput(Gamepads* g) {
    const GamepadServices* s = g->services;
    if (!s || !s->pad_read) return kNoPad;
    PadReading r{};
    if (g->pad < 0) {
        const uint32_t now = s->tick_ms ? s->tick_ms(s->user) : 0;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x100 it is 512 ms. The searched flag lets the first search run at once, whatever the
        // clock says.
        if (g->searched && now - g->last_search_ms < kPadSearchIntervalMs) return kNoPad;
        g->searched = true;
        g->last_search_ms = now;
        for (int32_t i = 0; i < 4; i++) {
            // The lowest index that answers becomes the pad, and this same reading is returned, so
            // its buttons count from this poll on.
            if (s->pad_read(s->user, i, &r)) {
                g->pad = i;
                return pad_bits_from_reading(&r);
            }
        }
        return kNoPad;
    }
    if (!s->pad_read(s->user, g->pad, &r)) {
        drop_pad(g);
        return kNoPad;
    }
    return pad_bits_from_reading(&r);
}

}  // namespace

int32_t pad_bits_from_reading(const PadReading* r) {
    int32_t bits = 0;
    for (const XInputButton& b : kXInputButtons) {
        if (r->buttons & b.mask) bits |= bit(b.bit);
    }
    if (r->left_trigger > kTriggerThreshold) bits |= bit(kPadLt);
    if (r->right_trigger > kTriggerThreshold) bits |= bit(kPadRt);
    if (r->thumb_lx < -kStickThreshold) bits |= bit(kPadStickLeft);
    if (r->thumb_lx > kStickThreshold) bits |= bit(kPadStickRight);
    if (r->thumb_ly > kStickThreshold) bits |= bit(kPadStickUp);
    if (r->thumb_ly < -kStickThreshold) bits |= bit(kPadStickDown);
    return bits;
}

int32_t hid_bits_from_reading(int32_t kind, const HidReading* r) {
    int32_t bits = 0;
    const int32_t buttons = r->button_count < kHidUsagesMax ? r->button_count : kHidUsagesMax;
    for (int32_t i = 0; i < buttons; i++) {
        const uint16_t usage = r->buttons[i];
        if (usage < 1 || usage > 16) continue;
        int32_t b = kHidButtonBits[usage - 1];
        if (kind == kHidKindOne && usage <= 3) b = kKindOneFaceBits[usage - 1];
        if (b >= 0) bits |= bit(b);
    }
    const int32_t values = r->value_count < kHidValuesMax ? r->value_count : kHidValuesMax;
    for (int32_t i = 0; i < values; i++) {
        const HidValue& v = r->values[i];
        if (v.usage == kUsageHat) {
            // Widened to 64 bits so that the subtraction cannot overflow. With a logical minimum
            // of 1, value 3 is position 2, right; positions outside 0 to 7 add no bits.
            const int64_t position = int64_t{v.value} - v.logical_min;
            if (v.read_ok && position >= 0 && position <= 7) bits |= kHatBits[position];
            continue;
        }
        const double p = axis_position(v);
        if (v.usage == kUsageX) {
            // On a range of 0 to 255, left begins at 63 and right at 192; the half between gives
            // neither.
            if (p < -0.5) bits |= bit(kPadStickLeft);
            if (p > 0.5) bits |= bit(kPadStickRight);
        } else if (v.usage == kUsageY) {
            // HID Y grows downward, so low values are up, the reverse of thumb_ly above.
            if (p < -0.5) bits |= bit(kPadStickUp);
            if (p > 0.5) bits |= bit(kPadStickDown);
        } else if (kind == kHidKindTwo && v.usage == kUsageRx) {
            // These triggers rest at -1.
            if (p > -0.4) bits |= bit(kPadLt);
        } else if (kind == kHidKindTwo && v.usage == kUsageRy) {
            // On a range of 0 to 255 the limit lies at 76.5, so a trigger counts from 77 up.
            if (p > -0.4) bits |= bit(kPadRt);
        }
    }
    return bits;
}

int32_t hid_kind_from_vendor(uint16_t vendor_id) {
    if (vendor_id == 0x057E) return kHidKindOne;
    if (vendor_id == 0x054C) return kHidKindTwo;
    return kHidGeneric;
}

bool hid_name_is_xinput_pad(const char* name) {
    return std::strstr(name, "IG_") != nullptr || std::strstr(name, "ig_") != nullptr;
}

void gamepads_init(Gamepads* g, const GamepadServices* services) {
    std::memset(g, 0, sizeof *g);
    g->services = services;
    // The zeroed value would be pad 0, a valid index, so "no pad" has to be set apart.
    g->pad = kNoPad;
}

void gamepads_close(Gamepads* g) {
    rumble_update(g, false);
    const GamepadServices* s = g->services;
    for (int i = 0; i < g->hid_count; i++) {
        if (s && s->hid_close) s->hid_close(s->user, g->hid[i].data);
        g->hid[i] = HidPad{};
    }
    g->hid_count = 0;
}

int32_t poll_gamepads(Gamepads* g) {
    int32_t state = poll_xinput(g);
    for (int i = 0; i < g->hid_count; i++) {
        // kNoPad is -1, with every bit set, so merging into it would change nothing; the first HID
        // entry turns it into 0. An attached HID pad with nothing held thus gives 0, not kNoPad.
        if (state == kNoPad) state = 0;
        state |= g->hid[i].bits;
    }
    return state;
}

void hid_input(Gamepads* g, uintptr_t device, const uint8_t* report, uint32_t length) {
    HidPad* e = hid_pad_entry(g, device);
    if (!e) return;
    HidReading reading;
    std::memset(&reading, 0, sizeof reading);
    g->services->hid_read(g->services->user, e->data, report, length, &reading);
    // The bits are replaced, not merged, so a button missing from this report counts as let go.
    e->bits = hid_bits_from_reading(e->kind, &reading);
}

void hid_device_removed(Gamepads* g, uintptr_t device) {
    HidPad* e = find_hid(g, device);
    if (!e) return;
    const GamepadServices* s = g->services;
    if (s && s->hid_close) s->hid_close(s->user, e->data);
    *e = g->hid[g->hid_count - 1];
    // The last entry has moved into the gap, which keeps the array packed for the loops over
    // hid_count. A HidPad pointer must not be kept across this call, as it may then show another
    // device.
    g->hid[--g->hid_count] = HidPad{};
}

void rumble_update(Gamepads* g, bool on) {
    const GamepadServices* s = g->services;
    // With no pad in use nothing is sent or remembered, so a motor that should run is switched on
    // by the first call after a pad is found.
    if (!s || !s->pad_rumble || g->pad < 0 || on == g->rumble_sent_on) return;
    send_rumble(g, on);
}
