/*
 * Checks that a file is replaced as a whole or not at all: the data goes to a temporary file
 * beside the target, which then takes the target's name. The first tests call write_file_atomic
 * directly, with stale, linked or blocked temporary names and with targets that cannot be
 * replaced. The later ones go through the saver, which writes on its own thread; they queue a job
 * and wait with saver_idle before they look at the file. The last test stops that thread between
 * its temporary file and the move while the foreground saves the same battery file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/rom_files.h"
#include "host/saver.h"
#include "host/settings.h"
#include "platform/platform.h"
#include "tests/host/host_fixture.h"

namespace {

class AtomicWriteTest : public HostTest {};

TEST_F(AtomicWriteTest, CreatesAndReplacesWithoutLeavingTheTemporaryFile) {
    const std::string target = path("battery.sav");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "first", 5));
    EXPECT_EQ(read_file(target), "first");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "second!", 7));
    EXPECT_EQ(read_file(target), "second!");
    EXPECT_FALSE(platform_file_exists((target + ".tmp").c_str()));
    // An empty file is a whole file too.
    ASSERT_TRUE(write_file_atomic(target.c_str(), "", 0));
    EXPECT_TRUE(platform_file_exists(target.c_str()));
    EXPECT_EQ(read_file(target), "");
}

TEST_F(AtomicWriteTest, StaleTemporaryFileFromAnEarlierRunIsReplaced) {
    const std::string target = path("corvane.ini");
    // Longer than the new contents on purpose: written over without being cut, it would give
    // "wholea fi".
    write_file(target + ".tmp", std::string("half a fi"));
    ASSERT_TRUE(write_file_atomic(target.c_str(), "whole", 5));
    EXPECT_EQ(read_file(target), "whole");
    EXPECT_FALSE(platform_file_exists((target + ".tmp").c_str()));
}

// Every way the write can fail leaves the old file as it was.
struct FailureCase {
    // Also serves as the gtest parameter name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Runs inside the test, because the folder it works in is not known when the cases are
    // registered.
    void (*arrange)(const std::filesystem::path& dir);
    const char* target;
};

class AtomicWriteFailure : public AtomicWriteTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AtomicWriteFailure, LeavesTheOldFile) {
    const FailureCase& c = GetParam();
    const std::string target = path(c.target);
    // Written for all cases, though it is the target in the first one alone. In the others it is a
    // neighbour that must not change either.
    write_file(path("keep.sav"), std::string("old contents"));
    c.arrange(dir);
    // Old and new contents are both 12 bytes long, so comparing sizes would not tell them apart;
    // the next check compares the text.
    EXPECT_FALSE(write_file_atomic(target.c_str(), "new contents", 12));
    EXPECT_EQ(read_file(path("keep.sav")), "old contents");
    // Nothing is left behind but what the case itself put there.
    if (std::string(c.name) != "temporary_is_a_folder") {
        EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWriteFailure,
    ::testing::Values(
        // The temporary name is taken by a folder: it cannot be opened.
        FailureCase{
            "temporary_is_a_folder",
            [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "keep.sav.tmp"); },
            "keep.sav"},
        // The target is a folder that is not empty: the complete temporary file cannot replace it.
        FailureCase{"target_is_a_folder",
                    [](const std::filesystem::path& d) {
                        std::filesystem::create_directory(d / "folder.sav");
                        write_file(d / "folder.sav" / "inside", std::string("x"));
                    },
                    "folder.sav"},
        FailureCase{"missing_folder", [](const std::filesystem::path&) {}, "no/such/folder/keep.sav"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// A stale temporary file is removed, not written into: what else shares its data or its name
// stays as it was.
TEST_F(AtomicWriteTest, StaleTemporaryFileIsRemovedFirstNotWrittenThrough) {
    const std::string target = path("game.state");
    write_file(path("other.bin"), std::string("other file"));
    // The temporary name and other.bin are now two names of one file. Opening the temporary name
    // for writing would empty other.bin as well, so the name has to be removed first.
    std::filesystem::create_hard_link(dir / "other.bin", target + ".tmp");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "new", 3));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(path("other.bin")), "other file") << "written through a second name";
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

#ifndef _WIN32
TEST_F(AtomicWriteTest, LinkAtTheTemporaryNameIsNotFollowed) {
    const std::string target = path("battery.sav");
    write_file(path("victim"), std::string("not yours"));
    // A plain open for writing would follow this link and overwrite victim.
    std::filesystem::create_symlink(dir / "victim", target + ".tmp");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "save", 4));
    EXPECT_EQ(read_file(path("victim")), "not yours");
    // Moving the link itself onto the target would leave a link there, through which the contents
    // could still read correctly.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(read_file(target), "save");
    // symlink_status looks at the name itself. A plain exists would follow a link and miss one
    // that points to nothing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".tmp")));
}

TEST_F(AtomicWriteTest, NewFileIsReadableByAllAndWritableByTheOwnerOnly) {
    // The usual mask of 022 would turn a request for 0666 into 0644 and hide a wrong mode. With
    // the mask at 0 the file shows exactly the mode that was asked for.
    const mode_t before = ::umask(0);
    const std::string target = path("corvane.ini");
    const bool written = write_file_atomic(target.c_str(), "x", 1);
    ::umask(before);
    // Checked after the mask is back, since a failed assertion leaves the function and would
    // otherwise pass a mask of 0 on to later tests.
    ASSERT_TRUE(written);
    const auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}
#endif

TEST_F(AtomicWriteTest, EmptyPathWritesNothing) {
    EXPECT_FALSE(write_file_atomic("", "x", 1));
    // An empty path plus the suffix would name this file in the working directory.
    EXPECT_FALSE(platform_file_exists(".tmp"));
}

TEST_F(AtomicWriteTest, OpenUtf8FileTakesNonAsciiNames) {
    // The escapes are the UTF-8 bytes of an o with two dots and of the euro sign.
    const std::string target = path("r\xC3\xB6m \xE2\x82\xAC.sav");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "abc", 3));
    FILE* f = open_utf8_file(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than is read, and zeroed, so that the text is terminated for the comparison.
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(AtomicWriteTest, SaverWritesOneJobAtATimeAndReportsFailure) {
    init_app();
    ASSERT_TRUE(saver_running());
    ASSERT_TRUE(saver_idle());
    // Drops a failure left from before, so that the check after the first job concerns that job
    // alone.
    saver_take_failure();
    const std::string target = path("battery.sav");
    const std::string data(32768, 'q');
    ASSERT_TRUE(saver_queue(target.c_str(), data.data(), data.size()));
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(target) == data);
    EXPECT_FALSE(saver_take_failure());

    // The job is accepted although its folder is missing: the failure comes up later, through
    // saver_take_failure. The path string dies at the end of this statement, so the saver needs
    // its own copy by then.
    ASSERT_TRUE(saver_queue(path("no/such/folder.sav").c_str(), "x", 1));
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(saver_take_failure());
    EXPECT_FALSE(saver_take_failure());  // reading cleared it
}

TEST_F(AtomicWriteTest, SaverTakesNoJobWhileBusy) {
    init_app();
    ASSERT_TRUE(saver_idle());
    const std::string data(32768, 'b');
    int taken = 0;
    // Queued back to back, the second normally finds the first still queued or being written.
    for (int i = 0; i < 50; i++) {
        if (saver_queue(path("busy.sav").c_str(), data.data(), data.size())) taken++;
    }
    EXPECT_GE(taken, 1);
    // One refusal among the 50 calls is enough. The jobs all carry the same bytes, so the file
    // must hold them whichever calls were taken.
    EXPECT_LT(taken, 50);
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(path("busy.sav")) == data);
}

// Holds the saver thread between its temporary file and the move until the test lets it go.
struct HeldWriter {
    std::mutex lock;
    std::condition_variable changed;
    // Set by the saver thread, while release is set by the test. Both are guarded by lock and
    // announced through the same condition variable, so each side waits with a predicate.
    bool written = false;
    bool release = false;
};

bool held_write(void* user, const char* path, const char* temp_suffix, const void* data, size_t length) {
    HeldWriter* h = static_cast<HeldWriter*>(user);
    // The real write comes before written is set, so a test that sees the flag finds the temporary
    // file complete. The saver does not get to its move until this function returns.
    const bool ok = write_temp_file(path, temp_suffix, data, length);
    std::unique_lock<std::mutex> lock(h->lock);
    h->written = true;
    h->changed.notify_all();
    // Bounded, so that a failing test cannot keep the thread for good.
    h->changed.wait_for(lock, std::chrono::seconds(30), [h] { return h->release; });
    return ok;
}

// Lets the thread go and puts the real writer back, however the test ends.
struct HeldWriterGuard {
    HeldWriter* held;
    // The lock is dropped before saver_idle, because the held thread needs it to wake up. The
    // writer is put back after the wait, when the thread should be done with held.
    ~HeldWriterGuard() {
        {
            std::lock_guard<std::mutex> lock(held->lock);
            held->release = true;
        }
        held->changed.notify_all();
        saver_idle();
        saver_set_writer(nullptr, nullptr);
    }
};

TEST_F(AtomicWriteTest, ForegroundSaveAfterTheSaverTimedOutNeitherTouchesNorLosesToItsWrite) {
    TestGames games;
    // An assertion that fails inside a helper leaves only the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
    ASSERT_NO_FATAL_FAILURE(open_rom("us.gbc"));
    const std::string sav = path("us.sav");
    uint32_t len = 0;
    uint8_t* ram = game_battery_ram(app->game, &len);
    ASSERT_NE(ram, nullptr);
    // Both values are derived from the present byte and wrap at 256, so the three differ whatever
    // the ROM starts with: 0xFF gives 0x00 and 0x01.
    const uint8_t older = static_cast<uint8_t>(ram[0] + 1);
    const uint8_t newer = static_cast<uint8_t>(ram[0] + 2);

    HeldWriter held;
    // Declared after held and so destroyed before it, which keeps held alive while the guard lets
    // the thread go.
    HeldWriterGuard guard{&held};
    ASSERT_TRUE(saver_idle());
    saver_set_writer(held_write, &held);
    ram[0] = older;
    // This save goes to the saver thread, which then stops in held_write.
    save_battery(app.get(), false, true);
    {
        std::unique_lock<std::mutex> lock(held.lock);
        // The predicate also covers a thread that was done before the wait began.
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(10), [&] { return held.written; }));
    }
    // Kept for comparison: the foreground save must not reuse the temporary name while the
    // thread's file is waiting there.
    const std::string thread_temp = read_file(sav + ".tmp");
    ASSERT_EQ(static_cast<uint8_t>(thread_temp.at(0)), older);

    ram[0] = newer;
    save_battery(app.get(), false, false);  // the wait for the thread gives up after about 3 s
    EXPECT_EQ(static_cast<uint8_t>(read_file(sav).at(0)), newer);
    EXPECT_TRUE(read_file(sav + ".tmp") == thread_temp) << "the thread's temporary file was written over";

    {
        std::lock_guard<std::mutex> lock(held.lock);
        held.release = true;
    }
    held.changed.notify_all();
    ASSERT_TRUE(saver_idle());
    // The released thread still has its older copy ready to move. It has to give that up, remove
    // its temporary file and report no failure.
    EXPECT_EQ(static_cast<uint8_t>(read_file(sav).at(0)), newer) << "the older copy replaced the newer";
    EXPECT_FALSE(std::filesystem::exists(sav + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(sav + ".main.tmp"));
    EXPECT_FALSE(saver_take_failure());
    EXPECT_EQ(app->battery_copy[0], newer);
}

}  // namespace
