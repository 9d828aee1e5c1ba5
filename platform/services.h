// Records of system services that host logic drives: the display's refresh and the wave output.
// Each platform fills them with its own functions; tests fill them with scripted ones.
#pragma once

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

