// Stand-ins for the window-level services: every call is recorded and answered from a small table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeMessageBox {
    std::string title;
    std::string text;
    int32_t icon;
};

struct FakePlatform {
    std::vector<FakeMessageBox> boxes;
    uint32_t key_char_calls;
    // Scan code of the right Shift key on the stand-in keyboard.
    uint32_t right_shift_scan;
};

// Clears the record; call at the start of a test.
void fake_platform_reset();
FakePlatform* fake_platform();
