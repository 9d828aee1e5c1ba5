/*
 * Checks ROM opening, battery saves and quick states against real files in the fixture's folder,
 * with TestGames supplying the games. Opening a ROM derives the .sav and .state names beside it,
 * loads the battery RAM from the first and keeps a mirror in battery_copy. Later saves compare the
 * RAM with that mirror and either write at once or hand the bytes to a saver thread, so a test
 * waits for saver_idle() before it looks for the result of a background write. Failures are
 * provoked by what stands at a target or temporary name, such as a folder, a FIFO or a read-only
 * file, and the checks then cover the running game, the mirror and the files on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/save_state.h"
#include "host/input.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"
#include "tests/support/game_rig.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fifo.h"
#endif
#include "tests/support/rom_builder.h"

namespace {

// An empty expected string means that no name is produced. The name field becomes part of the
// test's name, where GoogleTest accepts only unique names of letters, digits and underscores.
struct FileNameCase {
    const char* name;
    std::string rom;
    std::string sav;
    std::string state;
};

class FileNames : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileNames, ReplaceTheExtensionOnly) {
    const FileNameCase& c = GetParam();
    // Both buffers start uninitialised, so the cases that expect an empty name also prove that a
    // terminator is written when nothing fits.
    char sav[kPathBytes];
    char state[kPathBytes];
    derive_file_names(c.rom.c_str(), sav, state);
    EXPECT_EQ(std::string(sav), c.sav);
    EXPECT_EQ(std::string(state), c.state);
}

// The lengths lie on both sides of the limit: 1019 + 4 for ".sav" + 1 for the terminator is 1024
// and fits, while ".state" would need 1026. With 1020 even ".sav" needs 1025, so both names stay
// empty.
const std::string k1019(1019, 'r');
const std::string k1020(1020, 'r');

// Only a point after the last separator starts an extension, and both slashes count as separators
// on every platform. So "C:\v1.6\pinball" gets its suffix appended, "pin.v2.gbc" loses just
// ".gbc", and a name that is nothing but an extension is replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNames,
    ::testing::Values(FileNameCase{"windows", "C:\\Games\\pinball.gbc", "C:\\Games\\pinball.sav",
                                   "C:\\Games\\pinball.state"},
                      FileNameCase{"posix", "/home/u/pinball.gb", "/home/u/pinball.sav",
                                   "/home/u/pinball.state"},
                      FileNameCase{"no_folder", "pinball.cgb", "pinball.sav", "pinball.state"},
                      FileNameCase{"no_extension", "pinball", "pinball.sav", "pinball.state"},
                      FileNameCase{"point_in_folder_backslash", "C:\\v1.6\\pinball", "C:\\v1.6\\pinball.sav",
                                   "C:\\v1.6\\pinball.state"},
                      FileNameCase{"point_in_folder_slash", "/roms.d/pinball", "/roms.d/pinball.sav",
                                   "/roms.d/pinball.state"},
                      FileNameCase{"mixed_separators", "C:\\a.b/c", "C:\\a.b/c.sav", "C:\\a.b/c.state"},
                      FileNameCase{"two_points", "/r/pin.v2.gbc", "/r/pin.v2.sav", "/r/pin.v2.state"},
                      FileNameCase{"only_extension", "/r/.gbc", "/r/.sav", "/r/.state"},
                      // Suffixes that would not fit are not added; the name never becomes the ROM's own.
                      FileNameCase{"state_does_not_fit", k1019, k1019 + ".sav", ""},
                      FileNameCase{"neither_fits", k1020, "", ""}),
    [](const ::testing::TestParamInfo<FileNameCase>& i) { return std::string(i.param.name); });

class RomFilesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // A fatal assertion inside a helper only returns from that helper; the wrapper makes SetUp
        // stop as well, so no test body runs with a half-made App.
        ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
    }

    // The text is zeroed first and copied out on success too, so a caller gets an empty string
    // when nothing was reported.
    bool open(const std::string& p, std::string* error = nullptr) {
        char text[1024] = {};
        const bool ok = app_open_rom(app.get(), p.c_str(), text, sizeof text);
        if (error) *error = text;
        return ok;
    }

    // Gives the live RAM of the current game: a write through the pointer is what the next battery
    // check notices. Fetch it again after a call that may replace the game.
    uint8_t* ram(uint32_t* size = nullptr) {
        uint32_t n = 0;
        uint8_t* r = game_battery_ram(app->game, &n);
        if (size) *size = n;
        return r;
    }

    // Built from pointer and length, so zero bytes inside the RAM are kept. The result is a copy
    // that stays valid when the game is replaced.
    std::string ram_text() {
        uint32_t n = 0;
        uint8_t* r = ram(&n);
        return std::string(reinterpret_cast<char*>(r), n);
    }

    // Handed over by address, so it has to live as long as an App can still open games through it.
    TestGames games;
};

TEST_F(RomFilesTest, OpeningSetsPathsRemembersTheRomAndSavesSettings) {
    const std::string rom = path("us.gbc");
    ASSERT_TRUE(open(rom));
    ASSERT_NE(app->game, nullptr);
    EXPECT_EQ(app->rom_size, games.us_rom.size());
    // The image buffer is one byte longer than rom_size, and that extra byte is zero.
    EXPECT_EQ(app->rom_image[app->rom_size], 0);
    EXPECT_STREQ(app->rom_path, rom.c_str());
    EXPECT_EQ(std::string(app->sav_path), path("us.sav"));
    EXPECT_EQ(std::string(app->state_path), path("us.state"));
    EXPECT_STREQ(app->settings.remembered_rom, rom.c_str());
    EXPECT_EQ(app->settings.remembered_rom_tenvale[0], 0);
    EXPECT_FALSE(app->ui.no_game_yet);
    EXPECT_FALSE(app->ui.is_tenvale);
    EXPECT_FALSE(app->ui.other_game_known);
    // The opening itself saves the settings, with no separate call, and the line ends in CR LF on
    // every platform.
    EXPECT_NE(read_file(settings).find("rom=" + rom + "\r\n"), std::string::npos);

    // Each of the two games has its own remembered path. Opening the second fills its own field
    // and leaves the first, and only then is the other game known.
    ASSERT_TRUE(open(path("tenvale.gbc")));
    EXPECT_TRUE(app->ui.is_tenvale);
    EXPECT_TRUE(app->ui.other_game_known);
    EXPECT_STREQ(app->settings.remembered_rom, rom.c_str());
    EXPECT_EQ(std::string(app->settings.remembered_rom_tenvale), path("tenvale.gbc"));
}

TEST_F(RomFilesTest, TableWidthFollowsNarrowOrHandheld) {
    // Set before the opening, so the first check covers the width chosen when a game starts; the
    // key presses then cover changes while it runs. The table is narrow if either setting is on,
    // so F3 widens it and F8 narrows it again with handheld still off.
    app->settings.handheld = true;
    ASSERT_TRUE(open(path("us.gbc")));
    EXPECT_TRUE(app->game->narrow_table);
    app_on_key(app.get(), 0x72, true, false);  // F3: handheld off, narrow still off
    EXPECT_FALSE(app->game->narrow_table);
    app_on_key(app.get(), 0x77, true, false);  // F8: narrow on
    EXPECT_TRUE(app->game->narrow_table);
}

// An App made without app_connect_rooms stops at its first game and names the missing call, rather
// than playing on and losing its recordings unseen. (Without a game it is released quietly, as the
// settings tests' Apps are.)
using RomFilesDeathTest = RomFilesTest;
TEST_F(RomFilesDeathTest, AGameWithoutTheRoomsStopsAndSaysWhy) {
#if !GTEST_HAS_DEATH_TEST || defined(_WIN32)
    GTEST_SKIP() << "death tests are run on the native build only";
#else
    // This style runs the test program afresh for the child process. A plain fork would copy only
    // the calling thread, and locks held by another one could stay locked for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the saver thread runs
    const auto open_bare = [this] {
        // Built by hand instead of through the fixture: it gets an opener and its own settings
        // file, but app_connect_rooms is left out on purpose.
        auto bare = std::make_unique<App>();
        app_init(bare.get(), path("bare.ini").c_str());
        bare->open_game = open_test_game;
        bare->open_game_user = &games;
        char text[256];
        app_open_rom(bare.get(), path("us.gbc").c_str(), text, sizeof text);
        // Reached only if the opening did not stop the process. EXPECT_DEATH does not accept exit
        // code 0, so the test then fails instead of passing by accident.
        std::exit(0);
    };
    EXPECT_DEATH(open_bare(), "state_replaced was used before app_connect_rooms");
    // The fixture's own App, connected, opens the same game.
    EXPECT_TRUE(open(path("us.gbc")));
#endif
}

struct OpenFailureCase {
    const char* name;
    const char* file;                  // in the test's folder
    // A plain function pointer, so the lambdas in the table can capture nothing and receive the
    // full path as their argument.
    void (*make)(const std::string&);  // null: no file
    bool unexpected;                   // the unexpected-ROM text, else the unreadable-file text
    const char* why;                   // what the unreadable-file text says of it
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one that RomFilesTest already has.
class RomOpenFailure : public RomFilesTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(RomOpenFailure, ReportsAndKeepsTheRunningGame) {
    const OpenFailureCase& c = GetParam();
    ASSERT_TRUE(open(path("us.gbc")));
    // Addresses are kept, not contents: a game closed and opened again from the same ROM would
    // have the same contents.
    GameContext* running = app->game;
    const uint8_t* image = app->rom_image;
    const std::string before = read_file(settings);
    const std::string bad = path(c.file);
    if (c.make) c.make(bad);

    std::string error;
    EXPECT_FALSE(open(bad, &error));
    EXPECT_EQ(error, c.unexpected ? std::string(kUnexpectedRomText)
                                  : "This file cannot be read (" + std::string(c.why) + "):\n" + bad);
    EXPECT_EQ(app->game, running);
    EXPECT_EQ(app->rom_image, image);
    EXPECT_EQ(std::string(app->rom_path), path("us.gbc"));
    EXPECT_EQ(std::string(app->sav_path), path("us.sav"));
    EXPECT_EQ(read_file(settings), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RomOpenFailure,
    ::testing::Values(OpenFailureCase{"missing", "missing.gbc", nullptr, false, "no such file"},
                      OpenFailureCase{"empty", "empty.gbc",
                                      [](const std::string& p) { write_file(p, std::string()); }, false,
                                      "the file is empty"},
                      OpenFailureCase{"too_large", "large.gbc",
                                      [](const std::string& p) {
                                          // resize_file needs an existing file, hence the single
                                          // byte first. The size is then 8 * 1048576 + 1, one byte
                                          // over the limit.
                                          write_file(p, std::string("x"));
                                          std::filesystem::resize_file(p, 8388609);
                                      },
                                      false, "larger than 8 MiB"},
                      OpenFailureCase{"folder", "folder.gbc",
                                      [](const std::string& p) { std::filesystem::create_directory(p); },
                                      false, "it is a folder"},
                      OpenFailureCase{"unknown_rom", "other.gbc",
                                      [](const std::string& p) { write_file(p, make_rom(4)); }, true, ""}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& i) { return std::string(i.param.name); });

// Exactly 8 * 1048576 bytes is still allowed. The error text tells the two refusals apart: a file
// over the limit gets the unreadable-file text instead.
TEST_F(RomFilesTest, LargestRomSizeIsRead) {
    const std::string p = path("big.gbc");
    write_file(p, std::string("x"));
    std::filesystem::resize_file(p, 8388608);
    std::string error;
    EXPECT_FALSE(open(p, &error));
    EXPECT_EQ(error, kUnexpectedRomText);  // read whole, then refused by identification
}

TEST_F(RomFilesTest, BatterySaveIsLoadedAndMirrored) {
    std::string sav(32768, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so bytes loaded
    // at an offset shifted by less than 256 would not match.
    for (size_t i = 0; i < sav.size(); i++) sav[i] = static_cast<char>(i * 7);
    write_file(dir / "us.sav", sav);
    ASSERT_TRUE(open(path("us.gbc")));
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of 32 KiB each.
    EXPECT_TRUE(ram_text() == sav);
    EXPECT_EQ(app->battery_copy_len, 32768u);
    EXPECT_EQ(std::memcmp(app->battery_copy, sav.data(), sav.size()), 0);
}

TEST_F(RomFilesTest, ShortBatterySaveFillsTheStartOfTheRam) {
    ASSERT_TRUE(open(path("us.gbc")));
    const std::string fresh = ram_text();
    // The first game's RAM is unchanged, so replacing that game does not write its own save over
    // these three bytes before they are read.
    write_file(dir / "us.sav", std::string("abc"));
    ASSERT_TRUE(open(path("us.gbc")));
    EXPECT_TRUE(ram_text() == "abc" + fresh.substr(3));
}

TEST_F(RomFilesTest, UnusableBatterySavesAreNotLoaded) {
    ASSERT_TRUE(open(path("us.gbc")));
    const std::string fresh = ram_text();
    // The two sizes just outside the usable range of 1 to 32768 bytes. The file must also stay as
    // it is, since refusing to load it is no reason to replace it.
    for (const std::string& bytes : {std::string(), std::string(32769, 'z')}) {
        write_file(dir / "us.sav", bytes);
        ASSERT_TRUE(open(path("us.gbc")));
        EXPECT_TRUE(ram_text() == fresh) << bytes.size();
        EXPECT_TRUE(read_file(dir / "us.sav") == bytes) << bytes.size();
    }
}

TEST_F(RomFilesTest, UnchangedRamIsNeverWritten) {
    ASSERT_TRUE(open(path("us.gbc")));
    // The ticks are more than a second apart, so both really compare. The direct save and the
    // release at the end are the other occasions for a write, and none of them may create a file
    // while the RAM equals its mirror.
    battery_tick(app.get(), 1.0);
    battery_tick(app.get(), 2.5);
    save_battery(app.get(), false, false);
    ASSERT_TRUE(saver_idle());
    app_release(app.get());
    EXPECT_FALSE(std::filesystem::exists(dir / "us.sav"));
}

TEST_F(RomFilesTest, ChangedRamIsWrittenByTheOnceASecondCheck) {
    ASSERT_TRUE(open(path("us.gbc")));
    // The caller passes the time, so no sleeping is needed. A check at 10.0 makes the next one due
    // at 11.0: the tick at 10.9 is skipped, and the one at exactly 11.0 already counts.
    battery_tick(app.get(), 10.0);
    EXPECT_DOUBLE_EQ(app->next_battery_check, 11.0);
    ram()[5] = 0x55;
    battery_tick(app.get(), 10.9);  // not yet a second
    ASSERT_TRUE(saver_idle());
    EXPECT_FALSE(std::filesystem::exists(dir / "us.sav"));
    battery_tick(app.get(), 11.0);
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(dir / "us.sav") == ram_text());
    EXPECT_EQ(app->battery_copy[5], 0x55);
    // The bytes go to a temporary file that is then moved over the save, so after a good write
    // nothing of it is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "us.sav.tmp"));
}

TEST_F(RomFilesTest, FailedBackgroundWriteIsRetried) {
    ASSERT_TRUE(open(path("us.gbc")));
    std::filesystem::create_directory(dir / "us.sav.tmp");  // blocks the write
    ram()[0] = 1;
    // The mirror is updated when the bytes are handed to the saver, before the outcome is known.
    // At 2.0 the RAM and the mirror are therefore equal, and without the remembered failure this
    // change would never reach the disk.
    battery_tick(app.get(), 1.0);
    ASSERT_TRUE(saver_idle());
    EXPECT_FALSE(std::filesystem::exists(dir / "us.sav"));
    EXPECT_EQ(app->battery_copy[0], 1);  // handed over, so it counted as written

    std::filesystem::remove(dir / "us.sav.tmp");
    battery_tick(app.get(), 2.0);  // the RAM equals the copy, but the failure forces a write
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(dir / "us.sav") == ram_text());
}

TEST_F(RomFilesTest, FailedForegroundWriteKeepsTheOldCopy) {
    ASSERT_TRUE(open(path("us.gbc")));
    std::filesystem::create_directory(dir / "us.sav.tmp");
    const uint8_t before = ram()[0];
    // Adding one gives a different byte whatever was there, as 255 wraps to 0. A foreground save
    // knows its outcome at once, so the mirror changes only on success and the plain second call
    // still sees the difference.
    ram()[0] = static_cast<uint8_t>(before + 1);
    save_battery(app.get(), false, false);
    EXPECT_EQ(app->battery_copy[0], before);
    std::filesystem::remove(dir / "us.sav.tmp");
    save_battery(app.get(), false, false);
    EXPECT_EQ(app->battery_copy[0], static_cast<uint8_t>(before + 1));
    EXPECT_TRUE(read_file(dir / "us.sav") == ram_text());
}

TEST_F(RomFilesTest, RestartWritesTheChangedRamAndReadsItBack) {
    ASSERT_TRUE(open(path("us.gbc")));
    ram()[100] = 0x42;
    // No tick has run since the change, so the restart has to write the RAM before it loads the
    // save again. In the other order the new game would start without the 0x42.
    restart_game(app.get());
    EXPECT_STREQ(app->message, "Game restarted");
    ASSERT_NE(app->game, nullptr);
    EXPECT_EQ(ram()[100], 0x42);
    EXPECT_EQ(read_file(dir / "us.sav")[100], 0x42);
    EXPECT_EQ(std::string(app->rom_path), path("us.gbc"));
}

TEST_F(RomFilesTest, RestartWhoseRomVanishedKeepsTheGame) {
    ASSERT_TRUE(open(path("us.gbc")));
    GameContext* running = app->game;
    std::filesystem::remove(dir / "us.gbc");
    restart_game(app.get());
    EXPECT_STREQ(app->message, "Game restarted");
    EXPECT_EQ(app->game, running);
}

TEST_F(RomFilesTest, ReplacingTheGameFlushesItsBatterySave) {
    ASSERT_TRUE(open(path("us.gbc")));
    ram()[7] = 0x77;
    // The old game's RAM must be written while sav_path still names us.sav. After the switch the
    // same bytes would land in tenvale.sav, which must not even exist, as the new game's RAM is
    // unchanged.
    ASSERT_TRUE(open(path("tenvale.gbc")));
    EXPECT_EQ(read_file(dir / "us.sav")[7], 0x77);
    EXPECT_FALSE(std::filesystem::exists(dir / "tenvale.sav"));
}

// The game's own key configuration is put back once a second; the battery is written at once.
TEST_F(RomFilesTest, KeyConfigResetWritesTheBatteryAtOnce) {
    // Both values must give the message and the immediate write. They differ only in whether the
    // game starts again, seen by the mode byte going to 0.
    for (uint8_t mode : {uint8_t{4}, uint8_t{3}}) {
        ASSERT_TRUE(open(path("us.gbc")));
        const GameProfile* p = app->game->profile;
        game_byte(app->game, p->mode_addr) = mode;
        game_byte(app->game, p->key_config_addr) = 0x33;
        ram()[p->key_config_offset + 14] = 0xEE;
        battery_tick(app.get(), 50.0);
        EXPECT_STREQ(app->message, "Game key config reset to the defaults (F2: controls)") << int(mode);
        // Read without waiting for the saver, since the write must be finished when battery_tick
        // returns.
        const std::string sav = read_file(dir / "us.sav");
        ASSERT_EQ(sav.size(), 32768u);
        EXPECT_EQ(sav[p->key_config_offset + 14], 0);
        // Outside play (mode 3) the game starts again.
        EXPECT_EQ(game_byte(app->game, p->mode_addr), mode == 3 ? 0 : mode);
        // Prepares the second round. The old message would satisfy its check by itself, and a next
        // check left at 51.0 would make the tick at 50.0 too early.
        app->message[0] = 0;
        app->next_battery_check = 0;
    }
}

TEST_F(RomFilesTest, QuickSaveAndLoad) {
    ASSERT_TRUE(open(path("us.gbc")));
    app_on_key(app.get(), 0x78, true, false);  // F9 before any save
    EXPECT_STREQ(app->message, "No saved state (F5 to save one)");

    app_on_key(app.get(), 0x74, true, false);  // F5
    EXPECT_STREQ(app->message, "State saved (F9 to load it)");
    const std::string state = read_file(dir / "us.state");
    EXPECT_EQ(state.size(), kStateSize);
    EXPECT_EQ(state.substr(0, 4), "QVRX");

    const uint8_t saved = ram()[3];
    // XOR with a nonzero value always changes the byte, so finding the saved value again proves
    // that the load restored it.
    ram()[3] = static_cast<uint8_t>(saved ^ 0x99);
    quick_load(app.get());
    EXPECT_STREQ(app->message, "State loaded");
    EXPECT_EQ(ram()[3], saved);

    std::string damaged = state;
    // Hits one byte inside the snapshot and leaves the start of the file intact, so the loader has
    // to notice damage in the content, not just in the header.
    damaged[kStateSnapshotAt + 100] ^= 0x5A;
    write_file(dir / "us.state", damaged);
    ram()[3] = 0x99;
    quick_load(app.get());
    EXPECT_STREQ(app->message, "This saved state cannot be loaded");
    EXPECT_EQ(ram()[3], 0x99);  // a refused state changes nothing

    // An empty file is reported as no state at all, unlike a damaged one.
    write_file(dir / "us.state", std::string());
    quick_load(app.get());
    EXPECT_STREQ(app->message, "No saved state (F5 to save one)");

    // Above 64 MiB a file counts as missing, whatever it holds.
    write_file(dir / "us.state", state);
    // 64 * 1048576 + 1 bytes. The file still begins with a good state, so its size alone is the
    // reason for the refusal.
    std::filesystem::resize_file(dir / "us.state", 67108865);
    // The step before left the very text that is expected next, so without clearing it the check
    // could not fail.
    app->message[0] = 0;
    quick_load(app.get());
    EXPECT_STREQ(app->message, "No saved state (F5 to save one)");
}

TEST_F(RomFilesTest, QuickSaveThatCannotBeWritten) {
    ASSERT_TRUE(open(path("us.gbc")));
    // The folder stands at the temporary name, not at the state itself, and the message then says
    // "not a regular file". A folder at us.state gives "it is a folder" instead.
    std::filesystem::create_directory(dir / "us.state.tmp");
    quick_save(app.get());
    EXPECT_STREQ(app->message, "The state could not be saved (not a regular file)");
    EXPECT_FALSE(std::filesystem::exists(dir / "us.state"));
}

TEST_F(RomFilesTest, HandheldQuickLoadMessageGoesToTheHandheld) {
    ASSERT_TRUE(open(path("us.gbc")));
    // Switched on after the opening, so the message's destination is chosen when it is shown. The
    // window's own message must stay empty, or the text would appear in both places.
    app->settings.handheld = true;
    quick_load(app.get());
    EXPECT_STREQ(app->ui.message, "No saved state (F5 to save one)");
    EXPECT_EQ(app->message[0], 0);
}

TEST_F(RomFilesTest, SwitchGame) {
    ASSERT_TRUE(open(path("us.gbc")));
    // No path is remembered for the other game yet, so the switch can only ask for its ROM and the
    // running game stays.
    switch_game(app.get());
    EXPECT_STREQ(app->message, "Open the ROM of Quillon Pinball Tenvale (drag it onto the window)");
    EXPECT_FALSE(app_runs_tenvale(app.get()));

    std::strcpy(app->settings.remembered_rom_tenvale, path("gone.gbc").c_str());
    GameContext* running = app->game;
    switch_game(app.get());
    EXPECT_STREQ(app->message, "The other game's ROM cannot be opened");
    EXPECT_EQ(app->game, running);

    std::strcpy(app->settings.remembered_rom_tenvale, path("tenvale.gbc").c_str());
    // A successful switch shows no message, so the earlier one is cleared to make that visible.
    app->message[0] = 0;
    switch_game(app.get());
    EXPECT_TRUE(app_runs_tenvale(app.get()));
    EXPECT_EQ(app->message[0], 0);
    EXPECT_EQ(std::string(app->rom_path), path("tenvale.gbc"));

    // Back again through the remembered US path.
    switch_game(app.get());
    EXPECT_FALSE(app_runs_tenvale(app.get()));

    app->settings.remembered_rom[0] = 0;
    ASSERT_TRUE(open(path("tenvale.gbc")));
    // Cleared again after the opening, so that nothing it did to the settings can leave a path for
    // the switch to use.
    app->settings.remembered_rom[0] = 0;
    switch_game(app.get());
    EXPECT_STREQ(app->message, "Open the ROM of Quillon Pinball (drag it onto the window)");
}

// A ROM path the settings file cannot hold opens, and the path remembered before stays.
TEST_F(RomFilesTest, PathTheSettingsCannotHoldKeepsTheOldOne) {
    ASSERT_TRUE(open(path("us.gbc")));
    EXPECT_EQ(std::string(app->settings.remembered_rom), path("us.gbc"));
#ifndef _WIN32
    // A name that is not UTF-8: the system takes it, the settings file could not.
    const std::string odd = path("r\xE9.gbc");
    // The byte 0xE9 announces a three-byte UTF-8 sequence, but a point follows it, so the name is
    // not valid UTF-8.
    write_file(odd, games.us_rom);
    ASSERT_TRUE(open(odd));
    EXPECT_EQ(std::string(app->rom_path), odd);
    EXPECT_EQ(std::string(app->settings.remembered_rom), path("us.gbc"));
    // Starting the App anew reads the settings from disk, which shows that the file kept the old
    // path too, not just the memory.
    app_release(app.get());
    init_app();
    EXPECT_EQ(app->settings_file.unreadable, 0);
    EXPECT_EQ(std::string(app->settings.remembered_rom), path("us.gbc"));
#endif
    // Longer than a path buffer: refused for its length, never cut into another file's name.
    const std::string longest = path("") + std::string(5000, 'n') + ".gbc";
    std::string error;
    EXPECT_FALSE(open(longest, &error));
    // Only the start is compared, as the 1024-byte text buffer in open() cannot hold a name of
    // more than 5000 bytes.
    EXPECT_EQ(error.rfind("This file cannot be read (name too long):\n", 0), 0u) << error;
    EXPECT_EQ(std::string(app->settings.remembered_rom), path("us.gbc"));
}

TEST_F(RomFilesTest, QuickSaveOverSomethingNotOursIsRefusedAndSaysWhy) {
    ASSERT_TRUE(open(path("us.gbc")));
    std::filesystem::create_directory(dir / "us.state");
    quick_save(app.get());
    EXPECT_STREQ(app->message, "The state could not be saved (it is a folder)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "us.state"));
    // A refused save must not leave its temporary file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir / "us.state.tmp"));
}

#ifndef _WIN32
// The battery save and the state replace only regular files that may be written: a FIFO, a device
// or a read-only file at their place stays as it is.
TEST_F(RomFilesTest, SavesLeaveWhatIsNotOursAlone) {
    struct Case {
        // The make function returns false if the process may not create such a thing. The
        // unchanged function for the FIFO asks only for its type, because reading one would wait
        // for a writer.
        const char* name;
        bool (*make)(const std::string&);
        bool (*unchanged)(const std::string&);
    };
    const Case cases[] = {
        {"fifo", make_fifo,
         [](const std::string& p) { return std::filesystem::is_fifo(std::filesystem::symlink_status(p)); }},
        {"device", make_null_device, is_null_device},
        {"read_only",
         [](const std::string& p) {
             write_file(p, std::string("locked"));
             return ::chmod(p.c_str(), 0444) == 0;
         },
         [](const std::string& p) { return read_file(p) == "locked"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left; remove does not mind a missing file.
        std::filesystem::remove(dir / "us.sav");
        std::filesystem::remove(dir / "us.state");
        if (!c.make(path("us.sav"))) {
            std::printf("skipped %s: this process cannot make one (needs root)\n", c.name);
            continue;
        }
        // The first creation worked with the same rights, so a failure here is an error and not a
        // reason to skip.
        ASSERT_TRUE(c.make(path("us.state")));
        // Opening looks at us.sav as well, so it has to return even with a FIFO there, where an
        // ordinary blocking open for reading would wait for a writer.
        ASSERT_TRUE(open(path("us.gbc")));
        uint32_t n = 0;
        uint8_t* r = ram(&n);
        ASSERT_GT(n, 0u);
        // Makes the RAM differ from the mirror whatever was loaded, so a mirror that was wrongly
        // updated shows in the next check.
        r[0] ^= 0x5A;
        save_battery(app.get(), true, false);
        EXPECT_NE(app->battery_copy[0], r[0]) << "a refused save counts as written";
        // This time the write goes through the saver thread, so the refusal is known only once the
        // saver is idle and is fetched with saver_take_failure.
        save_battery(app.get(), true, true);
        ASSERT_TRUE(saver_idle());
        EXPECT_TRUE(saver_take_failure());
        quick_save(app.get());
        EXPECT_EQ(std::string(app->message).rfind("The state could not be saved (", 0), 0u) << app->message;
        EXPECT_TRUE(c.unchanged(path("us.sav")));
        EXPECT_TRUE(c.unchanged(path("us.state")));
        EXPECT_FALSE(std::filesystem::exists(path("us.sav.tmp")));
        EXPECT_FALSE(std::filesystem::exists(path("us.state.tmp")));
    }
}

// A writer killed between its temporary file and the move leaves that file; the next opening of the
// game takes it away, though nothing is saved then, and leaves the save as it was.
TEST_F(RomFilesTest, TemporariesOfAKilledWriterGoWhenTheGameOpens) {
    write_file(path("us.sav"), std::string(8, 'o'));
    // Three of the four temporary names are left by real killed writers. The fourth,
    // us.state.main.tmp, is made a FIFO below to show that the clean-up goes by the kind of file
    // and not by the name alone.
    for (const auto& [file, suffix] : {std::pair{"us.sav", kTempSuffix}, std::pair{"us.sav", kTempSuffixMain},
                                       std::pair{"us.state", kTempSuffix}}) {
        const std::string target = path(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool written = write_temp_file(target.c_str(), suffix, "half", 4);
            // SIGKILL cannot be caught, so no clean-up code runs and the temporary file stays,
            // complete but never moved.
            if (written) ::kill(::getpid(), SIGKILL);
            // Unlike exit, _exit runs no exit handlers and flushes no buffers inherited from the
            // test process. Code 3 is a normal end, so the parent's WIFSIGNALED check reports a
            // failed write.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
        ASSERT_TRUE(std::filesystem::exists(target + suffix));
    }
    ASSERT_TRUE(make_fifo(path("us.state.main.tmp")));
    ASSERT_TRUE(open(path("us.gbc")));
    EXPECT_FALSE(std::filesystem::exists(path("us.sav.tmp")));
    EXPECT_FALSE(std::filesystem::exists(path("us.sav.main.tmp")));
    EXPECT_FALSE(std::filesystem::exists(path("us.state.tmp")));
    EXPECT_TRUE(std::filesystem::is_fifo(path("us.state.main.tmp"))) << "not a file of ours";
    EXPECT_EQ(read_file(path("us.sav")), std::string(8, 'o'));
}

// The system's own words for a ROM path that cannot be read, in the box's text.
TEST_F(RomFilesTest, UnreadableRomSaysWhatTheSystemSaid) {
    // The link's target is relative to its own folder, so it names itself and following it never
    // ends.
    std::filesystem::create_symlink("loop.gbc", dir / "loop.gbc");
    // The folder loses its rights only once the ROM is inside, and gets them back at the end,
    // because without them its contents can be neither reached nor removed.
    std::filesystem::create_directory(dir / "closed");
    write_file(dir / "closed" / "us.gbc", games.us_rom);
    ::chmod(path("closed").c_str(), 0);
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {path("loop.gbc"), "too many levels of symbolic links"},
        {path("closed/us.gbc"), "permission denied"},
        {path("missing.gbc"), "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Root passes permission checks, so this case would find the ROM readable and the expected
        // refusal would not come.
        if (std::string(c.why) == "permission denied" && ::geteuid() == 0) {
            std::printf("skipped the folder that may not be entered: root enters every folder\n");
            continue;
        }
        std::string error;
        EXPECT_FALSE(open(c.path, &error));
        EXPECT_EQ(error, "This file cannot be read (" + std::string(c.why) + "):\n" + c.path);
    }
    ::chmod(path("closed").c_str(), 0700);
}
#endif

}  // namespace
