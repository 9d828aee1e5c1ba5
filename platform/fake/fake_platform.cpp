// Kept in one file: a test that calls fake_platform() pulls every stand-in into its program.
#include "platform/fake/fake_platform.h"

#include "platform/platform.h"

namespace {

FakePlatform g_fake = {{}, 0, 0x36};

}  // namespace

void fake_platform_reset() { g_fake = FakePlatform{{}, 0, 0x36}; }

FakePlatform* fake_platform() { return &g_fake; }

void platform_message_box(const char* title, const char* text, int32_t icon) {
    g_fake.boxes.push_back({title ? title : "", text ? text : "", icon});
}

uint32_t platform_key_from_scan(uint32_t scan_code) {
    if (scan_code == g_fake.right_shift_scan) return 0xA1;
    if (scan_code == 0x2A) return 0xA0;
    return 0;
}

// A US layout for the keys the tests name: digits and letters type themselves, a few punctuation
// keys their characters, 0xDE a dead key (acute accent, flag stripped), 0xE2 a key above ASCII.
uint32_t platform_key_char(uint32_t virtual_key) {
    g_fake.key_char_calls++;
    if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z')) {
        return virtual_key;
    }
    switch (virtual_key) {
    case 0xBA: return ';';
    case 0xBC: return ',';
    case 0xBE: return '.';
    case 0xC0: return '`';
    case 0xDE: return 0xB4;
    case 0xE2: return 0xE4;
    default: return 0;
    }
}
