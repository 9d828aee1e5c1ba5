#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/win32_shared.h"

namespace {

struct WideCase {
    const char* name;
    const char* text;
    size_t out_chars;
    bool whole;             // fits, the result is true
    const wchar_t* expect;  // what is in the buffer afterwards
};

// A cut keeps the longest run of whole characters that fits, never half of one.
const WideCase kWideCases[] = {
    {"ascii fits", "Corvane", 8, true, L"Corvane"},
    {"ascii cut to the buffer", "Corvane", 5, false, L"Corv"},
    {"two-byte characters fit", "\xC3\xBC\xC3\xA9", 3, true, L"\u00FC\u00E9"},
    {"two-byte cut whole", "a\xC3\xBC\xC3\xA9", 3, false, L"a\u00FC"},
    {"three-byte text keeps what fits", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87", 4, false,
     L"\u65E5\u672C\u8A9E"},
    {"pair of units not split", "ab\xF0\x9F\x8E\xB1", 4, false, L"ab"},
    {"pair of units fits", "ab\xF0\x9F\x8E\xB1", 5, true, L"ab\U0001F3B1"},
    {"room for the terminator only", "abc", 1, false, L""},
    {"empty text", "", 1, true, L""},
};

class Utf8ToWide : public ::testing::TestWithParam<WideCase> {};

TEST_P(Utf8ToWide, CutsAtACharacterBoundary) {
    const WideCase& c = GetParam();
    wchar_t out[64];
    std::wmemset(out, L'#', 64);
    EXPECT_EQ(utf8_to_wide(c.text, out, c.out_chars), c.whole) << c.name;
    EXPECT_STREQ(out, c.expect) << c.name;
    // Nothing is written past the buffer given.
    EXPECT_EQ(out[c.out_chars], L'#') << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToWide, ::testing::ValuesIn(kWideCases));

struct Utf8Case {
    const char* name;
    const wchar_t* text;
    size_t size;
    bool whole;
    const char* expect;
};

const Utf8Case kUtf8Cases[] = {
    {"ascii fits", L"Corvane", 8, true, "Corvane"},
    {"ascii cut to the buffer", L"Corvane - Tenvale", 10, false, "Corvane -"},
    {"two-byte character not split", L"ab\u00FC", 4, false, "ab"},
    {"two-byte character fits", L"ab\u00FC", 5, true, "ab\xC3\xBC"},
    {"three-byte characters keep what fits", L"\u65E5\u672C\u8A9E", 8, false, "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"pair of units kept whole", L"a\U0001F3B1b", 5, false, "a"},
    {"pair of units fits", L"a\U0001F3B1b", 7, true,
     "a\xF0\x9F\x8E\xB1"
     "b"},
    {"room for the terminator only", L"abc", 1, false, ""},
};

class WideToUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(WideToUtf8, CutsAtACharacterBoundary) {
    const Utf8Case& c = GetParam();
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wide_to_utf8(c.text, out, c.size), c.whole) << c.name;
    EXPECT_STREQ(out, c.expect) << c.name;
    EXPECT_EQ(out[c.size], '#') << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, WideToUtf8, ::testing::ValuesIn(kUtf8Cases));

TEST(TextConversion, NullTextAndEmptyBuffers) {
    wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_FALSE(utf8_to_wide(nullptr, wide, 4));
    EXPECT_EQ(wide[0], 0);
    wide[0] = L'x';
    EXPECT_FALSE(utf8_to_wide("abc", wide, 0));
    EXPECT_EQ(wide[0], L'x');

    char utf8[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(wide_to_utf8(nullptr, utf8, 4));
    EXPECT_EQ(utf8[0], 0);
    utf8[0] = 'x';
    EXPECT_FALSE(wide_to_utf8(L"abc", utf8, 0));
    EXPECT_EQ(utf8[0], 'x');
}

// A long path in a path buffer: cut to the buffer, and still whole characters.
TEST(TextConversion, LongNonAsciiTextKeepsAFullBuffer) {
    std::string text;
    for (int i = 0; i < 400; i++) text += "\xC3\xA9";  // 400 characters, 800 bytes
    wchar_t wide[MAX_PATH];
    EXPECT_FALSE(utf8_to_wide(text.c_str(), wide, MAX_PATH));
    EXPECT_EQ(std::wcslen(wide), static_cast<size_t>(MAX_PATH - 1));
    for (size_t i = 0; i < MAX_PATH - 1; i++) ASSERT_EQ(wide[i], L'\u00E9') << i;

    char back[100];
    EXPECT_FALSE(wide_to_utf8(wide, back, sizeof back));
    // 99 bytes of room hold 49 two-byte characters.
    EXPECT_EQ(std::strlen(back), 98u);
    EXPECT_EQ(std::string(back), text.substr(0, 98));
}

}  // namespace

// The warning for a ROM that cannot be read names its path on a line of its own; the box's text
// reaches MessageBoxW in lines of at most the shared width, and a path longer than that stays whole.
TEST(MessageBoxText, WrapsLongLinesAndKeepsAPathWhole) {
    std::string path = "C:\\";
    for (int i = 0; i < 12; i++) path += "a_folder_name\\";
    path += "rom.gbc";
    std::string words;
    for (int i = 0; i < 30; i++) words += "word ";
    const std::string text = words + "\n" + path;
    wchar_t out[4096];
    message_box_text(text.c_str(), out, 4096);
    const std::wstring shown(out);
    ASSERT_EQ(shown.size(), text.size());
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t i = 0; i <= shown.size(); i++) {
        if (i == shown.size() || shown[i] == L'\n') {
            lines.push_back(shown.substr(start, i - start));
            start = i + 1;
        }
        // Only spaces become line breaks.
        if (i < shown.size() && shown[i] != static_cast<wchar_t>(text[i])) {
            EXPECT_EQ(text[i], ' ') << i;
            EXPECT_EQ(shown[i], L'\n') << i;
        }
    }
    ASSERT_GE(lines.size(), 4u);
    for (size_t i = 0; i + 1 < lines.size(); i++) EXPECT_LE(lines[i].size(), 72u) << i;
    EXPECT_EQ(lines.back(), std::wstring(path.begin(), path.end()));
}
