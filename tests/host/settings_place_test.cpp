// Where the settings file goes: the choice between the program's folder and the user's settings
// folder, the system's answer to whether a folder can be written, and the folder a save makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/settings_place.h"
#include "tests/host/host_fixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

TEST(SettingsPlace, ProgramFolderUnlessItCannotBeWrittenAndTheUserHasAFolder) {
    const std::string long_config(kPathBytes - 20, 'c');
    struct PlaceCase {
        const char* name;
        bool writable;
        const char* config;
        std::string folder;
        bool make_on_save;
    };
    const PlaceCase cases[] = {
        {"portable", true, "/home/ann/.config", "/opt/corvane", false},
        {"installed", false, "/home/ann/.config",
         std::string("/home/ann/.config") + kPathSeparator + "corvane", true},
        {"no user folder", false, nullptr, "/opt/corvane", false},
        {"empty user folder", false, "", "/opt/corvane", false},
        // corvane.ini.main.tmp must still fit beside the file.
        {"user folder too long", false, long_config.c_str(), "/opt/corvane", false},
    };
    for (const PlaceCase& c : cases) {
        SettingsPlace place;
        std::memset(&place, 0x55, sizeof place);
        choose_settings_place(&place, "/opt/corvane", c.writable, c.config);
        EXPECT_EQ(place.folder, c.folder) << c.name;
        EXPECT_EQ(place.make_on_save, c.make_on_save) << c.name;
    }
}

class SettingsFolder : public HostTest {};

TEST_F(SettingsFolder, WritableOnlyWhereAFileCanBeMade) {
    EXPECT_TRUE(platform_folder_writable(dir.string().c_str()));
    // The probe leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    write_file(dir / "file", std::string("x"));
    EXPECT_FALSE(platform_folder_writable(path("file").c_str()));
    EXPECT_FALSE(platform_folder_writable(path("missing").c_str()));
    EXPECT_FALSE(platform_folder_writable(""));
#ifndef _WIN32
    // No one can make files there, not even the superuser.
    EXPECT_FALSE(platform_folder_writable("/proc"));
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir / "read-only");
        std::filesystem::permissions(dir / "read-only",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(platform_folder_writable(path("read-only").c_str()));
        std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_all);
    }
#endif
}

TEST_F(SettingsFolder, MadeWithTheFoldersAboveIt) {
    const std::filesystem::path deep = dir / "a" / "b" / "corvane";
    EXPECT_TRUE(platform_make_folders(deep.string().c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // Once more: it exists, which is no failure.
    EXPECT_TRUE(platform_make_folders(deep.string().c_str()));
    write_file(dir / "file", std::string("x"));
    EXPECT_FALSE(platform_make_folders((dir / "file" / "corvane").string().c_str()));
    EXPECT_FALSE(platform_make_folders(path("file").c_str()));
}

TEST_F(SettingsFolder, FirstSaveMakesTheFolderWhenAsked) {
    const std::filesystem::path file = dir / "config" / "corvane" / "corvane.ini";
    app_init(app.get(), file.string().c_str());
    // Loading alone makes nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
    app->settings_file.make_folder = true;
    app->settings.filter = 2;
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_NE(read_file(file).find("filter=2\r\n"), std::string::npos);
    app_release(app.get());
    app_init(app.get(), file.string().c_str());
    EXPECT_EQ(app->settings.filter, 2);
}

}  // namespace
