/*
 * Checks how a file dialog program is found, how its command line is built and how its output is
 * read, without starting a program. chooser_command and find_on_path ask a callback whether a path
 * is a program; here the callback answers from a fixed set and records the question, so both the
 * result and the search order can be checked. chooser_output_path then turns the dialog's raw
 * output into a path or a cancel.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/sdl/chooser.h"

namespace {

constexpr const char* kTitle =
    "Choose the ROM of your Quillon Pinball cartridge (US), or of Quillon Pinball Tenvale";

// A file system of a few programs that records every path asked about.
struct Programs {
    std::set<std::string> present;
    std::vector<std::string> asked;
};

// user carries the Programs object through the C-style callback. The path is recorded before the
// answer, so misses show up in asked as well.
bool is_program(void* user, const char* path) {
    Programs* p = static_cast<Programs*>(user);
    p->asked.push_back(path);
    return p->present.count(path) > 0;
}

// Copies the words so that c can be reused for another command. The entry after the last word must
// be null, as the exec functions require. EXPECT is used because gtest's ASSERT cannot stand in a
// function that returns a value.
std::vector<std::string> words(const ChooserCommand& c) {
    std::vector<std::string> v;
    for (int i = 0; i < c.argc; i++) v.push_back(c.argv[i]);
    EXPECT_EQ(c.argv[c.argc], nullptr);
    return v;
}

TEST(SdlChooser, PathSearchSkipsEmptyEntriesAndJoinsWithOneSeparator) {
    Programs p{{"/opt/bin/zenity"}, {}};
    char out[64];
    // The two leading colons make two empty entries. /usr/bin/ already ends in a separator and
    // gets no second one, while /opt/bin needs one added.
    ASSERT_TRUE(find_on_path("::/usr/bin/:/opt/bin", "zenity", is_program, &p, out, sizeof out));
    EXPECT_STREQ(out, "/opt/bin/zenity");
    // The current folder (an empty entry) is never searched.
    EXPECT_EQ(p.asked, (std::vector<std::string>{"/usr/bin/zenity", "/opt/bin/zenity"}));

    p.asked.clear();
    EXPECT_FALSE(find_on_path("/usr/bin:", "kdialog", is_program, &p, out, sizeof out));
    EXPECT_FALSE(find_on_path("", "zenity", is_program, &p, out, sizeof out));
    EXPECT_FALSE(find_on_path(nullptr, "zenity", is_program, &p, out, sizeof out));
    // A result that does not fit is not a result.
    char small[8];
    // The program is present, so only the size can fail: /opt/bin/zenity takes 16 bytes with its
    // closing zero, and small holds 8.
    EXPECT_FALSE(find_on_path("/opt/bin", "zenity", is_program, &p, small, sizeof small));
}

TEST(SdlChooser, ZenityIsPreferredWhereverItIsOnThePath) {
    // kdialog lies in the earlier folder, so zenity wins only if the whole path is searched for it
    // first.
    Programs p{{"/usr/bin/kdialog", "/usr/local/games/zenity"}, {}};
    ChooserCommand c;
    ASSERT_TRUE(chooser_command(&c, "/usr/bin:/usr/local/games", is_program, &p, kTitle, "/home/ann"));
    EXPECT_EQ(c.kind, kChooserZenity);
    EXPECT_EQ(words(c), (std::vector<std::string>{
                            "/usr/local/games/zenity",
                            "--file-selection",
                            std::string("--title=") + kTitle,
                            "--file-filter=Game Boy Color ROM (*.gbc, *.gb) | *.gbc *.gb *.cgb",
                            "--file-filter=All files | *",
                        }));
}

TEST(SdlChooser, KdialogStartsInTheHomeFolderWithTheTitleAsOneWord) {
    Programs p{{"/usr/bin/kdialog"}, {}};
    ChooserCommand c;
    // The quotes, the semicolon and the $( ) must arrive unchanged as one argv entry, without any
    // escaping added.
    const char* title = "It's \"quoted\"; $(not run)";
    ASSERT_TRUE(chooser_command(&c, "/bin:/usr/bin", is_program, &p, title, "/home/ann b"));
    EXPECT_EQ(c.kind, kChooserKdialog);
    EXPECT_EQ(words(c), (std::vector<std::string>{"/usr/bin/kdialog", "--title", title, "--getopenfilename",
                                                  "/home/ann b", "*.gbc *.gb *.cgb|Game Boy Color ROM"}));
    // Without a home folder the dialog starts in the current one.
    ASSERT_TRUE(chooser_command(&c, "/usr/bin", is_program, &p, title, nullptr));
    // Word 4 is the start folder, after the program, --title, the title and --getopenfilename.
    EXPECT_EQ(words(c)[4], ".");
}

TEST(SdlChooser, NoDialogProgramGivesNoCommand) {
    // A program that opens files but offers no file dialog must not be taken for one.
    Programs p{{"/usr/bin/xdg-open"}, {}};
    ChooserCommand c;
    EXPECT_FALSE(chooser_command(&c, "/usr/bin", is_program, &p, kTitle, "/home/ann"));
    EXPECT_EQ(c.kind, kChooserNone);
    EXPECT_EQ(c.argc, 0);
}

TEST(SdlChooser, OutputBecomesThePathOrACancel) {
    struct OutputCase {
        // A std::string with its length can hold the zero byte of one case. Read as a C string,
        // that output would end early and pass for the path /a.
        std::string output;
        bool chosen;
        const char* path;
    };
    const OutputCase cases[] = {
        {"/home/ann/roms/pinball.gbc\n", true, "/home/ann/roms/pinball.gbc"},
        {"/home/ann/with space.gb", true, "/home/ann/with space.gb"},
        {"/x\n\n", true, "/x\n"},  // only the newline the dialog ends with goes
        {"\n", false, ""},
        {"", false, ""},
        {std::string("/a\0b\n", 5), false, ""},
        {"/" + std::string(31, 'x') + "\n", false, ""},  // 32 bytes do not fit in 32 with the zero
        {"/" + std::string(30, 'x') + "\n", true, "/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const OutputCase& c : cases) {
        char out[32] = "untouched";
        EXPECT_EQ(chooser_output_path(c.output.data(), c.output.size(), out, sizeof out), c.chosen)
            << c.output;
        // On a cancel only the return value is checked; what out then holds is left open.
        if (c.chosen) {
            EXPECT_STREQ(out, c.path);
        }
    }
}

}  // namespace
