// Records of system services that host logic drives: the display's refresh and the wave output.
// Each platform fills them with its own functions; tests fill them with scripted ones.
#pragma once

#include <cstddef>
#include <cstdint>

// What the refresh wait needs from the system. A missing function (null) switches its way off.
struct RefreshServices {
    void* user;
    // The common clock in seconds.
    double (*now)(void* user);
    void (*sleep_ms)(void* user, uint32_t ms);
    // Composition query; false when the query itself fails.
    bool (*composition_enabled)(void* user, bool* enabled);
    // Blocks until the compositor's next frame; false on failure.
    bool (*dwm_flush)(void* user);
    // The monitor the window is on (nearest).
    uintptr_t (*window_monitor)(void* user);
    // Opens the display adapter of a monitor; fills its handle and video present source id.
    bool (*open_adapter)(void* user, uintptr_t monitor, uint32_t* adapter, uint32_t* source_id);
    // Waits for the adapter's vertical blank; false on failure.
    bool (*wait_vblank)(void* user, uint32_t adapter, uint32_t device, uint32_t source_id);
    void (*close_adapter)(void* user, uint32_t adapter);
};

// The wave output device: 48000 Hz stereo 16-bit PCM in 12 blocks of 2048 bytes.
struct AudioDevice {
    void* user;
    // Opens the default device; false when there is none.
    bool (*open)(void* user, uint32_t rate);
    // Attaches block i to its buffer and marks it done, so that it counts as free.
    bool (*prepare)(void* user, int block, uint8_t* data, uint32_t bytes);
    // Whether the device has finished with the block (its done mark).
    bool (*block_done)(void* user, int block);
    // Clears the block's done mark and queues it; on failure the mark is set again.
    bool (*write)(void* user, int block);
    // Reads the played position: 0 when it cannot, 1 when *value is in bytes, 2 when in samples.
    int (*position)(void* user, uint32_t* value);
    void (*pause)(void* user);
    void (*restart)(void* user);
    void (*reset)(void* user);
    void (*unprepare)(void* user, int block);
    void (*close)(void* user);
};

// One reading of an Xbox-style pad: the XInput button word, triggers 0 to 255, the left stick
// -32768 to 32767 with up and right positive.
struct PadReading {
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t thumb_lx;
    int16_t thumb_ly;
};

// One value of a HID report: a generic-desktop usage with its logical range and bit size.
struct HidValue {
    uint16_t usage;
    bool read_ok;
    int32_t value;
    int32_t logical_min;
    int32_t logical_max;
    uint16_t bit_size;
};

constexpr int kHidUsagesMax = 64;
constexpr int kHidValuesMax = 24;

// A HID report as the platform decoded it: the pressed buttons (usage page 9) and the values of the
// device's generic-desktop value fields.
struct HidReading {
    uint16_t buttons[kHidUsagesMax];
    int32_t button_count;
    HidValue values[kHidValuesMax];
    int32_t value_count;
};

// What a HID pad tells about itself when it first reports.
struct HidDeviceInfo {
    bool is_hid;
    uint16_t vendor_id;
    void* data;  // the parsed description the reads need; closed with hid_close
};

// The gamepads of the system. A missing function (null) switches its source off.
struct GamepadServices {
    void* user;
    // Milliseconds of a free-running clock, compared without sign.
    uint32_t (*tick_ms)(void* user);
    // Xbox-style pads 0 to 3: false when none answers at that index.
    bool (*pad_read)(void* user, int32_t pad, PadReading* out);
    // Motor speeds 0 to 65535; null when the pads cannot rumble.
    void (*pad_rumble)(void* user, int32_t pad, uint16_t left, uint16_t right);
    // HID pads: the device's name (UTF-8, cut to size), false when it cannot be read; read first, as
    // it alone tells whether the device is worth describing.
    bool (*hid_name)(void* user, uintptr_t device, char* out, size_t size);
    // False for a device that cannot be described.
    bool (*hid_open)(void* user, uintptr_t device, HidDeviceInfo* info);
    // Decodes one report; what cannot be read stays out of the reading.
    void (*hid_read)(void* user, void* data, const uint8_t* report, uint32_t length, HidReading* out);
    void (*hid_close)(void* user, void* data);
};
