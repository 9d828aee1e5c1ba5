#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "platform/win32/win32_shared.h"

namespace {

TEST(Win32Keys, KeyFromMessageSplitsModifiers) {
    struct Case {
        uint64_t wparam;
        int64_t lparam;
        uint32_t want;
    };
    const Case cases[] = {
        {0x10, 0x2A << 16, 0xA0},            // left Shift's scan code
        {0x10, 0x36 << 16, 0xA1},            // right Shift's
        {0x10, 0x36 << 16 | 1 << 24, 0xA1},  // the extended bit does not decide for Shift
        {0x10, 0, 0xA0},                     // unknown scan code
        {0x11, 0x1D << 16, 0xA2},
        {0x11, 0x1D << 16 | 1 << 24, 0xA3},
        {0x12, 0x38 << 16, 0xA4},
        {0x12, 0x38 << 16 | 1 << 24, 0xA5},
        {0x41, 1 << 24, 0x41},
        // lParam as a negative number (bit 31 set on key-up messages).
        {0x11, static_cast<int64_t>(static_cast<int32_t>(0xC11D0001u)), 0xA3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32_key_from_message(c.wparam, c.lparam), c.want)
            << std::hex << c.wparam << " " << c.lparam;
    }
}

}  // namespace
