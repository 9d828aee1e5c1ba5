// What stands at a file's place decides how it is written: the program's own files replace only a
// regular file that may be written, a file the user named may also be a FIFO or a device that is
// written as it is, and nothing waits for a FIFO's reader.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/host/host_fixture.h"
#include "tests/support/fifo.h"

namespace {

namespace fs = std::filesystem;

class SpecialFiles : public HostTest {
protected:
    bool is_fifo(const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    mode_t mode_of(const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    bool leftover(const std::string& p) { return fs::exists(fs::symlink_status(p + ".tmp")); }
};

// Each thing at the target's place, what a save of the program's own says, and that it is still
// there as it was.
struct OwnTargetCase {
    const char* name;
    bool (*make)(const std::string& path);  // false: the system cannot make it here
    int32_t problem;
    bool (*unchanged)(const std::string& path);
};

bool make_read_only(const std::string& p) {
    write_file(p, std::string("keep me"));
    return ::chmod(p.c_str(), 0444) == 0;
}
bool read_only_unchanged(const std::string& p) {
    struct stat st;
    return read_file(p) == "keep me" && ::lstat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0444;
}
bool make_folder(const std::string& p) { return fs::create_directory(p); }
bool still_folder(const std::string& p) { return fs::is_directory(fs::symlink_status(p)) && fs::is_empty(p); }
bool still_fifo(const std::string& p) { return fs::is_fifo(fs::symlink_status(p)); }
bool make_socket(const std::string& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || p.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}
bool still_socket(const std::string& p) { return fs::is_socket(fs::symlink_status(p)); }

const OwnTargetCase kOwnTargets[] = {
    {"fifo", make_fifo, kFileNotARegularFile, still_fifo},
    {"device", make_null_device, kFileNotARegularFile, is_null_device},
    {"empty_folder", make_folder, kFileIsAFolder, still_folder},
    {"socket", make_socket, kFileNotARegularFile, still_socket},
    {"read_only_file", make_read_only, kFileReadOnly, read_only_unchanged},
};

TEST_F(SpecialFiles, OwnFileSaveReplacesOnlyAWritableRegularFile) {
    for (const OwnTargetCase& c : kOwnTargets) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        if (!c.make(target)) {
            std::printf("skipped %s: this process cannot make one here (needs root)\n", c.name);
            continue;
        }
        EXPECT_EQ(platform_save_problem(target.c_str()), c.problem);
        EXPECT_EQ(save_file_atomic(target.c_str(), "new", 3), c.problem);
        // The saver thread's halves refuse it the same way.
        EXPECT_FALSE(write_temp_file(target.c_str(), kTempSuffix, "new", 3));
        EXPECT_TRUE(c.unchanged(target));
        EXPECT_FALSE(leftover(target));
    }
}

// A file the user named takes FIFOs and character devices as they are; the rest as the own files.
TEST_F(SpecialFiles, OutputRefusesFoldersSocketsAndReadOnlyFiles) {
    for (const OwnTargetCase& c : kOwnTargets) {
        if (c.problem == kFileNotARegularFile && std::string(c.name) != "socket") continue;
        SCOPED_TRACE(c.name);
        const std::string target = path(c.name);
        ASSERT_TRUE(c.make(target));
        EXPECT_EQ(write_output_file(target.c_str(), "new", 3), c.problem);
        EXPECT_TRUE(c.unchanged(target));
        EXPECT_FALSE(leftover(target));
    }
}

TEST_F(SpecialFiles, OutputToADeviceIsWrittenInPlace) {
    const std::string device = path("null");
    if (!make_null_device(device)) GTEST_SKIP() << "mknod needs root";
    EXPECT_EQ(write_output_file(device.c_str(), "picture", 7), kFileFine);
    EXPECT_TRUE(is_null_device(device)) << "the device was replaced";
    EXPECT_FALSE(leftover(device));
    // A link to it too: the device is written, the link stays a link.
    fs::create_symlink(device, path("link"));
    EXPECT_EQ(write_output_file(path("link").c_str(), "picture", 7), kFileFine);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_TRUE(is_null_device(device));
}

TEST_F(SpecialFiles, OutputToAFifoGoesToItsReader) {
    const std::string fifo = path("fifo");
    ASSERT_TRUE(make_fifo(fifo));
    std::string got;
    std::atomic<bool> reader_open{false};
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        reader_open = true;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        ::close(fd);
    });
    // The reader's open waits for a writer; the writer opens without waiting, so it may come first
    // and find nobody: then it is tried again.
    int32_t problem = kFileNoReader;
    for (int i = 0; i < 500 && problem == kFileNoReader; i++) {
        problem = write_output_file(fifo.c_str(), "frames", 6);
        if (problem == kFileNoReader) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!reader_open) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_EQ(problem, kFileFine);
    EXPECT_EQ(got, "frames");
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_FALSE(leftover(fifo));
}

TEST_F(SpecialFiles, OutputToAFifoWithoutReaderIsRefusedAtOnce) {
    const std::string fifo = path("fifo");
    ASSERT_TRUE(make_fifo(fifo));
    int32_t problem = kFileFine;
    EXPECT_TRUE(returns_without_reader(fifo, [&] { problem = write_output_file(fifo.c_str(), "x", 1); }))
        << "the writer waited for a reader";
    EXPECT_EQ(problem, kFileNoReader);
    EXPECT_STREQ(file_problem_text(problem), "nobody reads the FIFO");
    EXPECT_TRUE(is_fifo(fifo));
}

// A regular file keeps its permission bits across a save, whichever way it is written.
TEST_F(SpecialFiles, ReplacedFileKeepsItsMode) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0200}}) {
        const std::string own = path("own.sav");
        const std::string out = path("out.png");
        for (const std::string& p : {own, out}) {
            write_file(p, std::string("old"));
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        }
        EXPECT_EQ(save_file_atomic(own.c_str(), "new", 3), kFileFine);
        EXPECT_EQ(write_output_file(out.c_str(), "new", 3), kFileFine);
        for (const std::string& p : {own, out}) {
            SCOPED_TRACE(p + " " + std::to_string(mode));
            EXPECT_EQ(mode_of(p), mode);
            ::chmod(p.c_str(), 0600);
            EXPECT_EQ(read_file(p), "new");
        }
    }
}

// An output file that could not be finished leaves the old one whole, and nothing beside it.
TEST_F(SpecialFiles, OutputNotKeptLeavesTheOldFile) {
    const std::string target = path("shot.png");
    write_file(target, std::string("old picture"));
    OutputFile out;
    ASSERT_EQ(output_file_open(&out, target.c_str()), kFileFine);
    EXPECT_FALSE(out.in_place);
    std::fputs("half a pic", out.stream);
    EXPECT_EQ(read_file(target), "old picture");
    EXPECT_EQ(output_file_close(&out, false), kFileFine);
    EXPECT_EQ(read_file(target), "old picture");
    EXPECT_FALSE(leftover(target));
}

// Only the exact temporary names, and only regular files of them, are taken away.
TEST_F(SpecialFiles, StaleTemporariesAreRemovedAndNothingElse) {
    write_file(path("us.sav.tmp"), std::string("half"));
    write_file(path("us.sav.main.tmp"), std::string("half"));
    write_file(path("us.sav.tmp2"), std::string("not ours"));
    write_file(path("us.sav"), std::string("save"));
    write_file(path("victim"), std::string("not ours"));
    fs::create_symlink(path("victim"), path("us.state.tmp"));
    fs::create_directory(path("b.sav.tmp"));
    ASSERT_TRUE(make_fifo(path("b.sav.main.tmp")));
    platform_remove_stale_temps(path("us.sav").c_str());
    platform_remove_stale_temps(path("us.state").c_str());
    platform_remove_stale_temps(path("b.sav").c_str());
    EXPECT_FALSE(fs::exists(path("us.sav.tmp")));
    EXPECT_FALSE(fs::exists(path("us.sav.main.tmp")));
    EXPECT_EQ(read_file(path("us.sav.tmp2")), "not ours");
    EXPECT_EQ(read_file(path("us.sav")), "save");
    EXPECT_TRUE(fs::is_symlink(path("us.state.tmp")));
    EXPECT_EQ(read_file(path("victim")), "not ours");
    EXPECT_TRUE(fs::is_directory(path("b.sav.tmp")));
    EXPECT_TRUE(is_fifo(path("b.sav.main.tmp")));
}

// What the system said about a path that cannot be read, not always "no such file".
TEST_F(SpecialFiles, ReadProblemSaysWhatTheSystemSaid) {
    fs::create_symlink("loop", path("loop"));
    fs::create_directory(path("closed"));
    write_file(path("closed/rom.gbc"), std::string("rom"));
    ::chmod(path("closed").c_str(), 0);
    write_file(path("rom.gbc"), std::string("rom"));
    struct Case {
        std::string path;
        int32_t problem;
        const char* text;
    };
    const Case cases[] = {
        {path("missing.gbc"), kFileNoSuchFile, "no such file"},
        {path("loop"), kFileTooManyLinks, "too many levels of symbolic links"},
        {path("rom.gbc/inside"), kFileNoSuchFile, "no such file"},
        {path("") + std::string(5000, 'n'), kFileNameTooLong, "name too long"},
        {path("") + std::string(1100, 'n'), kFileNameTooLong, "name too long"},
        {path("closed/rom.gbc"), kFilePermissionDenied, "permission denied"},
        {path("closed"), kFileIsAFolder, "it is a folder"},
        {path("rom.gbc"), kFileFine, "no problem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        if (c.problem == kFilePermissionDenied && ::geteuid() == 0) {
            std::printf("skipped the folder that may not be entered: root enters every folder\n");
            continue;
        }
        EXPECT_EQ(platform_read_problem(c.path.c_str()), c.problem);
        EXPECT_STREQ(file_problem_text(platform_read_problem(c.path.c_str())), c.text);
    }
    ::chmod(path("closed").c_str(), 0700);
}

}  // namespace
#endif
