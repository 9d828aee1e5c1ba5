/*
 * These tests run the Win32 file functions against real files and compare the results with what
 * direct Win32 calls show. Most of them use the TempFolder fixture, which gives each test a folder
 * of its own and holds that path twice: as UTF-8 for the functions under test and as UTF-16 for
 * the system calls. They cover listing by pattern, making paths absolute, finding the program's
 * folder, refusing or replacing targets on a save, clearing old temporary files and naming the
 * reason a file cannot be read.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_shared.h"
#include "platform/window.h"

namespace {

// The check is an EXPECT because gtest's ASSERT macros return without a value and so fit only void
// functions.
std::wstring widen(const std::string& text) {
    wchar_t wide[kPathBytes + 1];
    EXPECT_TRUE(utf8_to_wide(text.c_str(), wide, kPathBytes + 1)) << text;
    return wide;
}

// A fresh folder in the system's temporary folder, removed with everything in it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t name[MAX_PATH];
        // GetTempPathW ends its result with a backslash, so the name follows it directly. Process
        // id and tick count keep separate runs apart, and CreateDirectoryW fails on an existing
        // folder, so a test never starts in one that is already there.
        std::swprintf(name, MAX_PATH, L"%lscorvane-win32-%lu-%lu", temp, GetCurrentProcessId(),
                      GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(name, nullptr));
        folder_wide = name;
        char utf8[kPathBytes];
        ASSERT_TRUE(wide_to_utf8(name, utf8, sizeof utf8));
        folder = utf8;
    }
    void TearDown() override { remove_tree(folder_wide); }

    // Works depth first, because RemoveDirectoryW removes only an empty folder: files and
    // subfolders go before the folder that holds them.
    static void remove_tree(const std::wstring& dir) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                // Without this skip the recursion would enter the folder itself and its parent. In
                // a do-while loop continue jumps to the condition, so FindNextFileW still moves
                // on.
                if (name == L"." || name == L"..") continue;
                const std::wstring path = dir + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(path);
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(find, &data));
            // The search handle keeps the folder in use, so it is closed before the folder is
            // removed.
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

    void make_file(const std::string& name) {
        // CREATE_NEW fails if the name exists, so a test that makes the same file twice is told.
        // The share mode is 0, which means nobody else can open the file until the handle is
        // closed.
        HANDLE h = CreateFileW((folder_wide + L"\\" + widen(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
    void make_folder(const std::string& name) {
        ASSERT_TRUE(CreateDirectoryW((folder_wide + L"\\" + widen(name)).c_str(), nullptr)) << name;
    }

    // The address of names travels through the listing as the user pointer and comes back to
    // collect, which appends to it. The vector is local, so this relies on the callbacks being
    // done when the call returns.
    std::vector<std::string> list(const char* pattern) {
        std::vector<std::string> names;
        platform_list_folder(folder.c_str(), pattern, collect, &names);
        return names;
    }
    static void collect(void* user, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    }

    std::string folder;
    std::wstring folder_wide;
};

// Takes its argument by value and sorts that copy, so the caller's order survives. The order is by
// byte, with capitals before small letters.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(TempFolder, ListsOnlyFilesMatchingThePattern) {
    // The names sit close to the patterns: d.GBC differs only in case and must match, while
    // e.gbc.txt has the ending in the middle and gbc has no dot. The pattern *.gb must give b.gb
    // alone, not a.gbc, whose ending merely starts the same way.
    for (const char* name : {"a.gbc", "b.gb", "c.cgb", "d.GBC", "e.gbc.txt", "gbc", "h.sav"}) {
        make_file(name);
    }
    // A folder that matches is not a ROM.
    make_folder("folder.gbc");
    make_folder("folder.gb");

    struct Case {
        const char* pattern;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"*.gbc", {"a.gbc", "d.GBC"}},
        {"*.gb", {"b.gb"}},
        {"*.cgb", {"c.cgb"}},
        {"*.state", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(list(c.pattern)), c.expect) << c.pattern;
}

TEST_F(TempFolder, NonAsciiNamesComeAsUtf8InListingOrder) {
    // The escapes are the UTF-8 bytes of the names. The one outside the basic plane takes four
    // bytes here and a surrogate pair, two wchar_t, in the system's UTF-16.
    const std::vector<std::string> names = {
        "\xD0\xBF\xD0\xB8\xD0\xBD\xD0\xB1\xD0\xBE\xD0\xBB.gbc",  // Cyrillic
        "\xE6\x97\xA5\xE6\x9C\xAC.gbc",                          // CJK
        "caf\xC3\xA9.gbc",
        "ball \xF0\x9F\x8E\xB1.gbc",  // outside the basic plane
        "plain.gbc",
    };
    for (const std::string& n : names) make_file(n);

    // The order is the system's listing order, whatever that is.
    std::vector<std::string> listed;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder_wide + L"\\*.gbc").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already filled data with the first match, so the body runs before
    // FindNextFileW is asked for another.
    do {
        char utf8[kPathBytes];
        ASSERT_TRUE(wide_to_utf8(data.cFileName, utf8, sizeof utf8));
        listed.push_back(utf8);
    } while (FindNextFileW(find, &data));
    FindClose(find);

    const std::vector<std::string> found = list("*.gbc");
    // The first check fixes the order against a direct listing. The second compares with the names
    // created, so a name missing from both listings would still be noticed.
    EXPECT_EQ(found, listed);
    EXPECT_EQ(sorted(found), sorted(names));
}

TEST_F(TempFolder, MissingFolderOrBadTextListsNothing) {
    // With a matching file present, the call with a null pattern cannot come out empty just
    // because the folder is. All three calls share one vector, so a single callback from any of
    // them shows.
    make_file("a.gbc");
    std::vector<std::string> names;
    platform_list_folder((folder + "\\missing").c_str(), "*.gbc", collect, &names);
    platform_list_folder(nullptr, "*.gbc", collect, &names);
    platform_list_folder(folder.c_str(), nullptr, collect, &names);
    EXPECT_TRUE(names.empty());
}

TEST_F(TempFolder, FullPathOfRelativeAndNonAsciiNames) {
    const std::string name = "caf\xC3\xA9 \xE6\x97\xA5.gbc";
    // The current directory belongs to the whole process and is what a relative name is resolved
    // against.
    ASSERT_TRUE(SetCurrentDirectoryW(folder_wide.c_str()));
    char out[kPathBytes];
    ASSERT_TRUE(platform_full_path(name.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), folder + "\\" + name);
    // No folder named sub is ever made, so the dots have to be resolved from the text of the path
    // alone.
    ASSERT_TRUE(platform_full_path((".\\sub\\..\\" + name).c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), folder + "\\" + name);
    // Leave the folder so that it can be removed.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    SetCurrentDirectoryW(temp);
}

// What cannot be made absolute within the system's path limit, or does not fit, leaves out as it was.
TEST(FullPath, FailuresLeaveTheOutputAlone) {
    // This is 3 + 300 + 4 = 307 characters.
    const std::string long_path = "C:\\" + std::string(300, 'a') + ".gbc";
    struct Case {
        const char* name;
        const char* path;
        size_t size;
    };
    const Case cases[] = {
        {"longer than 260 characters", long_path.c_str(), kPathBytes},
        {"empty", "", kPathBytes},
        {"null", nullptr, kPathBytes},
        {"output too small", "C:\\roms\\table.gbc", 8},
    };
    for (const Case& c : cases) {
        // The array has its full size in every case and only the size passed on shrinks. The 17
        // characters of C:\roms\table.gbc cannot fit in 8, and the marker text shows whether part
        // of them was written.
        char out[kPathBytes];
        std::strcpy(out, "untouched");
        EXPECT_FALSE(platform_full_path(c.path, out, c.size)) << c.name;
        EXPECT_STREQ(out, "untouched") << c.name;
    }
    // The folder before the two dots drops out, which leaves C:\table.gbc: 12 characters, or 13
    // with the terminator, the size used in the last call.
    char out[kPathBytes];
    ASSERT_TRUE(platform_full_path("C:\\roms\\..\\table.gbc", out, sizeof out));
    EXPECT_STREQ(out, "C:\\table.gbc");
    // Exactly the room needed, terminator included.
    ASSERT_TRUE(platform_full_path("C:\\table.gbc", out, 13));
    EXPECT_STREQ(out, "C:\\table.gbc");
}

TEST(ExeFolder, IsTheFolderOfThisProgram) {
    char folder[kPathBytes];
    ASSERT_TRUE(platform_exe_folder(folder, sizeof folder));
    const size_t n = std::strlen(folder);
    ASSERT_GT(n, 0u);
    // The folder comes without a closing backslash, so a caller adds one before a file name.
    EXPECT_NE(folder[n - 1], '\\');

    wchar_t module[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
    char module_utf8[kPathBytes];
    ASSERT_TRUE(wide_to_utf8(module, module_utf8, sizeof module_utf8));
    const std::string module_path = module_utf8;
    // Cutting the module path at n must give the folder first and then the backslash with the
    // program's name. The test therefore depends on the executable being called win32_tests.exe.
    EXPECT_EQ(module_path.substr(0, n), folder);
    EXPECT_EQ(module_path.substr(n), "\\win32_tests.exe");

    // A buffer too small for the folder.
    char small[8];
    // The refusal below is only certain if the folder is longer than the buffer, so that is
    // checked first.
    ASSERT_GT(n, sizeof small);
    EXPECT_FALSE(platform_exe_folder(small, sizeof small));
}

// The program's own files replace only a file that is not read-only; a file the user named may also
// be a device such as NUL, which is written as it is. Nothing else at the place is touched.
TEST_F(TempFolder, SavesLeaveReadOnlyFilesFoldersAndDevicesAlone) {
    // The file has to be written before it is made read-only, as the same call is expected to
    // refuse it afterwards.
    const std::string locked = folder + "\\locked.sav";
    ASSERT_EQ(write_output_file(locked.c_str(), "keep", 4), kFileFine);
    const std::wstring locked_wide = widen(locked);
    ASSERT_TRUE(SetFileAttributesW(locked_wide.c_str(), FILE_ATTRIBUTE_READONLY));
    make_folder("folder.state");
    const std::string in_folder = folder + "\\folder.state";
    struct Case {
        std::string path;
        int32_t own;     // what a save of the program's own says
        int32_t output;  // what a file the user named says
    };
    // The two columns differ only for the device, both as a bare name and behind a folder path.
    const Case cases[] = {
        {locked, kFileReadOnly, kFileReadOnly},
        {in_folder, kFileIsAFolder, kFileIsAFolder},
        {"NUL", kFileNotARegularFile, kFileFine},
        {folder + "\\NUL", kFileNotARegularFile, kFileFine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The question and the attempt must agree: save_file_atomic returns the same code that
        // platform_save_problem gives beforehand. Writing the temporary file alone is refused too,
        // even for the device.
        EXPECT_EQ(platform_save_problem(c.path.c_str()), c.own);
        EXPECT_EQ(save_file_atomic(c.path.c_str(), "new", 3), c.own);
        EXPECT_FALSE(write_temp_file(c.path.c_str(), kTempSuffix, "new", 3));
        EXPECT_EQ(write_output_file(c.path.c_str(), "new", 3), c.output);
    }
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(platform_read_file(locked.c_str(), 100, &data, &size), kReadFileDone);
    // The length comes from size, so the bytes need no terminator. The buffer is the caller's to
    // release with std::free.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "keep");
    std::free(data);
    EXPECT_TRUE(GetFileAttributesW(locked_wide.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(GetFileAttributesW(widen(in_folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // Nothing was left beside them: no temporary file, no file named after the device.
    EXPECT_EQ(sorted(list("*")), (std::vector<std::string>{"locked.sav"}));
    // DeleteFileW refuses a read-only file, so the attribute is cleared or the cleanup would leave
    // the file and its folder behind.
    SetFileAttributesW(locked_wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(TempFolder, OutputReplacesAFileWholeAndStaleTemporariesGo) {
    const std::string shot = folder + "\\shot.png";
    ASSERT_EQ(write_output_file(shot.c_str(), "first", 5), kFileFine);
    OutputFile out;
    ASSERT_EQ(output_file_open(&out, shot.c_str()), kFileFine);
    EXPECT_FALSE(out.in_place);
    std::fputs("second", out.stream);
    // Closing with false gives up the new content and still reports kFileFine. The read below must
    // find "first", so "second" may not have touched the file at its place.
    EXPECT_EQ(output_file_close(&out, false), kFileFine);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(platform_read_file(shot.c_str(), 100, &data, &size), kReadFileDone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "first");
    std::free(data);
    ASSERT_EQ(save_file_atomic(shot.c_str(), "third", 5), kFileFine);

    // For us.sav both us.sav.tmp and us.sav.main.tmp are to go, while us.sav.tmp2 stays because it
    // does not end in .tmp.
    make_file("us.sav.tmp");
    make_file("us.sav.main.tmp");
    make_file("us.sav.tmp2");
    make_folder("us.state.tmp");
    platform_remove_stale_temps((folder + "\\us.sav").c_str());
    platform_remove_stale_temps((folder + "\\us.state").c_str());
    EXPECT_EQ(sorted(list("*")), (std::vector<std::string>{"shot.png", "us.sav.tmp2"}));
    EXPECT_TRUE(GetFileAttributesW((folder_wide + L"\\us.state.tmp").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(TempFolder, ReadProblemSaysWhatTheSystemSaid) {
    make_folder("folder.gbc");
    EXPECT_EQ(platform_read_problem((folder + "\\missing.gbc").c_str()), kFileNoSuchFile);
    EXPECT_EQ(platform_read_problem((folder + "\\folder.gbc").c_str()), kFileIsAFolder);
    // Here 5000 letters make the name too long. In the next check the byte FF, which never occurs
    // in UTF-8, makes the name unreadable as text before any file is looked for.
    EXPECT_EQ(platform_read_problem((folder + "\\" + std::string(5000, 'n')).c_str()), kFileNameTooLong);
    EXPECT_EQ(platform_read_problem("\xFF\xFE.gbc"), kFileBadName);
}

}  // namespace
