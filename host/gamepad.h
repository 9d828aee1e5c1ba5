// Gamepads: the Xbox-style pad (searched for, read and dropped on failure), up to four raw-input HID
// pads decoded into PadBits, and the rumble sent on each change of the game's motor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

// PadBits bit numbers; the value stored in a pad binding is the bit number + 1.
enum PadBit : int32_t {
    kPadDpadUp = 0,
    kPadDpadDown = 1,
    kPadDpadLeft = 2,
    kPadDpadRight = 3,
    kPadStart = 4,
    kPadBack = 5,
    kPadLeftStickClick = 6,
    kPadRightStickClick = 7,
    kPadLb = 8,
    kPadRb = 9,
    kPadGuide = 10,
    kPadExtra = 11,
    kPadA = 12,
    kPadB = 13,
    kPadX = 14,
    kPadY = 15,
    kPadLt = 16,
    kPadRt = 17,
    kPadStickLeft = 18,
    kPadStickRight = 19,
    kPadStickUp = 20,
    kPadStickDown = 21,
};

constexpr int32_t kNoPad = -1;
constexpr uint8_t kTriggerThreshold = 40;   // of 255
constexpr int32_t kStickThreshold = 16000;  // of 32767
constexpr uint32_t kPadSearchIntervalMs = 1000;
constexpr uint16_t kRumbleLeftSpeed = 30000;
constexpr uint16_t kRumbleRightSpeed = 42000;
constexpr int kHidPadsMax = 4;

// HID pad kinds by USB vendor id; kind 1 pads number their face buttons their own way, kind 2 pads
// report their triggers also as the Rx and Ry axes.
enum HidPadKind : int32_t {
    kHidGeneric = 0,
    kHidKindOne = 1,  // vendor 0x057E
    kHidKindTwo = 2,  // vendor 0x054C
};

struct HidPad {
    uintptr_t device;
    void* data;  // the platform's parsed description of the device, closed when the entry goes
    int32_t kind;
    int32_t bits;  // PadBits of the last report, never kNoPad
};

struct Gamepads {
    const GamepadServices* services;
    int32_t pad;  // the Xbox-style pad in use, or -1
    bool searched;
    uint32_t last_search_ms;
    bool rumble_sent_on;      // the last motor state sent to the pad
    HidPad hid[kHidPadsMax];  // in order of first input
    int32_t hid_count;
};

// PadBits of one reading of an Xbox-style pad.
int32_t pad_bits_from_reading(const PadReading* reading);
// PadBits of one HID report as the platform decoded it.
int32_t hid_bits_from_reading(int32_t kind, const HidReading* reading);
int32_t hid_kind_from_vendor(uint16_t vendor_id);
// Devices whose name carries "IG_" are already served as Xbox-style pads.
bool hid_name_is_xinput_pad(const char* name);

void gamepads_init(Gamepads* g, const GamepadServices* services);
// Closes every HID entry and switches the motor off.
void gamepads_close(Gamepads* g);
// The merged state of every pad: PadBits, or -1 when there is no pad at all.
int32_t poll_gamepads(Gamepads* g);
// One raw-input report of a HID pad; the first report of a device makes its entry.
void hid_input(Gamepads* g, uintptr_t device, const uint8_t* report, uint32_t length);
void hid_device_removed(Gamepads* g, uintptr_t device);
// The motor state after a frame (or off while the game does not run): sent only when it changes.
void rumble_update(Gamepads* g, bool on);
