/*
 * Checks how wrap_message_text breaks a message into lines and how it behaves when the output
 * buffer is too small. A table covers the breaking with ample room, and a separate test covers the
 * cut with a width too large to matter.
 */
#include "platform/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The width is in characters, not bytes. The name becomes part of the test's name, so it may hold
// only letters and digits.
struct WrapCase {
    const char* name;
    const char* text;
    size_t width;
    const char* expected;
};

class WrapMessageText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapMessageText, BreaksAtTheLastSpaceThatKeepsTheLineShort) {
    const WrapCase& c = GetParam();
    // Larger than any result in the table, so no case is cut by the buffer.
    char out[256];
    wrap_message_text(c.text, out, sizeof out, c.width);
    EXPECT_STREQ(out, c.expected);
}

// A break takes the place of a space. With a width of 5, "aa bb" just fits and "cc" would make it
// 8, so the space before "cc" becomes the break.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapMessageText,
    ::testing::Values(WrapCase{"ShortStays", "one two", 10, "one two"},
                      WrapCase{"ExactWidthStays", "aaaa bbbb", 9, "aaaa bbbb"},
                      WrapCase{"OneBreak", "aaaa bbbb cc", 9, "aaaa bbbb\ncc"},
                      WrapCase{"SeveralBreaks", "aa bb cc dd ee", 5, "aa bb\ncc dd\nee"},
                      WrapCase{"LongWordStaysWhole", "abcdefghijk xy", 5, "abcdefghijk\nxy"},
                      WrapCase{"ExistingBreaksRestartTheCount", "aaaa\nbbbb cccc", 9, "aaaa\nbbbb cccc"},
                      // Four two-byte characters count as four, not eight.
                      WrapCase{"CountsCharactersNotBytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ab", 7,
                               "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ab"},
                      WrapCase{"Empty", "", 5, ""}),
    [](const ::testing::TestParamInfo<WrapCase>& param_info) { return std::string(param_info.param.name); });

// The buffer size includes the closing zero, and a null text gives an empty string.
TEST(WrapMessageTextCut, ASmallBufferCutsOnACharacterBoundary) {
    char out[4];
    wrap_message_text("a\xc3\xa9\xc3\xa9", out, sizeof out, 80);  // room for 3 bytes: "a" + one é
    EXPECT_STREQ(out, "a\xc3\xa9");
    char tiny[3];
    wrap_message_text("a\xc3\xa9", tiny, sizeof tiny, 80);  // "a" and half an é: the half goes
    EXPECT_STREQ(tiny, "a");
    wrap_message_text(nullptr, tiny, sizeof tiny, 80);
    EXPECT_STREQ(tiny, "");
}

}  // namespace
