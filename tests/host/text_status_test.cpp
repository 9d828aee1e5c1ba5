#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/status.h"
#include "host/text.h"
#include "tests/host/host_fixture.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;  // the text; a zero byte follows it
    uint32_t code_point;
    int advance;
};

class NextUtf8Char : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(NextUtf8Char, DecodesOneCharacterWithoutReadingPastTheEnd) {
    const Utf8Case& c = GetParam();
    // The text sits at the end of its buffer so that a read past the zero would leave it.
    std::string buffer = c.bytes;
    const char* start = buffer.c_str();
    const char* cursor = start;
    EXPECT_EQ(next_utf8_char(&cursor), c.code_point);
    EXPECT_EQ(cursor - start, c.advance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextUtf8Char,
    ::testing::Values(Utf8Case{"ascii", "A", 'A', 1}, Utf8Case{"two_bytes", "\xC3\xA9", 0xE9, 2},
                      Utf8Case{"lone_lead_at_end", "\xC3", 0xC3, 1},
                      Utf8Case{"three_bytes", "\xE2\x82\xAC", 0x20AC, 3},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      // A cut four-byte sequence falls back to the three- and two-byte forms.
                      Utf8Case{"four_cut_to_three", "\xF0\x9F\x98", (0xF0 & 0x0F) << 12 | 0x1F << 6 | 0x18,
                               3},
                      Utf8Case{"four_cut_to_two", "\xF0\x9F", (0xF0 & 0x1F) << 6 | 0x1F, 2},
                      Utf8Case{"three_cut_to_two", "\xE2\x82", (0xE2 & 0x1F) << 6 | 0x02, 2},
                      Utf8Case{"stray_continuation", "\x80x", 0x80, 1},
                      // Continuation bytes are only required to be non-zero.
                      Utf8Case{"ascii_as_continuation",
                               "\xC3"
                               "A",
                               (0xC3 & 0x1F) << 6 | ('A' & 0x3F), 2},
                      Utf8Case{"terminator", "", 0, 0}),
    [](const ::testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

TEST(NextUtf8Char, WalksAMixedTextToItsEnd) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const char* cursor = text;
    std::u32string got;
    while (uint32_t c = next_utf8_char(&cursor)) got.push_back(c);
    EXPECT_EQ(got, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600, U'z'}));
    EXPECT_EQ(*cursor, 0);
    // Calling again at the end stays at the end.
    EXPECT_EQ(next_utf8_char(&cursor), 0u);
    EXPECT_EQ(*cursor, 0);
}

TEST(EncodeUtf8, RoundTripsThroughTheDecoder) {
    for (uint32_t c : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char buf[5] = {};
        const size_t n = encode_utf8(c, buf);
        ASSERT_GT(n, 0u);
        const char* cursor = buf;
        EXPECT_EQ(next_utf8_char(&cursor), c);
        EXPECT_EQ(static_cast<size_t>(cursor - buf), n);
    }
    char buf[5] = {};
    EXPECT_EQ(encode_utf8(0x110000, buf), 0u);
}

class StatusTest : public HostTest {};

TEST_F(StatusTest, WindowMessageLivesTwoSecondsFromTheLastTick) {
    init_app();
    app->last_tick = 10.0;
    show_status(app.get(), "Table: whole (F8)");
    EXPECT_STREQ(window_text(app.get()), "Table: whole (F8)");
    EXPECT_DOUBLE_EQ(app->message_until, 12.0);

    // A new message replaces the first and restarts the period.
    app->last_tick = 11.5;
    show_status(app.get(), "Colours: original (F7)");
    EXPECT_STREQ(app->message, "Colours: original (F7)");
    EXPECT_DOUBLE_EQ(app->message_until, 13.5);

    EXPECT_FALSE(expire_status(app.get(), 13.49));
    EXPECT_TRUE(expire_status(app.get(), 13.5));
    EXPECT_EQ(app->message[0], 0);
    EXPECT_EQ(window_text(app.get()), nullptr);
    EXPECT_FALSE(expire_status(app.get(), 20.0));  // nothing left to clear, no repaint
}

TEST_F(StatusTest, HandheldMessageGoesToTheHandheldInterfaceForTwoAndAHalfSeconds) {
    init_app();
    app->handheld = true;
    app->ui.last_tick = 4.0;
    app->last_tick = 100.0;  // the window's clock plays no part here
    show_status(app.get(), "State loaded");
    EXPECT_STREQ(app->ui.message, "State loaded");
    EXPECT_DOUBLE_EQ(app->ui.message_until, 6.5);
    EXPECT_EQ(app->message[0], 0);
    EXPECT_EQ(window_text(app.get()), nullptr);
    EXPECT_STREQ(handheld_message(app.get()), "State loaded");
    app->ui.last_tick = 6.5;
    EXPECT_EQ(handheld_message(app.get()), nullptr);
}

TEST_F(StatusTest, LongTextIsCutToItsFirst159Bytes) {
    init_app();
    const std::string text(200, 'x');
    show_status(app.get(), text.c_str());
    EXPECT_EQ(std::string(app->message), text.substr(0, 159));
    app->handheld = true;
    show_status(app.get(), text.c_str());
    EXPECT_EQ(std::string(app->ui.message), text.substr(0, 159));
}

TEST_F(StatusTest, PauseTextHidesAMessagePostedMeanwhile) {
    init_app();
    app->paused = true;
    show_status(app.get(), "State saved (F9 to load it)");
    EXPECT_STREQ(window_text(app.get()), "PAUSE (P to resume)");
    app->paused = false;
    EXPECT_STREQ(window_text(app.get()), "State saved (F9 to load it)");
    // A message whose expiry has passed is not drawn even before the tick clears it.
    app->last_tick = app->message_until;
    EXPECT_EQ(window_text(app.get()), nullptr);
}

}  // namespace
