// Start-up of the whole program on the stand-in platform: exit codes, the order of the steps and the
// order in which a ROM is looked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/main_loop.h"
#include "host/rom_files.h"
#include "host/version.h"
#include "tests/host/host_fixture.h"
#include "tests/support/fifo.h"
#include "tests/support/rom_builder.h"

namespace {

// The legacy path files hold raw UTF-16LE.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

std::vector<std::string> only(const std::vector<std::string>& calls, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        for (const std::string& n : names) {
            if (c == n) out.push_back(c);
        }
    }
    return out;
}

class MainStart : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(make_test_games(&games, &error)) << error;
        std::filesystem::create_directories(dir / "roms");
        write_file(dir / "roms" / "us.gbc", games.us_rom);
        write_file(dir / "roms" / "tenvale.gbc", games.tenvale_rom);
        write_file(dir / "roms" / "other.gbc", make_rom(4));
        fake()->exe_folder = dir.string();
        fake()->quit = true;  // the loop ends at its first turn unless a test says otherwise
        app->open_game = open_test_game;
        app->open_game_user = &games;
        ms = std::make_unique<MainState>();
    }

    static FakePlatform* fake() { return fake_platform(); }

    int run(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"corvane"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        return corvane_main(ms.get(), app.get(), static_cast<int>(argv.size()), argv.data());
    }

    std::string rom(const char* name) const { return (dir / "roms" / name).string(); }

    // "@us", "@tv", "@bad" (a ROM of no known game) and "@missing" name files in roms/.
    std::string resolve(const std::string& s) const {
        if (s == "@us") return rom("us.gbc");
        if (s == "@tv") return rom("tenvale.gbc");
        if (s == "@bad") return rom("other.gbc");
        if (s == "@missing") return rom("missing.gbc");
        return s;
    }

    const std::vector<uint8_t>& image(const std::string& which) const {
        static const std::vector<uint8_t> bad = make_rom(4);
        if (which == "@us") return games.us_rom;
        if (which == "@tv") return games.tenvale_rom;
        return bad;
    }

    TestGames games;
    std::unique_ptr<MainState> ms;
};

TEST_F(MainStart, WindowThatCannotBeCreatedEndsWithOne) {
    fake()->create_ok = false;
    EXPECT_EQ(run({rom("us.gbc")}), 1);
    EXPECT_EQ(fake()->calls, (std::vector<std::string>{"process_start", "window_create", "process_end"}));
    EXPECT_EQ(app->game, nullptr);
    EXPECT_TRUE(fake()->boxes.empty());
}

TEST_F(MainStart, StartsRunsAndShutsDownInOrder) {
    EXPECT_EQ(run({rom("us.gbc")}), 0);
    EXPECT_EQ(fake()->calls,
              (std::vector<std::string>{"process_start", "window_create", "window_show", "audio_open",
                                        "audio_close", "process_end", "window_destroy"}));
    // 1920 x 1040 of work area: three times the whole table fits in 90 % of it.
    EXPECT_EQ(fake()->created_w, 576);
    EXPECT_EQ(fake()->created_h, 870);
    ASSERT_FALSE(fake()->titles.empty());
    EXPECT_EQ(fake()->titles.back(), "Corvane");
    EXPECT_EQ(std::string(app->rom_path), rom("us.gbc"));
    EXPECT_EQ(app->present.row_runner, &present_parallel_rows);
    EXPECT_FALSE(ms->selftest);
}

TEST_F(MainStart, HandheldSettingSizesTheWindowForTheHandheld) {
    write_file(settings, std::string("handheld=1\r\n"));
    EXPECT_EQ(run({rom("tenvale.gbc")}), 0);
    EXPECT_EQ(fake()->created_h, 936);
    EXPECT_EQ(fake()->created_w, 421);
    EXPECT_EQ(fake()->titles.back(), "Corvane - Tenvale");
}

TEST_F(MainStart, LegacySettingsAreAdoptedOnlyWithoutOwnFile) {
    write_file(dir / "maltrey.ini", std::string("narrow=1\r\n"));
    EXPECT_EQ(run({rom("us.gbc")}), 0);
    EXPECT_TRUE(app->settings.narrow);
    EXPECT_EQ(fake()->created_w, 480);
}

TEST_F(MainStart, RunsWithoutSoundWhenThereIsNoDevice) {
    fake()->audio.present = false;
    fake()->quit = false;
    // Active turns pump twice: before the refresh wait and after it. Quit at the sixth turn.
    fake()->before_pump = [](void*, int pump) {
        if (pump == 10) fake_platform()->quit = true;
    };
    EXPECT_EQ(run({rom("us.gbc")}), 0);
    EXPECT_FALSE(ms->audio_ok);
    EXPECT_GE(ms->frames_run, 4u);
    EXPECT_EQ(fake()->paints.size(), 5u);
    EXPECT_EQ(fake()->audio.opens, 0);
}

// The last change of the cartridge RAM reaches the battery save at shut-down; an unchanged RAM
// writes no file at all.
TEST_F(MainStart, BatterySaveAtShutDownOnlyWhenTheRamChanged) {
    fake()->quit = false;
    fake()->before_pump = [](void*, int pump) {
        if (pump == 3) fake_platform()->quit = true;
    };
    EXPECT_EQ(run({rom("us.gbc")}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "roms" / "us.sav"));

    fake_platform_reset();
    fake()->exe_folder = dir.string();
    fake()->before_pump_user = app.get();
    // Changed just before the loop ends: only the shut-down can write it.
    fake()->before_pump = [](void* user, int pump) {
        if (pump != 3) return;
        App* a = static_cast<App*>(user);
        uint32_t n = 0;
        uint8_t* ram = game_battery_ram(a->game, &n);
        ASSERT_NE(ram, nullptr);
        ASSERT_GE(n, 4u);
        std::memcpy(ram, "SAVE", 4);
        fake_platform()->quit = true;
    };
    EXPECT_EQ(run({rom("us.gbc")}), 0);
    EXPECT_EQ(read_file(dir / "roms" / "us.sav").substr(0, 4), "SAVE");
}

TEST_F(MainStart, ChooserCancelledEndsWithZeroWindowNeverShown) {
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(fake()->shows, 0);
    EXPECT_EQ(fake()->destroys, 1);
    EXPECT_EQ(app->game, nullptr);
    ASSERT_EQ(fake()->boxes.size(), 1u);
    const FakeMessageBox& welcome = fake()->boxes[0];
    EXPECT_EQ(welcome.title, "Corvane");
    EXPECT_EQ(welcome.icon, kMessageBoxInformation);
    EXPECT_EQ(welcome.text.rfind("Welcome!\n", 0), 0u) << welcome.text;
    for (const char* part : {"Quillon Pinball", "US", ".gbc", "not included", "Tenvale 1.6", "remembered"}) {
        EXPECT_NE(welcome.text.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(only(fake()->calls, {"message_box", "choose_rom"}),
              (std::vector<std::string>{"message_box", "choose_rom"}));
    EXPECT_EQ(fake()->paints.size(), 0u);
}

TEST_F(MainStart, SelfTestRomThatFailsEndsWithTwoAfterItsWarning) {
    const std::string report = path("report.txt");
    EXPECT_EQ(run({"-selftest", "5", rom("missing.gbc"), report}), 2);
    ASSERT_EQ(fake()->boxes.size(), 1u);
    EXPECT_EQ(fake()->boxes[0].icon, kMessageBoxWarning);
    EXPECT_EQ(fake()->boxes[0].title, "Corvane");
    EXPECT_EQ(fake()->boxes[0].text, "This file cannot be read (no such file):\n" + rom("missing.gbc"));
    EXPECT_EQ(fake()->shows, 0);
    EXPECT_EQ(only(fake()->calls, {"choose_rom", "audio_open"}), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(report));
}

#ifndef _WIN32
// The report's path is the user's: a FIFO gets the report when someone reads it and is not waited on
// when nobody does (the report is then not written, and the exit code says so); a device is written,
// never replaced.
TEST_F(MainStart, SelfTestReportToAFifoOrADeviceIsWrittenInPlace) {
    fake()->quit = false;
    const std::string fifo = path("report.fifo");
    ASSERT_TRUE(make_fifo(fifo));
    int code = -1;
    EXPECT_TRUE(returns_without_reader(fifo, [&] {
        code = run({"-selftest", "1", rom("us.gbc"), fifo});
    })) << "the report waited for a reader";
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
    EXPECT_FALSE(std::filesystem::exists(fifo + ".tmp"));

    const std::string device = path("report.dev");
    if (!make_null_device(device)) GTEST_SKIP() << "mknod needs root";
    app_release(app.get());
    fake_platform_reset();
    fake()->exe_folder = dir.string();
    app->open_game = open_test_game;
    app->open_game_user = &games;
    ms = std::make_unique<MainState>();
    EXPECT_EQ(run({"-selftest", "1", rom("us.gbc"), device}), 0);
    EXPECT_TRUE(is_null_device(device)) << "the device was replaced";
    EXPECT_FALSE(std::filesystem::exists(device + ".tmp"));
}
#endif

TEST_F(MainStart, SelfTestRunsHiddenMutedAndWritesItsReport) {
    fake()->quit = false;
    const std::string report = path("report.txt");
    EXPECT_EQ(run({"-selftest", "3.5", rom("us.gbc"), report, "ignored"}), 0);
    EXPECT_TRUE(ms->selftest);
    EXPECT_DOUBLE_EQ(ms->selftest_seconds, 3.5);
    EXPECT_EQ(fake()->shows, 0);
    EXPECT_EQ(fake()->audio.mutes, 1);
    // About half a second of 60 Hz refreshes after the warm-up.
    EXPECT_GE(ms->stats.refreshes, 28u);
    EXPECT_LE(ms->stats.refreshes, 32u);
    EXPECT_GT(fake()->clock - ms->stats.start, 3.5);
    // Written as text: Windows ends its lines with CR LF.
    std::string text;
    for (char c : read_file(report)) {
        if (c != '\r') text.push_back(c);
    }
    EXPECT_EQ(text.rfind("refreshes ", 0), 0u) << text;
    // No frame delay in the self-test: its figures measure the pacing alone.
    EXPECT_NE(text.find("\nlongest between refreshes 16.67 ms  work per refresh 0.00 ms (longest 0.00)  "
                        "frame delay 0.00 ms  look-ahead "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nsound: waiting "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(MainStart, SelfTestWithoutASoundDeviceSaysSoInItsReport) {
    fake()->quit = false;
    fake()->audio.present = false;
    const std::string report = path("report.txt");
    EXPECT_EQ(run({"-selftest", "3.2", rom("us.gbc"), report}), 0);
    std::string text;
    for (char c : read_file(report)) {
        if (c != '\r') text.push_back(c);
    }
    EXPECT_NE(text.find("\nsound: no output device, nothing played\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("1000000000"), std::string::npos) << text;
}

// The command line is answered before anything starts: no window, no settings file, no box.
TEST_F(MainStart, HelpPrintsTheUsageAndStartsNothing) {
    for (const char* word : {"--help", "-h"}) {
        fake_platform_reset();
        fake()->exe_folder = dir.string();
        ::testing::internal::CaptureStdout();
        const int code = run({word, rom("us.gbc")});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0) << word;
        EXPECT_EQ(out.rfind("usage: corvane [ROM | REPLAY]\n", 0), 0u) << out;
        EXPECT_NE(out.find("corvane -selftest SECONDS ROM REPORT"), std::string::npos) << out;
        EXPECT_NE(out.find(dir.string() + kPathSeparator + "corvane.ini"), std::string::npos) << out;
        EXPECT_NE(out.find("README"), std::string::npos) << out;
        EXPECT_NE(out.find("  Insert                    start and stop recording a replay\n"), std::string::npos) << out;
        EXPECT_TRUE(fake()->calls.empty()) << word;
        EXPECT_EQ(app->game, nullptr) << word;
        EXPECT_FALSE(std::filesystem::exists(settings)) << word;
    }
}

// --help names the installed README: beside the program on Windows, under share/doc/corvane
// elsewhere; a build that is not installed points to the source's.
TEST_F(MainStart, HelpPointsToTheInstalledReadme) {
#ifdef _WIN32
    const std::filesystem::path bin = dir;
    const std::filesystem::path readme = dir / "README.txt";
#else
    const std::filesystem::path bin = dir / "bin";
    const std::filesystem::path readme = dir / "share" / "doc" / "corvane" / "README.md";
#endif
    for (const bool installed : {false, true}) {
        fake_platform_reset();
        std::filesystem::create_directories(bin);
        fake()->exe_folder = bin.string();
        if (installed) {
            std::filesystem::create_directories(readme.parent_path());
            write_file(readme, std::string("# Corvane\n"));
        }
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run({"--help"}), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
#ifdef _WIN32
        EXPECT_EQ(out.find("README.txt") != std::string::npos, installed) << out;
#else
        EXPECT_EQ(out.find("/share/doc/corvane/README.md\n") != std::string::npos, installed) << out;
#endif
        EXPECT_EQ(out.find("README.md of the source") != std::string::npos, !installed) << out;
    }
}

// A first word that starts with "-" is an option, never a ROM: an unknown one (or -selftest without
// its three words) gets the usage on standard error and exit code 2, and nothing starts.
TEST_F(MainStart, UnknownOptionsGetTheUsageAndStartNothing) {
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"}, {"-x", rom("us.gbc")}, {"-selftest", "5", rom("us.gbc")}, {"-"}, {"--"}};
    for (const std::vector<std::string>& words : lines) {
        fake_platform_reset();
        fake()->exe_folder = dir.string();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = run(words);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 2) << words[0];
        EXPECT_NE(err.find(words[0]), std::string::npos) << err;
        EXPECT_NE(err.find("usage: corvane [ROM | REPLAY]\n"), std::string::npos) << err;
        EXPECT_EQ(out, "") << words[0];
        EXPECT_TRUE(fake()->calls.empty()) << words[0];
        EXPECT_EQ(app->game, nullptr) << words[0];
    }
}

// A ROM whose name starts with "-" opens as ./-name.
TEST_F(MainStart, ARomNamedWithADashOpensThroughItsFolder) {
    std::filesystem::copy_file(rom("us.gbc"), dir / "-us.gbc");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::string dotted = std::string(".") + kPathSeparator + "-us.gbc";
    const int code = run({dotted});
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0);
    EXPECT_NE(std::string(app->rom_path).find("-us.gbc"), std::string::npos) << app->rom_path;
    EXPECT_EQ(fake()->boxes.size(), 0u);  // no warning: it opened
}

// A second or third copy of the program opens its window away from the first's.
TEST_F(MainStart, FurtherCopiesOpenTheirWindowOffset) {
    for (const auto& [copy, offset] : {std::pair<int32_t, int32_t>{0, 0}, {1, 40}, {2, 80}}) {
        fake_platform_reset();
        fake()->exe_folder = dir.string();
        fake()->quit = true;
        fake()->instance_number = copy;
        EXPECT_EQ(run({rom("us.gbc")}), 0);
        EXPECT_EQ(fake()->offset_x, offset) << copy;
        EXPECT_EQ(fake()->offset_y, offset) << copy;
        EXPECT_EQ(fake()->shows, 1);
    }
}

TEST_F(MainStart, VersionPrintsTheNameAndVersionAndStartsNothing) {
    ::testing::internal::CaptureStdout();
    const int code = run({"--version"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, std::string("Corvane ") + CORVANE_VERSION + "\n");
    EXPECT_TRUE(fake()->calls.empty());
    EXPECT_FALSE(std::filesystem::exists(settings));
}

#ifndef _WIN32
// Windows has no user settings folder here (the real system never names one), so only the other
// systems choose between the two folders.
TEST_F(MainStart, SettingsGoToTheUserFolderWhenTheProgramFolderCannotBeWritten) {
    struct PlaceCase {
        std::string exe_folder;
        std::filesystem::path expected;
    };
    const std::filesystem::path config = dir / "config";
    // /proc: a folder no one can make files in, not even the superuser the tests may run as.
    const PlaceCase cases[] = {
        {"/proc", config / "corvane" / "corvane.ini"},
        {dir.string(), dir / "corvane.ini"},
    };
    for (const PlaceCase& c : cases) {
        std::filesystem::remove_all(config);
        std::filesystem::remove(dir / "corvane.ini");
        fake_platform_reset();
        fake()->exe_folder = c.exe_folder;
        fake()->config_folder = config.string();
        fake()->quit = true;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run({"--help"}), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.expected.string()), std::string::npos) << out;
        // Nothing is made before the first save.
        EXPECT_FALSE(std::filesystem::exists(config)) << c.exe_folder;

        ms = std::make_unique<MainState>();
        app->open_game = open_test_game;
        app->open_game_user = &games;
        EXPECT_EQ(run({rom("us.gbc")}), 0);
        // The ROM that opened is remembered in the file there.
        EXPECT_NE(read_file(c.expected).find("rom=" + rom("us.gbc") + "\r\n"), std::string::npos)
            << c.exe_folder;
        EXPECT_EQ(std::filesystem::exists(config), c.exe_folder == "/proc");
    }
}
#endif

TEST_F(MainStart, SelfTestDurationMustBeAFiniteNumberFromZeroUp) {
    const std::string report = path("report.txt");
    for (const char* bad : {"nan", "inf", "-inf", "-3", "abc", "5s", "", "1e999"}) {
        fake_platform_reset();
        fake()->exe_folder = dir.string();
        ::testing::internal::CaptureStderr();
        const int code = run({"-selftest", bad, rom("us.gbc"), report});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << "'" << bad << "'";
        EXPECT_NE(err.find(std::string("not '") + bad + "'"), std::string::npos) << err;
        EXPECT_NE(err.find("usage: corvane"), std::string::npos) << err;
        EXPECT_TRUE(fake()->calls.empty()) << "'" << bad << "'";
        EXPECT_FALSE(std::filesystem::exists(report)) << "'" << bad << "'";
    }
    // Zero is a duration: the run ends after its first painted refresh.
    fake_platform_reset();
    fake()->exe_folder = dir.string();
    EXPECT_EQ(run({"-selftest", "0", rom("us.gbc"), report}), 0);
    EXPECT_TRUE(std::filesystem::exists(report));
}

// A path of 1024 bytes or more is refused with its own warning; cut to its buffer it would name
// another file, here a ROM that opens.
TEST_F(MainStart, PathTooLongIsRefusedNeverCut) {
    std::filesystem::path folder = dir / "deep";
    while (folder.string().size() < 1023 - 220) folder /= std::string(200, 'd');
    const std::string base = (folder / "").string();
    const std::string cut = base + std::string(1023 - base.size() - 4, 'r') + ".gbc";
    ASSERT_EQ(cut.size(), 1023u);
    const std::string too_long = cut + "x";
#ifndef _WIN32
    // Windows without long paths cannot make the file the cut path names; the refusal is the same.
    std::filesystem::create_directories(folder);
    write_file(cut, games.us_rom);
#endif
    EXPECT_EQ(run({too_long}), 0);
    EXPECT_EQ(app->game, nullptr);
    ASSERT_EQ(fake()->boxes.size(), 2u);
    EXPECT_EQ(fake()->boxes[0].text, kPathTooLongText);
    EXPECT_EQ(fake()->boxes[0].icon, kMessageBoxWarning);
    EXPECT_EQ(fake()->boxes[1].icon, kMessageBoxInformation);  // the welcome: the search went on

    // The same from the file chooser, which then asks again.
    fake_platform_reset();
    fake()->exe_folder = dir.string();
    fake()->quit = true;
    fake()->choices = {{kChoicePathTooLong, ""}, {kChoiceMade, rom("us.gbc")}};
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(fake()->boxes.size(), 2u);
    EXPECT_EQ(fake()->boxes[1].text, kPathTooLongText);
    EXPECT_EQ(std::string(app->rom_path), rom("us.gbc"));

    // A self-test report is never written to a cut path either.
    fake_platform_reset();
    fake()->exe_folder = dir.string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"-selftest", "1", rom("us.gbc"), too_long}), 2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("report path is too long"), std::string::npos);
    EXPECT_TRUE(fake()->calls.empty());
}

TEST_F(MainStart, SelfTestWithoutWritableReportEndsWithTwoAndSaysSo) {
    fake()->quit = false;
    const std::string report = path("no/such/folder/report.txt");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"-selftest", "3.1", rom("us.gbc"), report}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "corvane: the self-test report cannot be written: " + report + "\n");
    EXPECT_FALSE(std::filesystem::exists(path("no")));
}

TEST_F(MainStart, ChooserFailureWarnsAndAsksAgain) {
    fake()->choices = {{1, rom("missing.gbc")}, {1, rom("other.gbc")}, {1, rom("tenvale.gbc")}};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(only(fake()->calls, {"message_box", "choose_rom", "window_show"}),
              (std::vector<std::string>{"message_box", "choose_rom", "message_box", "choose_rom",
                                        "message_box", "choose_rom", "window_show"}));
    ASSERT_EQ(fake()->boxes.size(), 3u);
    EXPECT_EQ(fake()->boxes[1].icon, kMessageBoxWarning);
    EXPECT_EQ(fake()->boxes[1].text, "This file cannot be read (no such file):\n" + rom("missing.gbc"));
    EXPECT_EQ(fake()->boxes[2].text, std::string(kUnexpectedRomText));
    EXPECT_EQ(std::string(app->rom_path), rom("tenvale.gbc"));
}

// Where the ROM comes from when several places name one.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;
    std::string remembered_us;
    std::string remembered_tenvale;
    const char* corvane_cfg;  // null: no file
    const char* maltrey_cfg;
    std::vector<std::pair<std::string, std::string>> folder;  // file in the program's folder, its image
    std::string opened;                                       // "@us", "@tv" or a name in the folder
    std::vector<int32_t> boxes;                               // icons, in order
    std::vector<std::string> listings;                        // patterns asked for
};

class RomChoice : public MainStart, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RomChoice, FirstPlaceThatOpensWins) {
    const ChoiceCase& c = GetParam();
    std::string text;
    if (!c.remembered_us.empty()) text += "rom=" + resolve(c.remembered_us) + "\r\n";
    if (!c.remembered_tenvale.empty()) text += "rom_tenvale=" + resolve(c.remembered_tenvale) + "\r\n";
    if (!text.empty()) write_file(settings, text);
    if (c.corvane_cfg) write_file(dir / "corvane.cfg", utf16(resolve(c.corvane_cfg)));
    if (c.maltrey_cfg) write_file(dir / "maltrey.cfg", utf16(resolve(c.maltrey_cfg)));
    for (const auto& [name, which] : c.folder) write_file(dir / name, image(which));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(resolve(a));

    EXPECT_EQ(run(args), 0);
    const std::string expected = c.opened[0] == '@' ? resolve(c.opened) : (dir / c.opened).string();
    EXPECT_EQ(std::string(app->rom_path), expected);
    std::vector<int32_t> icons;
    for (const FakeMessageBox& b : fake()->boxes) icons.push_back(b.icon);
    EXPECT_EQ(icons, c.boxes);
    std::vector<std::string> listings;
    for (const std::string& l : c.listings) listings.push_back(dir.string() + "|" + l);
    EXPECT_EQ(fake()->listings, listings);
    EXPECT_EQ(fake()->shows, 1);
}

const int32_t kWarn = kMessageBoxWarning;

INSTANTIATE_TEST_SUITE_P(
    Cases, RomChoice,
    ::testing::Values(
        ChoiceCase{"argument", {"@us"}, "@tv", "", "@tv", nullptr, {{"a.gbc", "@tv"}}, "@us", {}, {}},
        ChoiceCase{"failing_argument_goes_on_to_the_folder",
                   {"@missing"},
                   "",
                   "",
                   nullptr,
                   nullptr,
                   {{"t.gbc", "@tv"}},
                   "t.gbc",
                   {kWarn},
                   {"*.gbc"}},
        ChoiceCase{"remembered_us_before_tenvale", {}, "@us", "@tv", nullptr, nullptr, {}, "@us", {}, {}},
        ChoiceCase{"remembered_tenvale_silently_after_failing_us",
                   {},
                   "@missing",
                   "@tv",
                   nullptr,
                   nullptr,
                   {},
                   "@tv",
                   {},
                   {}},
        ChoiceCase{"legacy_first_file_with_bad_path_ends_the_legacy_step",
                   {},
                   "",
                   "",
                   "@missing",
                   "@us",
                   {{"t.gb", "@tv"}},
                   "t.gb",
                   {},
                   {"*.gbc", "*.gb"}},
        ChoiceCase{"legacy_empty_first_file_passes_on", {}, "", "", "", "@us", {}, "@us", {}, {}},
        ChoiceCase{"legacy_missing_first_file_passes_on", {}, "", "", nullptr, "@tv", {}, "@tv", {}, {}},
        ChoiceCase{"legacy_before_folder", {}, "", "", "@tv", nullptr, {{"a.gbc", "@us"}}, "@tv", {}, {}},
        ChoiceCase{"folder_patterns_in_order",
                   {},
                   "",
                   "",
                   nullptr,
                   nullptr,
                   {{"a.cgb", "@us"}, {"z.gb", "@tv"}, {"b.gbc", "@bad"}},
                   "z.gb",
                   {},
                   {"*.gbc", "*.gb"}},
        ChoiceCase{"folder_matches_in_listing_order",
                   {},
                   "",
                   "",
                   nullptr,
                   nullptr,
                   {{"a.gbc", "@bad"}, {"b.gbc", "@tv"}, {"c.gbc", "@us"}},
                   "b.gbc",
                   {},
                   {"*.gbc"}},
        ChoiceCase{"folder_last_pattern",
                   {},
                   "",
                   "",
                   nullptr,
                   nullptr,
                   {{"x.gbc", "@bad"}, {"y.cgb", "@us"}},
                   "y.cgb",
                   {},
                   {"*.gbc", "*.gb", "*.cgb"}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

TEST_F(MainStart, NothingFoundAnywhereWelcomesThenChooses) {
    write_file(dir / "corvane.cfg", utf16(rom("missing.gbc")));
    write_file(settings, "rom=" + rom("missing.gbc") + "\r\n");
    write_file(dir / "a.gbc", make_rom(4));
    fake()->choices = {{1, rom("us.gbc")}};
    EXPECT_EQ(run({rom("other.gbc")}), 0);
    // The argument's warning, then the welcome; the remembered, legacy and folder ROMs fail silently.
    ASSERT_EQ(fake()->boxes.size(), 2u);
    EXPECT_EQ(fake()->boxes[0].icon, kMessageBoxWarning);
    EXPECT_EQ(fake()->boxes[1].icon, kMessageBoxInformation);
    EXPECT_EQ(fake()->listings.size(), 3u);
    EXPECT_EQ(fake()->choices_used, 1u);
    EXPECT_EQ(std::string(app->rom_path), rom("us.gbc"));
}

TEST_F(MainStart, PathIsMadeAbsoluteOrUsedAsItIs) {
    fake()->full_path_base = (dir / "roms").string();
    EXPECT_EQ(run({"us.gbc"}), 0);
    EXPECT_EQ(std::string(app->rom_path), rom("us.gbc"));

    fake_platform_reset();
    fake()->exe_folder = dir.string();
    fake()->quit = true;
    fake()->full_path_fails = true;
    EXPECT_EQ(run({rom("tenvale.gbc")}), 0);
    EXPECT_EQ(std::string(app->rom_path), rom("tenvale.gbc"));
}

}  // namespace
