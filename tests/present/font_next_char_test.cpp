/*
 * Checks that font_next_char decodes UTF-8 text one character at a time, moves the caller's cursor
 * past the bytes it used and stays put at the closing zero. One test takes single sequences, whole
 * and broken, and the other walks a text that mixes all four lengths.
 */
#include <gtest/gtest.h>

#include <string>

#include "present/font5x7.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;  // the text; a zero byte follows it
    uint32_t code_point;
    int advance;
};

class FontNextChar : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FontNextChar, DecodesOneCharacterWithoutReadingPastTheEnd) {
    const Utf8Case& c = GetParam();
    const std::string buffer = c.bytes;
    // The zero after the bytes is what ends a cut sequence: after E2 82 the next byte is 0, which
    // is no continuation, so the result is E2 with an advance of 1.
    const char* start = buffer.c_str();
    const char* cursor = start;
    EXPECT_EQ(font_next_char(&cursor), c.code_point);
    EXPECT_EQ(cursor - start, c.advance);
}

// A broken sequence gives its first byte alone, so that the bytes after it are read again.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontNextChar,
    ::testing::Values(Utf8Case{"ascii", "A", 'A', 1}, Utf8Case{"two_bytes", "\xC3\xA9", 0xE9, 2},
                      Utf8Case{"lone_lead_at_end", "\xC3", 0xC3, 1},
                      Utf8Case{"three_bytes", "\xE2\x82\xAC", 0x20AC, 3},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      Utf8Case{"four_cut_to_three", "\xF0\x9F\x98", 0xF0, 1},
                      Utf8Case{"three_cut_to_two", "\xE2\x82", 0xE2, 1},
                      Utf8Case{"stray_continuation", "\x80x", 0x80, 1},
                      Utf8Case{"ascii_as_continuation",
                               "\xC3"
                               "A",
                               0xC3, 1},
                      Utf8Case{"overlong_lead", "\xC0\x80", 0xC0, 1}, Utf8Case{"terminator", "", 0, 0}),
    [](const ::testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

TEST(FontNextChar, WalksAMixedTextToItsEnd) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const char* cursor = text;
    std::u32string got;
    while (uint32_t c = font_next_char(&cursor)) got.push_back(c);
    // 1 + 2 + 3 + 4 + 1 bytes give five characters. C3 A9, for one, is 3 * 64 + 41 = 0xE9.
    EXPECT_EQ(got, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600, U'z'}));
    EXPECT_EQ(*cursor, 0);
    // Calling again at the end stays at the end.
    EXPECT_EQ(font_next_char(&cursor), 0u);
    EXPECT_EQ(*cursor, 0);
    EXPECT_EQ(font_char_count(text), 5);
}

}  // namespace
