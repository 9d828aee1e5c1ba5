// A battery save must survive the program being killed at any moment: the file on the disk is
// always one whole copy, the one before the interrupted write or the one it was writing.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/host/host_fixture.h"

namespace {

constexpr size_t kSaveBytes = 32768;
constexpr int kKills = 200;

// Generation g: its number in the first four bytes, then bytes that depend on g and on the
// position, so a file mixing two generations or cut short never matches any one of them.
void fill_generation(uint8_t* out, uint32_t g) {
    std::memcpy(out, &g, sizeof g);
    uint32_t x = g * 2654435761u + 1;
    for (size_t i = sizeof g; i < kSaveBytes; i++) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
}

// The generation held by a complete save, or -1 when the bytes are not exactly one generation.
int64_t generation_of(const std::string& bytes) {
    if (bytes.size() != kSaveBytes) return -1;
    uint32_t g;
    std::memcpy(&g, bytes.data(), sizeof g);
    std::vector<uint8_t> want(kSaveBytes);
    fill_generation(want.data(), g);
    return std::memcmp(want.data(), bytes.data(), kSaveBytes) == 0 ? g : -1;
}

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The child: writes generations first, first + 1, ... until it is killed, and after each write
// that returned reports the generation on the pipe. Only async-signal-safe calls besides the
// write itself; the time limit ends it should the parent never kill it.
[[noreturn]] void write_until_killed(const char* path, uint8_t* buffer, uint32_t first, int report_fd) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    const double give_up = monotonic_seconds() + 10.0;
    for (uint32_t g = first;; g++) {
        if (monotonic_seconds() > give_up) _exit(3);
        fill_generation(buffer, g);
        // A failed write ends the child with 100 + errno, so the parent can tell why.
        if (!write_file_atomic(path, buffer, kSaveBytes)) _exit(errno > 0 && errno < 100 ? 100 + errno : 4);
        if (write(report_fd, &g, sizeof g) != static_cast<ssize_t>(sizeof g)) _exit(5);
    }
}

// The last generation the child reported as written, or `none` when it reported nothing.
int64_t last_reported(int fd, int64_t none) {
    int64_t last = none;
    uint32_t g;
    for (;;) {
        const ssize_t n = read(fd, &g, sizeof g);
        if (n == static_cast<ssize_t>(sizeof g)) {
            last = g;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return last;  // end of the pipe: the child is gone and every report is read
        }
    }
}

// A folder of its own, named after the process: the kills take seconds, and another build's run of
// this test started at the same time must not share its files.
class BatteryKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("corvane_battery_kill_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

TEST_F(BatteryKillTest, SaveIsAlwaysTheOldOrTheNewCopyWhenTheWriterIsKilled) {
    const std::string save = path("game.sav");
    const std::string temp = save + ".tmp";
    std::vector<uint8_t> buffer(kSaveBytes);
    fill_generation(buffer.data(), 0);
    ASSERT_TRUE(write_file_atomic(save.c_str(), buffer.data(), kSaveBytes));

    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 50000);

    int64_t on_disk = 0;
    int with_leftover = 0;
    int changed = 0;
    for (int kill_no = 0; kill_no < kKills; kill_no++) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const uint32_t first = static_cast<uint32_t>(on_disk + 1);
        const pid_t child = fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            close(report[0]);
            write_until_killed(save.c_str(), buffer.data(), first, report[1]);
        }
        close(report[1]);
        const int us = delay_us(random);
        usleep(static_cast<useconds_t>(us));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const int64_t reported = last_reported(report[0], on_disk);
        close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "kill " << kill_no << ": the writer ended by itself, status " << status
            << (WIFEXITED(status) && WEXITSTATUS(status) > 100
                    ? std::string(": ") + std::strerror(WEXITSTATUS(status) - 100)
                    : std::string());

        const int64_t found = generation_of(read_file(save));
        ASSERT_NE(found, -1) << "kill " << kill_no << " after " << us
                             << " us: the save is not one whole copy";
        // The write after the last one reported may have been put in place just before the kill.
        ASSERT_TRUE(found == reported || found == reported + 1)
            << "kill " << kill_no << ": the save holds generation " << found << ", the writer had finished "
            << reported;
        if (platform_file_exists(temp.c_str())) with_leftover++;
        if (found != on_disk) changed++;
        on_disk = found;
    }
    // Both sides of the race were hit: kills during a write and kills after writes that landed.
    EXPECT_GT(with_leftover, 0);
    EXPECT_GT(changed, 0);

    // A leftover temporary file does not stand in the way of the next save.
    fill_generation(buffer.data(), 7);
    ASSERT_TRUE(write_file_atomic(save.c_str(), buffer.data(), kSaveBytes));
    EXPECT_EQ(generation_of(read_file(save)), 7);
    EXPECT_FALSE(platform_file_exists(temp.c_str()));
}

}  // namespace

#endif  // _WIN32
