/*
 * Checks how paths, file name patterns and folders are handled on POSIX systems. The rules that
 * work on text alone are run from tables and touch no files, while listing folders and completing
 * paths run against a scratch folder that is built and removed around each test. The joins, the
 * full path and the settings folder share one rule: on failure they return false and leave the
 * caller's buffer as it was. The buffers are therefore filled with a known word first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/paths.h"
#include "platform/window.h"

namespace {

// Only a part that is exactly "." or ".." is special, so "..rom" stays a name. Going up from the
// root stays at the root: of the four ".." in the "/etc" case, two use up the folder and two
// change nothing. Doubled and trailing slashes disappear.
TEST(PosixPaths, RelativePathsJoinTheFolderAndLoseDotParts) {
    struct JoinCase {
        const char* folder;
        const char* path;
        const char* expected;
    };
    const JoinCase cases[] = {
        {"/home/ann", "rom.gbc", "/home/ann/rom.gbc"},
        {"/home/ann/", "./roms/../rom.gbc", "/home/ann/rom.gbc"},
        {"/home/ann", "/media//usb/./rom.gbc", "/media/usb/rom.gbc"},
        {"/home/ann", "../../../../etc", "/etc"},
        {"/", "..", "/"},
        {"/home", "ann/", "/home/ann"},
        {"/home", "..rom/.x.gbc", "/home/..rom/.x.gbc"},
    };
    for (const JoinCase& c : cases) {
        char out[64];
        ASSERT_TRUE(absolute_path_text(c.folder, c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path;
    }
}

TEST(PosixPaths, JoinRefusesWhatItCannotMakeAbsoluteOrKeep) {
    char out[16] = "untouched";
    EXPECT_FALSE(absolute_path_text("relative", "rom.gbc", out, sizeof out));
    EXPECT_FALSE(absolute_path_text("/home", "", out, sizeof out));
    // The joined path has 34 characters and the buffer 16 bytes. A shortened path would name
    // another file, so the join is refused.
    EXPECT_FALSE(absolute_path_text("/home/ann", "rom-with-a-long-name.gbc", out, sizeof out));
    EXPECT_STREQ(out, "untouched");
    // The folder does not matter for an absolute path.
    ASSERT_TRUE(absolute_path_text(nullptr, "/a/b", out, sizeof out));
    EXPECT_STREQ(out, "/a/b");
}

// The star needs at least one character, so ".gbc" alone does not match. The rest of the pattern
// must reach the end of the name, and a pattern without a star must equal the whole name apart
// from case.
TEST(PosixPaths, PatternsMatchTheExtensionWithoutCase) {
    struct MatchCase {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const MatchCase cases[] = {
        {"pinball.gbc", "*.gbc", true},       {"PINBALL.GBC", "*.gbc", true},
        {"pinball.Cgb", "*.cgb", true},       {"pinball.gbc", "*.gb", false},
        {"pinball.gb", "*.gbc", false},       {".gbc", "*.gbc", false},
        {"pinballgbc", "*.gbc", false},       {"a.gbc.sav", "*.gbc", false},
        {"corvane.CFG", "corvane.cfg", true}, {"corvane.cfg2", "corvane.cfg", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(name_matches_pattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
    }
}

// A scratch folder with ROM-like names, one of them a folder.
class PosixFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be an array of its own
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/corvane-sdl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* name : {"A.GBC", "b.gbc", "c.gb", "notes.txt"}) {
            FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        // The name fits "*.gbc", so only the check for folders can keep it out of the listing.
        ASSERT_EQ(mkdir((dir + "/saves.gbc").c_str(), 0700), 0);
    }
    // rmdir removes only empty folders, so the contents go first. A file added in SetUp has to be
    // added here too.
    void TearDown() override {
        for (const char* name : {"A.GBC", "b.gbc", "c.gb", "notes.txt"}) unlink((dir + "/" + name).c_str());
        rmdir((dir + "/saves.gbc").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

// The name is copied into the list, so it need not stay valid after the callback returns.
void collect(void* user, const char* name) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

TEST_F(PosixFolderTest, ListingFindsMatchingFilesButNoFolders) {
    std::vector<std::string> found;
    platform_list_folder(dir.c_str(), "*.gbc", collect, &found);
    // A folder is read in no fixed order, so the names are sorted before the comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"A.GBC", "b.gbc"}));
    found.clear();
    platform_list_folder((dir + "/missing").c_str(), "*.gbc", collect, &found);
    EXPECT_TRUE(found.empty());
}

TEST_F(PosixFolderTest, FullPathsOfFilesThatExistAndOfFilesThatDoNotYet) {
    char cwd[kPathBytes];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char out[kPathBytes];
    char real_dir[kPathBytes];
    // getcwd gives the working folder with symbolic links resolved, so the expected paths are
    // built on the resolved name and not on dir.
    ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
    // The results are only stored here and checked after the working folder is set back, because
    // that folder belongs to the whole process and TearDown removes this one.
    const bool existing = platform_full_path("./sub/../b.gbc", out, sizeof out);
    const std::string existing_path = out;
    const bool missing = platform_full_path("new/state.gbc", out, sizeof out);
    const std::string missing_path = out;
    char small[4] = "abc";
    const bool cut = platform_full_path("b.gbc", small, sizeof small);
    ASSERT_EQ(chdir(cwd), 0);

    // "sub" does not exist: the text decides, as it would for a new file.
    EXPECT_TRUE(existing);
    EXPECT_EQ(existing_path, std::string(real_dir) + "/b.gbc");
    EXPECT_TRUE(missing);
    EXPECT_EQ(missing_path, std::string(real_dir) + "/new/state.gbc");
    EXPECT_FALSE(cut);
    EXPECT_STREQ(small, "abc");
}

TEST(PosixFolder, ExeFolderHoldsThisTestProgram) {
    char folder[kPathBytes];
    ASSERT_TRUE(platform_exe_folder(folder, sizeof folder));
    const std::string f = folder;
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f.back(), '/');
    // This ties the test to a program file named sdl_tests; under another name the check fails.
    EXPECT_EQ(access((f + "/sdl_tests").c_str(), X_OK), 0);
}

// An absolute first value wins, otherwise the home folder with "/.config" is taken, and with
// neither absolute there is none. Trailing slashes go, but a lone "/" stays.
TEST(PosixPaths, SettingsFolderFollowsTheXdgBaseDirectories) {
    struct ConfigCase {
        const char* xdg;
        const char* home;
        const char* expected;  // null: none
    };
    const ConfigCase cases[] = {
        {"/x/conf", "/home/ann", "/x/conf"},
        {"/x/conf//", "/home/ann", "/x/conf"},
        {nullptr, "/home/ann", "/home/ann/.config"},
        {"", "/home/ann/", "/home/ann/.config"},
        // A relative value is ignored, as the base directories ask.
        {"conf", "/home/ann", "/home/ann/.config"},
        {"conf", "home", nullptr},
        {nullptr, nullptr, nullptr},
        {"/", nullptr, "/"},
        {nullptr, "/", "/.config"},
    };
    for (const ConfigCase& c : cases) {
        char out[32] = "untouched";
        const bool found = config_folder_text(c.xdg, c.home, out, sizeof out);
        EXPECT_EQ(found, c.expected != nullptr)
            << (c.xdg ? c.xdg : "null") << " " << (c.home ? c.home : "null");
        EXPECT_STREQ(out, c.expected ? c.expected : "untouched") << (c.xdg ? c.xdg : "null");
    }
    // One that does not fit is not cut to another folder.
    char small[8] = "keep";
    // The result needs 18 bytes with its terminator and the buffer has 8.
    EXPECT_FALSE(config_folder_text(nullptr, "/home/ann", small, sizeof small));
    EXPECT_STREQ(small, "keep");
}

}  // namespace
