#include <gtest/gtest.h>

#include <string>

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
    write_file(target + ".tmp", std::string("half a fi"));
    ASSERT_TRUE(write_file_atomic(target.c_str(), "whole", 5));
    EXPECT_EQ(read_file(target), "whole");
    EXPECT_FALSE(platform_file_exists((target + ".tmp").c_str()));
}

// Every way the write can fail leaves the old file as it was.
struct FailureCase {
    const char* name;
    void (*arrange)(const std::filesystem::path& dir);
    const char* target;
};

class AtomicWriteFailure : public AtomicWriteTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AtomicWriteFailure, LeavesTheOldFile) {
    const FailureCase& c = GetParam();
    const std::string target = path(c.target);
    write_file(path("keep.sav"), std::string("old contents"));
    c.arrange(dir);
    EXPECT_FALSE(write_file_atomic(target.c_str(), "new contents", 12));
    EXPECT_EQ(read_file(path("keep.sav")), "old contents");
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

TEST_F(AtomicWriteTest, EmptyPathWritesNothing) {
    EXPECT_FALSE(write_file_atomic("", "x", 1));
    EXPECT_FALSE(platform_file_exists(".tmp"));
}

TEST_F(AtomicWriteTest, OpenUtf8FileTakesNonAsciiNames) {
    const std::string target = path("r\xC3\xB6m \xE2\x82\xAC.sav");
    ASSERT_TRUE(write_file_atomic(target.c_str(), "abc", 3));
    FILE* f = open_utf8_file(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(AtomicWriteTest, SaverWritesOneJobAtATimeAndReportsFailure) {
    init_app();
    ASSERT_TRUE(saver_running());
    ASSERT_TRUE(saver_idle());
    saver_take_failure();
    const std::string target = path("battery.sav");
    const std::string data(32768, 'q');
    ASSERT_TRUE(saver_queue(target.c_str(), data.data(), data.size()));
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(target) == data);
    EXPECT_FALSE(saver_take_failure());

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
    EXPECT_LT(taken, 50);
    ASSERT_TRUE(saver_idle());
    EXPECT_TRUE(read_file(path("busy.sav")) == data);
}

}  // namespace
