#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/main_loop.h"
#include "host/handheld_ui.h"
#include "host/status.h"
#include "host/text.h"
#include "present/font5x7.h"
#include "tests/host/host_fixture.h"

namespace {

// What the host encodes, the handheld picture's font decodes back.
TEST(EncodeUtf8, RoundTripsThroughTheFontsDecoder) {
    for (uint32_t c : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char buf[5] = {};
        const size_t n = encode_utf8(c, buf);
        ASSERT_GT(n, 0u);
        const char* cursor = buf;
        EXPECT_EQ(font_next_char(&cursor), c);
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
    app->settings.handheld = true;
    app->ui.last_tick = 4.0;
    app->last_tick = 100.0;  // the window's clock plays no part here
    show_status(app.get(), "State loaded");
    EXPECT_STREQ(app->ui.message, "State loaded");
    EXPECT_DOUBLE_EQ(app->ui.message_until, 6.5);
    EXPECT_EQ(app->message[0], 0);
    EXPECT_EQ(window_text(app.get()), nullptr);
    MenuView view;
    menu_view(&app->ui, &view);
    EXPECT_STREQ(view.message, "State loaded");
    app->ui.last_tick = 6.5;
    menu_view(&app->ui, &view);
    EXPECT_EQ(view.message, nullptr);
}

TEST_F(StatusTest, LongTextIsCutToItsFirst159Bytes) {
    init_app();
    const std::string text(200, 'x');
    show_status(app.get(), text.c_str());
    EXPECT_EQ(std::string(app->message), text.substr(0, 159));
    app->settings.handheld = true;
    show_status(app.get(), text.c_str());
    EXPECT_EQ(std::string(app->ui.message), text.substr(0, 159));
}

// A key pressed while paused says what it did; the pause text comes back once that has expired.
TEST_F(StatusTest, MessagePostedWhilePausedShowsThenThePauseTextAgain) {
    init_app();
    app->paused = true;
    EXPECT_STREQ(window_text(app.get()), "PAUSE (P to resume)");
    show_status(app.get(), "State saved (F9 to load it)");
    EXPECT_STREQ(window_text(app.get()), "State saved (F9 to load it)");
    // A message whose expiry has passed is not drawn even before the tick clears it.
    app->last_tick = app->message_until;
    EXPECT_STREQ(window_text(app.get()), "PAUSE (P to resume)");
    app->paused = false;
    EXPECT_EQ(window_text(app.get()), nullptr);
}

// Paused in handheld mode the band says so; a message posted meanwhile shows first, for its time.
TEST_F(StatusTest, HandheldBandShowsThePauseBetweenMessages) {
    init_app();
    app->settings.handheld = true;
    app->ui.last_tick = 4.0;
    EXPECT_EQ(handheld_band_text(app.get()), nullptr);
    app->paused = true;
    EXPECT_STREQ(handheld_band_text(app.get()), "PAUSE (P to resume)");
    show_status(app.get(), "State saved (F9 to load it)");
    EXPECT_STREQ(handheld_band_text(app.get()), "State saved (F9 to load it)");
    app->ui.last_tick = app->ui.message_until;
    EXPECT_STREQ(handheld_band_text(app.get()), "PAUSE (P to resume)");
    app->paused = false;
    EXPECT_EQ(handheld_band_text(app.get()), nullptr);
}

// The band holds two lines of 25 characters: a longer text pages through them, each page for two
// seconds, and lasts until its last page has been shown that long; each turn of a page repaints.
TEST_F(StatusTest, HandheldMessageLongerThanTheBandPagesThroughItsLines) {
    init_app();
    app->settings.handheld = true;
    layout_set_window(&app->ui.layout, 421, 936);
    app->ui.picture_width = 160;
    app->ui.picture_height = 144;
    ui_update_layout(&app->ui);
    ASSERT_EQ(message_band_chars(&app->ui.layout), 25);
    app->ui.last_tick = 10.0;
    const char* text = "Open the ROM of Quillon Pinball Tenvale (drag it onto the window)";
    show_status(app.get(), text);
    EXPECT_EQ(message_pages(&app->ui, text), 2);
    EXPECT_DOUBLE_EQ(app->ui.message_until, 14.0);
    MenuView view;
    menu_view(&app->ui, &view);
    EXPECT_EQ(view.message_line, 0);
    EXPECT_FALSE(app_tick(app.get(), 11.9));
    EXPECT_TRUE(app_tick(app.get(), 12.0));  // the second page
    menu_view(&app->ui, &view);
    EXPECT_STREQ(view.message, text);
    EXPECT_EQ(view.message_line, 2);
    EXPECT_FALSE(app_tick(app.get(), 13.9));
    EXPECT_TRUE(app_tick(app.get(), 14.0));
    EXPECT_EQ(app->ui.message[0], 0);

    // One that fits keeps the usual two and a half seconds on one page.
    show_status(app.get(), "State loaded");
    EXPECT_DOUBLE_EQ(app->ui.message_until, 16.5);
    EXPECT_FALSE(app_tick(app.get(), 16.0));
}

}  // namespace
