// Saves that fail are told to the player: once in the status line for a run of failures, on standard
// error when the last one fails at exit, and tried again at every later save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/input.h"
#include "host/rom_files.h"
#include "host/settings.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"

namespace {

class SaveFailure : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
        ASSERT_NO_FATAL_FAILURE(open_rom("us.gbc"));
        app->pending_message[0] = 0;
    }

    uint8_t* ram() {
        uint32_t n = 0;
        return game_battery_ram(app->game, &n);
    }
    std::string ram_text() {
        uint32_t n = 0;
        uint8_t* r = game_battery_ram(app->game, &n);
        return std::string(reinterpret_cast<char*>(r), n);
    }
    // A folder with a file in it where the save goes: no file can be put in its place.
    void block(const char* name) {
        std::filesystem::remove(dir / name);
        std::filesystem::create_directories(dir / name / "inside");
    }
    void unblock(const char* name) { std::filesystem::remove_all(dir / name); }
    std::string take_pending() {
        const std::string text = app->pending_message;
        app->pending_message[0] = 0;
        return text;
    }

    TestGames games;
};

TEST_F(SaveFailure, ForegroundBatterySaveIsPostedOnceAndRetriedUntilItSucceeds) {
    block("us.sav");
    ram()[0] ^= 0xFF;
    save_battery(app.get(), false, false);
    EXPECT_TRUE(app->battery_failing);
    EXPECT_EQ(take_pending(), kBatteryFailedText);
    // The same RAM is tried again, and the run of failures is told once only.
    save_battery(app.get(), false, false);
    EXPECT_EQ(take_pending(), "");

    unblock("us.sav");
    save_battery(app.get(), false, false);
    EXPECT_FALSE(app->battery_failing);
    EXPECT_TRUE(read_file(dir / "us.sav") == ram_text());
    EXPECT_EQ(take_pending(), "");

    // A new run of failures is told again.
    block("us.sav");
    ram()[0] ^= 0xFF;
    save_battery(app.get(), false, false);
    EXPECT_EQ(take_pending(), kBatteryFailedText);
}

TEST_F(SaveFailure, BackgroundBatterySaveIsPostedAndTheNextTickRetries) {
    block("us.sav");
    ram()[0] ^= 0xFF;
    battery_tick(app.get(), 1.0);
    ASSERT_TRUE(saver_idle());
    battery_tick(app.get(), 2.0);  // learns of the failure and hands the RAM over again
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(app->battery_failing);
    EXPECT_EQ(take_pending(), kBatteryFailedText);

    unblock("us.sav");
    battery_tick(app.get(), 3.0);
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(dir / "us.sav") == ram_text());
    battery_tick(app.get(), 4.0);
    EXPECT_FALSE(app->battery_failing);
    EXPECT_EQ(take_pending(), "");
}

TEST_F(SaveFailure, ThePostedFailureReachesTheStatusLine) {
    block("us.sav");
    ram()[0] ^= 0xFF;
    save_battery(app.get(), false, false);
    app_tick(app.get(), 5.0);
    EXPECT_STREQ(window_text(app.get()), kBatteryFailedText);
}

TEST_F(SaveFailure, LastBatterySaveFailingAtExitGoesToStandardError) {
    block("us.sav");
    ram()[0] ^= 0xFF;
    ::testing::internal::CaptureStderr();
    app_release(app.get());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("corvane: the battery save could not be written: " + path("us.sav") + "\n"),
              std::string::npos)
        << err;
}

TEST_F(SaveFailure, ExitWithTheBatterySavedSaysNothing) {
    block("us.sav");
    ram()[0] ^= 0xFF;
    save_battery(app.get(), false, false);
    unblock("us.sav");  // the save at exit succeeds
    ::testing::internal::CaptureStderr();
    app_release(app.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "us.sav"));
}

TEST_F(SaveFailure, SettingsThatCannotBeWrittenArePostedOncePerRun) {
    block("corvane.ini");
    EXPECT_EQ(app_on_key(app.get(), 0x75, true, false), kWindowRepaint);  // F6: a settings change
    app_on_key(app.get(), 0x75, false, false);
    EXPECT_EQ(take_pending(), "corvane.ini could not be written: this change is not saved");
    app_on_key(app.get(), 0x76, true, false);  // F7
    app_on_key(app.get(), 0x76, false, false);
    EXPECT_EQ(take_pending(), "");

    unblock("corvane.ini");
    app_on_key(app.get(), 0x76, true, false);
    app_on_key(app.get(), 0x76, false, false);
    EXPECT_NE(read_file(settings).find("colors=2\r\n"), std::string::npos);
    block("corvane.ini");
    app_on_key(app.get(), 0x76, true, false);
    app_on_key(app.get(), 0x76, false, false);
    EXPECT_EQ(take_pending(), "corvane.ini could not be written: this change is not saved");
}

}  // namespace
