// Gamepads on the stand-in platform: the Xbox-style pad's thresholds, search and loss; HID reports
// decoded by kind; the merged state; the rumble sent on changes only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/gamepad.h"
#include "platform/fake/fake_platform.h"
#include "platform/window.h"

namespace {

// Checks the gamepad code in two layers. The first tests feed tables of readings to the
// conversions pad_bits_from_reading and hid_bits_from_reading and compare the result with masks
// built by bit(). The Pads tests then drive a Gamepads state against the fake platform: hid_input
// takes in reports, poll_gamepads reads the Xbox-style pad and merges all bits, and rumble_update
// sends motor changes to the pad that a poll found. The search for a pad depends on the fake
// tick_ms, so a pad plugged in after a fruitless poll shows up only once the clock has moved by a
// second.
constexpr int32_t bit(int32_t n) { return 1 << n; }

PadReading reading(uint16_t buttons, uint8_t lt = 0, uint8_t rt = 0, int16_t lx = 0, int16_t ly = 0) {
    return PadReading{buttons, lt, rt, lx, ly};
}

TEST(PadReadingBits, ButtonsTriggersAndStickAtTheirThresholds) {
    // Thresholds are tested at the limit and one past it: a trigger at 40 gives nothing and at 41
    // counts, a stick at 16000 gives nothing and at 16001 counts. Positive y is up here, the
    // reverse of the HID axes below. The full left case uses -32768, which has no positive
    // counterpart in 16 bits.
    const struct {
        const char* name;
        PadReading r;
        int32_t bits;
    } cases[] = {
        {"rest", reading(0), 0},
        {"dpad", reading(0x000F),
         bit(kPadDpadUp) | bit(kPadDpadDown) | bit(kPadDpadLeft) | bit(kPadDpadRight)},
        {"start_back", reading(0x0030), bit(kPadStart) | bit(kPadBack)},
        {"stick_clicks", reading(0x00C0), bit(kPadLeftStickClick) | bit(kPadRightStickClick)},
        {"shoulders", reading(0x0300), bit(kPadLb) | bit(kPadRb)},
        {"faces", reading(0xF000), bit(kPadA) | bit(kPadB) | bit(kPadX) | bit(kPadY)},
        {"guide_word", reading(0x0400), bit(kPadGuide)},
        {"unused_word", reading(0x0800), 0},
        {"triggers_at_40", reading(0, 40, 40), 0},
        {"triggers_above_40", reading(0, 41, 255), bit(kPadLt) | bit(kPadRt)},
        {"stick_at_16000", reading(0, 0, 0, 16000, -16000), 0},
        {"stick_at_minus_16000", reading(0, 0, 0, -16000, 16000), 0},
        {"stick_right_down", reading(0, 0, 0, 16001, -16001), bit(kPadStickRight) | bit(kPadStickDown)},
        {"stick_full_left_up", reading(0, 0, 0, -32768, 32767), bit(kPadStickLeft) | bit(kPadStickUp)},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_bits_from_reading(&c.r), c.bits) << c.name;
}

// Takes the ok flag last, unlike the struct, so that most cases can leave it out.
HidValue value(uint16_t usage, int32_t v, int32_t min, int32_t max, uint16_t bits = 8, bool ok = true) {
    return HidValue{usage, ok, v, min, max, bits};
}

HidReading hid(std::vector<uint16_t> buttons, std::vector<HidValue> values = {}) {
    HidReading r;
    // The counts must start at zero, because the loops below use them as the write index.
    std::memset(&r, 0, sizeof r);
    for (uint16_t b : buttons) r.buttons[r.button_count++] = b;
    for (const HidValue& v : values) r.values[r.value_count++] = v;
    return r;
}

TEST(HidReadingBits, ButtonsByKind) {
    // Only the four face buttons differ by kind: 1, 2, 3, 4 are X, A, B, Y on the generic kind and
    // A, B, X, Y on kind one. Numbers without a meaning, 0 included, must give no bits and not a
    // stray shift.
    const struct {
        const char* name;
        int32_t kind;
        std::vector<uint16_t> buttons;
        int32_t bits;
    } cases[] = {
        {"generic_faces", kHidGeneric, {1, 2, 3, 4}, bit(kPadX) | bit(kPadA) | bit(kPadB) | bit(kPadY)},
        {"generic_button_2_is_a", kHidGeneric, {2}, bit(kPadA)},
        {"kind_two_like_generic", kHidKindTwo, {1, 3}, bit(kPadX) | bit(kPadB)},
        {"kind_one_button_1_is_a", kHidKindOne, {1}, bit(kPadA)},
        {"kind_one_button_2_is_b", kHidKindOne, {2}, bit(kPadB)},
        {"kind_one_button_3_is_x", kHidKindOne, {3}, bit(kPadX)},
        {"kind_one_button_4_is_y", kHidKindOne, {4}, bit(kPadY)},
        {"shoulders_triggers",
         kHidGeneric,
         {5, 6, 7, 8},
         bit(kPadLb) | bit(kPadRb) | bit(kPadLt) | bit(kPadRt)},
        {"back_start_clicks",
         kHidGeneric,
         {9, 10, 11, 12},
         bit(kPadBack) | bit(kPadStart) | bit(kPadLeftStickClick) | bit(kPadRightStickClick)},
        {"guide_and_extra", kHidGeneric, {13, 14}, bit(kPadGuide) | bit(kPadExtra)},
        {"fifteen_and_up_give_nothing", kHidGeneric, {15, 16, 17, 64, 0}, 0},
    };
    for (const auto& c : cases) {
        const HidReading r = hid(c.buttons);
        EXPECT_EQ(hid_bits_from_reading(c.kind, &r), c.bits) << c.name;
    }
}

TEST(HidReadingBits, HatSwitchFromItsLogicalMinimum) {
    const int32_t up = bit(kPadDpadUp), down = bit(kPadDpadDown), left = bit(kPadDpadLeft),
                  right = bit(kPadDpadRight);
    // Indexed by the hat value less its logical minimum, clockwise from up in eighths of a turn,
    // so odd positions hold two directions. With a minimum of 1, the value 4 is position 3: down
    // and right.
    const int32_t directions[8] = {up, up | right, right, down | right, down, down | left, left, up | left};
    // Pads differ in whether the hat counts from 0 or from 1. A decoder that ignored the minimum
    // would turn every direction by one step for the second.
    for (int32_t min : {0, 1}) {
        for (int32_t p = 0; p < 8; p++) {
            const HidReading r = hid({}, {value(0x39, min + p, min, min + 7, 4)});
            EXPECT_EQ(hid_bits_from_reading(kHidGeneric, &r), directions[p])
                << "min " << min << " position " << p;
        }
        // The centre lies outside the eight positions.
        const HidReading centre = hid({}, {value(0x39, min + 8, min, min + 7, 4)});
        EXPECT_EQ(hid_bits_from_reading(kHidGeneric, &centre), 0) << "min " << min;
    }
    // Below the minimum the position would be -1, which must not be looked up in a table of
    // directions.
    const HidReading below = hid({}, {value(0x39, 0, 1, 8, 4)});
    EXPECT_EQ(hid_bits_from_reading(kHidGeneric, &below), 0);
    // The value 0 would mean up if the failed read were not honoured.
    const HidReading failed = hid({}, {value(0x39, 0, 0, 7, 4, false)});
    EXPECT_EQ(hid_bits_from_reading(kHidGeneric, &failed), 0);
}

TEST(HidReadingBits, AxesAgainstTheirThresholds) {
    // The logical range is mapped to -1..1 and compared strictly: 3 in 0..4 gives 2 * 3 / 4 - 1 =
    // 0.5 and stays unpressed. Where minimum and maximum are equal, dividing by the range is
    // impossible, so the bit size stands in: 1000 of 10 bits gives 2000 / 1023 - 1, about 0.96,
    // which is right. The failed read carries the value 0, which would be full left if it were
    // used.
    const struct {
        const char* name;
        int32_t kind;
        HidValue v;
        int32_t bits;
    } cases[] = {
        // 0..255: v = 2 x / 255 - 1; 0.5 lies at 191.25, -0.5 at 63.75.
        {"x_centre", kHidGeneric, value(0x30, 128, 0, 255), 0},
        {"x_just_left", kHidGeneric, value(0x30, 63, 0, 255), bit(kPadStickLeft)},
        {"x_not_left", kHidGeneric, value(0x30, 64, 0, 255), 0},
        {"x_just_right", kHidGeneric, value(0x30, 192, 0, 255), bit(kPadStickRight)},
        {"x_not_right", kHidGeneric, value(0x30, 191, 0, 255), 0},
        {"y_low_is_up", kHidGeneric, value(0x31, 0, 0, 255), bit(kPadStickUp)},
        {"y_high_is_down", kHidGeneric, value(0x31, 255, 0, 255), bit(kPadStickDown)},
        {"exactly_half_is_not_past", kHidGeneric, value(0x30, 3, 0, 4), 0},
        // No range: the field's bits give it (0..1023).
        {"no_range_uses_bit_size", kHidGeneric, value(0x30, 1000, 0, 0, 10), bit(kPadStickRight)},
        {"no_range_centre", kHidGeneric, value(0x30, 512, 5, 5, 10), 0},
        {"failed_read_is_centre", kHidGeneric, value(0x30, 0, 0, 255, 8, false), 0},
        // Kind 2 triggers on Rx and Ry rest at -1; -0.4 lies at 76.5.
        {"kind_two_rx_rest", kHidKindTwo, value(0x33, 0, 0, 255), 0},
        {"kind_two_rx_at_76", kHidKindTwo, value(0x33, 76, 0, 255), 0},
        {"kind_two_rx_at_77", kHidKindTwo, value(0x33, 77, 0, 255), bit(kPadLt)},
        {"kind_two_ry_pressed", kHidKindTwo, value(0x34, 255, 0, 255), bit(kPadRt)},
        {"generic_rx_ignored", kHidGeneric, value(0x33, 255, 0, 255), 0},
        {"kind_one_ry_ignored", kHidKindOne, value(0x34, 255, 0, 255), 0},
        {"other_usage_ignored", kHidGeneric, value(0x32, 255, 0, 255), 0},
    };
    for (const auto& c : cases) {
        // One value per reading, so no other axis can add or hide a bit.
        const HidReading r = hid({}, {c.v});
        EXPECT_EQ(hid_bits_from_reading(c.kind, &r), c.bits) << c.name;
    }
}

// Readings laid out as the three kinds of pad report them (written after their report layouts, not
// recorded): each must give nothing at rest, and its own presses as the right bits.
TEST(HidReadingBits, PadsOfEachKindAtRestAndPressed) {
    // A DirectInput-style pad: 12 buttons, X/Y/Z/Rz of 8 bits, a hat of 0..7 with 15 for the centre.
    const auto generic = [](std::vector<uint16_t> buttons, uint8_t x, uint8_t y, int32_t hat) {
        // Z and Rz are held at their centre, as these tests expect no bits from them. A hat of 15
        // lies past the maximum of 7 and so means no direction.
        return hid(buttons, {value(0x30, x, 0, 255), value(0x31, y, 0, 255), value(0x32, 128, 0, 255),
                             value(0x35, 128, 0, 255), value(0x39, hat, 0, 7, 4)});
    };
    // Vendor 0x054C: 14 buttons, sticks X/Y/Z/Rz, triggers on Rx/Ry resting at 0, hat with 8 as centre.
    const auto kind_two = [](std::vector<uint16_t> buttons, uint8_t rx, uint8_t ry, int32_t hat) {
        // A trigger at rest reports 0, which maps to -1 and not to the middle. That is why kind
        // two has its own threshold: 80 maps to about -0.37, past -0.4, and already counts as
        // pressed.
        return hid(buttons, {value(0x30, 128, 0, 255), value(0x31, 128, 0, 255), value(0x32, 128, 0, 255),
                             value(0x35, 128, 0, 255), value(0x39, hat, 0, 7, 4), value(0x33, rx, 0, 255),
                             value(0x34, ry, 0, 255)});
    };
    // Vendor 0x057E: 14 buttons, 16-bit sticks on X/Y/Rx/Ry, hat with 8 as centre.
    const auto kind_one = [](std::vector<uint16_t> buttons, int32_t x, int32_t rx, int32_t hat) {
        // Ry stays at its maximum in each reading of this kind. If Rx and Ry were taken for
        // triggers here as on kind two, RT would show up in every case, the rest case included.
        return hid(buttons,
                   {value(0x39, hat, 0, 7, 4), value(0x30, x, 0, 65535, 16), value(0x31, 32768, 0, 65535, 16),
                    value(0x33, rx, 0, 65535, 16), value(0x34, 65535, 0, 65535, 16)});
    };
    // In generic_press, buttons 2 and 10 give A and Start, x at 0 is left, y at 255 is down and
    // hat position 2 is right. In kind_two_triggers, buttons 7 and 8 and the two axes report the
    // same triggers, and the bits simply merge.
    const struct {
        const char* name;
        int32_t kind;
        HidReading r;
        int32_t bits;
    } cases[] = {
        {"generic_rest", kHidGeneric, generic({}, 128, 128, 15), 0},
        {"generic_press", kHidGeneric, generic({2, 10}, 0, 255, 2),
         bit(kPadA) | bit(kPadStart) | bit(kPadStickLeft) | bit(kPadStickDown) | bit(kPadDpadRight)},
        {"kind_two_rest", kHidKindTwo, kind_two({}, 0, 0, 8), 0},
        {"kind_two_triggers", kHidKindTwo, kind_two({7, 8}, 255, 200, 8), bit(kPadLt) | bit(kPadRt)},
        {"kind_two_half_trigger", kHidKindTwo, kind_two({}, 80, 0, 8), bit(kPadLt)},
        {"kind_two_faces", kHidKindTwo, kind_two({1, 2, 3, 4}, 0, 0, 0),
         bit(kPadX) | bit(kPadA) | bit(kPadB) | bit(kPadY) | bit(kPadDpadUp)},
        // The right stick pushed fully on Rx and Ry is not a trigger on this kind.
        {"kind_one_rest_with_right_stick", kHidKindOne, kind_one({}, 32768, 0, 8), 0},
        {"kind_one_faces", kHidKindOne, kind_one({1, 2, 3}, 32768, 32768, 8),
         bit(kPadA) | bit(kPadB) | bit(kPadX)},
        {"kind_one_stick_and_hat", kHidKindOne, kind_one({13}, 65535, 32768, 6),
         bit(kPadGuide) | bit(kPadStickRight) | bit(kPadDpadLeft)},
    };
    for (const auto& c : cases) EXPECT_EQ(hid_bits_from_reading(c.kind, &c.r), c.bits) << c.name;
}

TEST(HidKinds, ByVendorAndName) {
    EXPECT_EQ(hid_kind_from_vendor(0x057E), kHidKindOne);
    EXPECT_EQ(hid_kind_from_vendor(0x054C), kHidKindTwo);
    EXPECT_EQ(hid_kind_from_vendor(0x045E), kHidGeneric);
    // Both matching names carry an IG_ part, once in capitals and once in small letters, so the
    // match must ignore case. Such a pad is already read through XInput and would otherwise count
    // twice.
    EXPECT_TRUE(hid_name_is_xinput_pad("\\\\?\\HID#VID_045E&PID_028E&IG_00#3&1"));
    EXPECT_TRUE(hid_name_is_xinput_pad("\\\\?\\hid#vid_045e&pid_02ff&ig_00#8"));
    EXPECT_FALSE(hid_name_is_xinput_pad("\\\\?\\HID#VID_054C&PID_05C4#7"));
}

// The pads of the stand-in platform, driven through the host's state.
class Pads : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake platform is shared by all tests, so it is reset before the services are taken
        // from it.
        fake_platform_reset();
        gamepads_init(&g, platform_gamepad_services());
    }
    // Some tests close the state themselves, so gamepads_close has to bear a second call on a
    // closed state.
    void TearDown() override { gamepads_close(&g); }
    static FakePlatform* fake() { return fake_platform(); }
    void plug(int pad, PadReading r = {}) {
        fake()->pads[pad].connected = true;
        fake()->pads[pad].reading = r;
    }
    // The decoder may be null for tests that look only at the entry and not at its buttons.
    void add_hid(uintptr_t device, uint16_t vendor, void (*decode)(const uint8_t*, uint32_t, HidReading*)) {
        FakeHidDevice d;
        d.device = device;
        d.vendor_id = vendor;
        d.decode = decode;
        fake()->hid_devices.push_back(d);
    }
    // Reports whose first byte lists the pressed buttons 1 to 8 as bits.
    static void byte_buttons(const uint8_t* report, uint32_t length, HidReading* out) {
        if (length < 1) return;
        for (uint16_t b = 0; b < 8; b++) {
            // The shift binds tighter than the mask, so this tests bit b. HID buttons count from
            // 1, hence b + 1: a first byte of 0x05 gives buttons 1 and 3.
            if (report[0] >> b & 1) out->buttons[out->button_count++] = static_cast<uint16_t>(b + 1);
        }
    }
    // Calls the host directly, without a window event. The byte lives only as long as this call.
    void report(uintptr_t device, uint8_t buttons) { hid_input(&g, device, &buttons, 1); }

    Gamepads g;
};

TEST_F(Pads, NoSourceAtAllGivesMinusOne) {
    fake()->pads_present = false;
    fake()->hid_present = false;
    // SetUp has already initialised with everything present, so the state is set up again after
    // the sources are taken away.
    gamepads_init(&g, platform_gamepad_services());
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    report(7, 1);
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    EXPECT_TRUE(fake()->hid_opens.empty());
}

TEST_F(Pads, SearchRunsAtMostOnceASecondAndTakesTheFirstPadThatAnswers) {
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    // The first poll searches at once, without waiting for the interval, and tries all four slots.
    EXPECT_EQ(fake()->pad_reads, (std::vector<int32_t>{0, 1, 2, 3}));
    fake()->pad_reads.clear();
    plug(2, reading(0x1000));
    plug(3, reading(0x2000));
    // At 999 ms no slot is even read, and that poll does not restart the interval: one more
    // millisecond completes the second counted from the first search.
    fake()->tick_ms += 999;
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    EXPECT_TRUE(fake()->pad_reads.empty());
    fake()->tick_ms += 1;
    EXPECT_EQ(poll_gamepads(&g), bit(kPadA));
    // The search ends at the first answer, so pad 3 is not read and its held button does not
    // appear.
    EXPECT_EQ(fake()->pad_reads, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(g.pad, 2);
    // Found: read every poll, with no search.
    fake()->pad_reads.clear();
    fake()->pads[2].reading = reading(0, 0, 0, 0, 20000);
    EXPECT_EQ(poll_gamepads(&g), bit(kPadStickUp));
    EXPECT_EQ(fake()->pad_reads, (std::vector<int32_t>{2}));
}

TEST_F(Pads, UnpluggedPadIsGoneAtOnceAndAnotherIsFoundWithinASecond) {
    plug(0, reading(0x0010));
    EXPECT_EQ(poll_gamepads(&g), bit(kPadStart));
    fake()->pads[0].connected = false;
    // A failed read drops the pad in the same poll, so its held Start cannot stick.
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    EXPECT_EQ(g.pad, kNoPad);
    plug(1, reading(0x0020));
    // The last search was at the first poll. Losing the pad does not bring the next one forward,
    // so pad 1 stays unseen at 500 ms and is found at 1000 ms.
    fake()->tick_ms += 500;
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    fake()->tick_ms += 500;
    EXPECT_EQ(poll_gamepads(&g), bit(kPadBack));
}

TEST_F(Pads, SearchIntervalHoldsAcrossTheClockWrappingAround) {
    // 256 ticks before the 32-bit clock wraps to 0. The elapsed time must come from an unsigned
    // difference: 0x100 - 0xFFFFFF00 is 0x200, or 512. Comparing the times themselves would put
    // the later one first.
    fake()->tick_ms = 0xFFFFFF00u;
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    plug(0);
    fake()->tick_ms = 0x100;  // 512 ms later
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    fake()->tick_ms = 0x300;  // 1024 ms later
    // 0 means a pad with nothing held, which differs from kNoPad.
    EXPECT_EQ(poll_gamepads(&g), 0);
}

TEST_F(Pads, HidPadsMergeWithTheXboxPad) {
    add_hid(10, 0x0001, byte_buttons);
    add_hid(11, 0x057E, byte_buttons);
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
    // A HID pad that has reported counts as a pad even with nothing held.
    report(10, 0);
    EXPECT_EQ(poll_gamepads(&g), 0);
    report(10, 0x02);  // generic button 2: A
    report(11, 0x02);  // kind 1 button 2: B
    EXPECT_EQ(poll_gamepads(&g), bit(kPadA) | bit(kPadB));
    plug(0, reading(0x8000));
    // The polls above already searched for an Xbox-style pad, so a full second has to pass before
    // pad 0 can join.
    fake()->tick_ms += 1000;
    EXPECT_EQ(poll_gamepads(&g), bit(kPadA) | bit(kPadB) | bit(kPadY));
    // Each report replaces its pad's bits.
    report(10, 0);
    // A goes with the new report of device 10, while device 11 keeps B from its last report: HID
    // bits hold until the same device reports again.
    EXPECT_EQ(poll_gamepads(&g), bit(kPadB) | bit(kPadY));
}

TEST_F(Pads, HidEntriesAreMadeOnceAndLeftOutDevicesStayOut) {
    add_hid(1, 0, byte_buttons);
    add_hid(2, 0, byte_buttons);
    // Each change goes to the device added just before. Device 2 is an XInput pad, 3 fails to open
    // and 4 gives no name, so only device 1 can get an entry.
    fake()->hid_devices.back().name = "\\\\?\\HID#VID_045E&PID_028E&IG_00#3";
    add_hid(3, 0, byte_buttons);
    fake()->hid_devices.back().open_ok = false;
    add_hid(4, 0, byte_buttons);
    fake()->hid_devices.back().name_ok = false;
    report(1, 1);
    report(1, 1);
    report(2, 1);
    report(3, 1);
    report(4, 1);
    report(99, 1);  // unknown to the system
    report(2, 1);   // left out again at each report
    EXPECT_EQ(g.hid_count, 1);
    // The second report of device 1 asks for no name, since its entry is found first. Device 2 has
    // no entry to remember it by and is asked for again.
    EXPECT_EQ(fake()->hid_names, (std::vector<uintptr_t>{1, 2, 3, 4, 99, 2}));
    // Only a device whose name does not mark it as served by XInput is described.
    EXPECT_EQ(fake()->hid_opens, (std::vector<uintptr_t>{1, 3}));
    // The failed open of device 3 must not leave an entry behind.
    EXPECT_EQ(fake()->hid_open_entries, 1);
    EXPECT_EQ(poll_gamepads(&g), bit(kPadX));
}

TEST_F(Pads, AFifthHidPadIsIgnoredUntilOneGoesAway) {
    for (uintptr_t d = 1; d <= 5; d++) add_hid(d, 0, byte_buttons);
    // Device d holds button d, so the bits show which devices have an entry: LB would mean the
    // fifth got in.
    for (uint8_t d = 1; d <= 5; d++) report(d, static_cast<uint8_t>(1u << (d - 1)));
    EXPECT_EQ(g.hid_count, 4);
    EXPECT_EQ(poll_gamepads(&g), bit(kPadX) | bit(kPadA) | bit(kPadB) | bit(kPadY));
    // Removing the first moves the last into its place; the fifth then gets an entry.
    hid_device_removed(&g, 1);
    EXPECT_EQ(g.hid_count, 3);
    EXPECT_EQ(g.hid[0].device, 4u);
    EXPECT_EQ(fake()->hid_closes, 1);
    // X leaves with device 1, while Y stays: the moved entry takes its bits along.
    EXPECT_EQ(poll_gamepads(&g), bit(kPadA) | bit(kPadB) | bit(kPadY));
    // The earlier report of device 5 was dropped and not kept for later, so it needs a new one to
    // get the free place.
    report(5, 0x10);
    EXPECT_EQ(poll_gamepads(&g), bit(kPadA) | bit(kPadB) | bit(kPadY) | bit(kPadLb));
    hid_device_removed(&g, 42);  // never known: nothing happens
    EXPECT_EQ(g.hid_count, 4);
    // Entries move as others go, so each removal has to find its device by handle and not by a
    // remembered index.
    for (uintptr_t d : {2, 3, 4, 5}) hid_device_removed(&g, d);
    EXPECT_EQ(g.hid_count, 0);
    EXPECT_EQ(fake()->hid_open_entries, 0);
    EXPECT_EQ(poll_gamepads(&g), kNoPad);
}

TEST_F(Pads, KindComesFromTheVendorOfHidDevicesOnly) {
    add_hid(1, 0x054C, nullptr);
    add_hid(2, 0x054C, nullptr);
    // Same vendor as device 1, but not marked as HID, so the vendor number must not decide its
    // kind.
    fake()->hid_devices.back().is_hid = false;
    report(1, 0);
    report(2, 0);
    // Fatal on purpose: the next lines read both entries.
    ASSERT_EQ(g.hid_count, 2);
    EXPECT_EQ(g.hid[0].kind, kHidKindTwo);
    EXPECT_EQ(g.hid[1].kind, kHidGeneric);
}

TEST_F(Pads, ClosingReleasesEveryHidEntry) {
    add_hid(1, 0, byte_buttons);
    add_hid(2, 0, byte_buttons);
    report(1, 0);
    report(2, 0);
    // TearDown closes once more, when nothing is left to release.
    gamepads_close(&g);
    EXPECT_EQ(fake()->hid_open_entries, 0);
    EXPECT_EQ(g.hid_count, 0);
}

std::vector<std::vector<int32_t>> rumbles() {
    std::vector<std::vector<int32_t>> out;
    for (const FakeRumble& r : fake_platform()->rumbles) out.push_back({r.pad, r.left, r.right});
    return out;
}

TEST_F(Pads, RumbleIsSentOnEachChangeOnly) {
    rumble_update(&g, true);  // no pad yet: nothing to send to
    EXPECT_TRUE(fake()->rumbles.empty());
    plug(1);
    // The poll is what finds pad 1; until then rumble_update has no pad to address, even if one is
    // plugged in.
    poll_gamepads(&g);
    rumble_update(&g, true);
    rumble_update(&g, true);
    rumble_update(&g, false);
    rumble_update(&g, false);
    rumble_update(&g, true);
    // Five updates give three calls, as the repeated on and the repeated off change nothing.
    EXPECT_EQ(rumbles(),
              (std::vector<std::vector<int32_t>>{{1, 30000, 42000}, {1, 0, 0}, {1, 30000, 42000}}));
    // The motor was last switched on, so closing has to send the fourth call, or the pad would go
    // on shaking.
    gamepads_close(&g);
    EXPECT_EQ(rumbles().back(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(rumbles().size(), 4u);
}

TEST_F(Pads, UnpluggedWhileOnTheNextPadStartsFromOff) {
    plug(0);
    poll_gamepads(&g);
    rumble_update(&g, true);
    fake()->pads[0].connected = false;
    poll_gamepads(&g);
    rumble_update(&g, true);  // no pad: no call
    rumble_update(&g, false);
    // The one call is the first on. Nothing is sent to the lost pad, not even an off.
    EXPECT_EQ(rumbles().size(), 1u);
    plug(0);
    fake()->tick_ms += 1000;
    poll_gamepads(&g);
    // The motor is still on in the game: the pad found again gets it at the next frame.
    rumble_update(&g, true);
    // Two on rows with no off between them: the loss must not leave "on" behind as the last state
    // sent, or the pad found again would seem up to date and stay still.
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int32_t>>{{0, 30000, 42000}, {0, 30000, 42000}}));
}

TEST_F(Pads, WithoutRumbleNothingIsSent) {
    fake()->rumble_present = false;
    // Initialised again so that the state takes up the services without rumble.
    gamepads_init(&g, platform_gamepad_services());
    plug(0);
    // The pad is still found and read; only the motor is missing. Neither the update nor the close
    // may then call the absent service.
    EXPECT_EQ(poll_gamepads(&g), 0);
    rumble_update(&g, true);
    gamepads_close(&g);
    EXPECT_TRUE(fake()->rumbles.empty());
}

}  // namespace
