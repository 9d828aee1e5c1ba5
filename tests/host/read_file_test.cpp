// Every reader of the program takes regular files of its format's size only: FIFOs, folders and
// devices are refused without being waited on, and nothing beyond the limit is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "game/save_state.h"
#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "platform/platform.h"
#include "tests/host/host_fixture.h"
#include "tests/support/fifo.h"

namespace {

// The tests in this fixture go through read(), which calls platform_read_file and checks what it
// did with the buffer on both outcomes, then hands back the result code for the test to judge.
class ReadFileTest : public HostTest {
protected:
    // The result of platform_read_file, with the bytes it gave checked against the file.
    int32_t read(const std::string& p, uint64_t limit, uint64_t* size = nullptr) {
        // A non-null start value, so that a refusal passes only if platform_read_file sets the
        // pointer to null itself; n starts at a value no test file has for the same reason.
        uint8_t* data = reinterpret_cast<uint8_t*>(this);
        uint64_t n = 12345;
        const int32_t result = platform_read_file(p.c_str(), limit, &data, &n);
        if (size) *size = n;
        if (result == kReadFileDone) {
            EXPECT_NE(data, nullptr);
            if (data) {
                // The zero is not counted in n, so the buffer holds at least n + 1 bytes and can
                // be read as text.
                EXPECT_EQ(data[n], 0) << "one zero byte after the file";
                EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), read_file(p));
            }
        } else {
            EXPECT_EQ(data, nullptr) << "a refusal hands out no buffer";
        }
        // The buffer is the caller's to free. After a refusal the pointer is null, which free
        // accepts.
        std::free(data);
        return result;
    }
};

TEST_F(ReadFileTest, TakesRegularFilesOfOneToTheLimitBytes) {
    write_file(dir / "five", std::string("12345"));
    write_file(dir / "empty", std::string());
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        uint64_t limit;
        int32_t result;
        uint64_t size;  // as reported
    };
    // The limit itself is allowed: 5 bytes pass at 5 and are refused at 4. A file too large still
    // reports its real size, while the other refusals report 0.
    const Case cases[] = {
        {"five", 5, kReadFileDone, 5},       {"five", 100, kReadFileDone, 5},
        {"five", 4, kReadFileTooLarge, 5},   {"empty", 5, kReadFileEmpty, 0},
        {"folder", 5, kReadFileNotAFile, 0}, {"missing", 5, kReadFileMissing, 0},
    };
    for (const Case& c : cases) {
        uint64_t size = 99;
        EXPECT_EQ(read(path(c.name), c.limit, &size), c.result) << c.name << " " << c.limit;
        EXPECT_EQ(size, c.size) << c.name << " " << c.limit;
    }
    EXPECT_EQ(read("", 5), kReadFileMissing);
}

TEST_F(ReadFileTest, LargeFileBeyondTheLimitIsNotRead) {
    const std::string big = path("big.state");
    write_file(big, std::string("QVRX"));
    std::filesystem::resize_file(big, uint64_t{1} << 33);  // sparse: 8 GiB that cost nothing
    uint64_t size = 0;
    EXPECT_EQ(read(big, kStateSize, &size), kReadFileTooLarge);
    // 2 to the 33rd does not fit 32 bits and would be cut to 0, so the size has to stay 64 bits
    // wide all the way.
    EXPECT_EQ(size, uint64_t{1} << 33);
}

#ifdef _WIN32
TEST_F(ReadFileTest, DevicesAreNotFiles) {
    for (const char* device : {"NUL", "\\\\.\\NUL"})
        EXPECT_EQ(read(device, 100), kReadFileNotAFile) << device;
}
#else
TEST_F(ReadFileTest, FifosAndDevicesAreRefusedWithoutWaiting) {
    const std::string fifo = path("fifo");
    ASSERT_TRUE(make_fifo(fifo));
    int32_t result = -1;
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader must find out
    // the file's kind without that wait.
    EXPECT_TRUE(returns_without_writer(fifo, [&] { result = read(fifo, 100); }));
    EXPECT_EQ(result, kReadFileNotAFile);
    // /dev/zero has no end and /dev/null ends at once, so neither may get past the check of its
    // kind: one would be read to the limit, the other pass for an empty file.
    EXPECT_EQ(read("/dev/zero", 100), kReadFileNotAFile);
    EXPECT_EQ(read("/dev/null", 100), kReadFileNotAFile);
}

// Each file the program reads, replaced by a FIFO nobody writes to: refused as its reader refuses a
// file that cannot be read, at once.
struct FifoCase {
    const char* name;
    const char* fifo;                               // in the test's folder
    void (*act)(App* app, const std::string& dir);  // runs with the FIFO in place
    void (*check)(App* app, const std::string& dir);
};

std::string in(const std::string& dir, const char* name) {
    return (std::filesystem::path(dir) / name).string();
}

// In each row act runs the reader while the FIFO is in place and check looks at what it left. The
// lambdas capture nothing, so they get the app and the folder as arguments.
const FifoCase kFifoCases[] = {
    {"rom", "fifo.gbc",
     [](App* app, const std::string& dir) {
         char error[1024] = {};
         EXPECT_FALSE(app_open_rom(app, in(dir, "fifo.gbc").c_str(), error, sizeof error));
         EXPECT_EQ(std::string(error),
                   "This file cannot be read (not a regular file):\n" + in(dir, "fifo.gbc"));
     },
     [](App* app, const std::string& dir) { EXPECT_EQ(std::string(app->rom_path), in(dir, "us.gbc")); }},
    {"battery_save", "us.sav",
     [](App* app, const std::string& dir) {
         char error[1024] = {};
         EXPECT_TRUE(app_open_rom(app, in(dir, "us.gbc").c_str(), error, sizeof error)) << error;
     },
     [](App* app, const std::string&) {
         uint32_t len = 0;
         const uint8_t* ram = game_battery_ram(app->game, &len);
         ASSERT_NE(ram, nullptr);
         EXPECT_EQ(app->battery_copy_len, len);
     }},
    {"state", "us.state", [](App* app, const std::string&) { quick_load(app); },
     [](App* app, const std::string&) { EXPECT_STREQ(app->message, "No saved state (F5 to save one)"); }},
    {"settings", "corvane.ini",
     [](App* app, const std::string& dir) {
         // Settings are read at start-up, so the app is released and initialised again over the
         // FIFO.
         app_release(app);
         app_init(app, in(dir, "corvane.ini").c_str());
         app_connect_rooms(app);
     },
     [](App* app, const std::string&) { EXPECT_EQ(app->settings.remembered_rom[0], 0) << "the defaults"; }},
    {"legacy_path_file", "corvane.cfg",
     [](App*, const std::string& dir) {
         char out[64] = "x";
         EXPECT_FALSE(read_legacy_rom_path(in(dir, "corvane.cfg").c_str(), out, sizeof out));
         EXPECT_STREQ(out, "");
     },
     [](App*, const std::string&) {}},
    {"legacy_settings", "maltrey.ini",
     [](App*, const std::string& dir) {
         adopt_legacy_settings(in(dir, "new.ini").c_str(), in(dir, "maltrey.ini").c_str());
     },
     [](App*, const std::string& dir) { EXPECT_FALSE(std::filesystem::exists(in(dir, "new.ini"))); }},
};

TEST_F(ReadFileTest, EveryReaderRefusesAFifoAtOnce) {
    TestGames games;
    std::string error;
    ASSERT_TRUE(make_test_games(&games, &error)) << error;
    write_file(dir / "us.gbc", games.us_rom);
    for (const FifoCase& c : kFifoCases) {
        SCOPED_TRACE(c.name);
        app_release(app.get());
        init_app();
        app->open_game = open_test_game;
        app->open_game_user = &games;
        char text[1024] = {};
        // Opened before the FIFO is put in place, so a wait noticed below is that of the reader in
        // act.
        ASSERT_TRUE(app_open_rom(app.get(), path("us.gbc").c_str(), text, sizeof text)) << text;
        // A file of that name may be there already, and a FIFO cannot be made over it; remove on a
        // missing name is no error.
        std::filesystem::remove(dir / c.fifo);
        ASSERT_TRUE(make_fifo(path(c.fifo)));
        const std::string folder = dir.string();
        EXPECT_TRUE(returns_without_writer(path(c.fifo), [&] { c.act(app.get(), folder); }))
            << "the reader waited on the FIFO";
        c.check(app.get(), folder);
        // Taken away before the next case, whose init_app and app_open_rom could otherwise meet
        // it.
        std::filesystem::remove(dir / c.fifo);
    }
}
#endif

// A state file is read up to a state's size; a longer file is a state that cannot be loaded, and one
// above 64 MiB no state at all.
TEST_F(ReadFileTest, QuickLoadReadsNoMoreThanAState) {
    TestGames games;
    ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
    ASSERT_NO_FATAL_FAILURE(open_rom("us.gbc"));
    quick_save(app.get());
    const std::string state = read_file(dir / "us.state");
    ASSERT_EQ(state.size(), kStateSize);
    struct Case {
        uint64_t size;
        const char* message;
    };
    const Case cases[] = {
        {kStateSize, "State loaded"},
        {kStateSize - 1, "This saved state cannot be loaded"},
        {kStateSize + 1, "This saved state cannot be loaded"},
        {kStateFileMaxBytes, "This saved state cannot be loaded"},
        {kStateFileMaxBytes + 1, "No saved state (F5 to save one)"},
    };
    for (const Case& c : cases) {
        // Written whole again each time, because resize_file cuts the file or pads it with zeros.
        // One byte more than a state is therefore a valid state with a zero behind it, and is
        // still refused.
        write_file(dir / "us.state", state);
        std::filesystem::resize_file(dir / "us.state", c.size);
        // Cleared because three cases in a row expect the same text, so a load that said nothing
        // would otherwise pass on the old message.
        app->message[0] = 0;
        quick_load(app.get());
        EXPECT_STREQ(app->message, c.message) << c.size;
    }
}

}  // namespace
