// The saver writes every battery save on its one thread: a long run of saves starts no threads
// (each new one would bring its own stack and, on Linux, its own malloc arena).
#ifdef __linux__

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/saver.h"
#include "host/settings.h"
#include "tests/host/host_fixture.h"

namespace {

// The process's mapped size in KiB: a thread never joined keeps its stack mapped (8 MiB), a new
// malloc arena reserves 64 MiB.
long mapped_kb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = -1;
    if (f) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
        std::fclose(f);
    }
    return pages < 0 ? -1 : pages * (sysconf(_SC_PAGESIZE) / 1024);
}

size_t thread_count() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        n++;
    }
    return n;
}

using SaverThread = HostTest;

TEST_F(SaverThread, ManySavesRunOnTheOneSaverThread) {
    init_app();
    ASSERT_TRUE(saver_running());
    ASSERT_TRUE(saver_idle());
    const std::string target = path("game.sav");
    std::vector<uint8_t> data(32768);
    ASSERT_TRUE(saver_queue(target.c_str(), data.data(), data.size()));
    ASSERT_TRUE(saver_idle());
    const size_t threads = thread_count();
    const long mapped = mapped_kb();

    for (int i = 1; i <= 20; i++) {
        data[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        ASSERT_TRUE(saver_queue(target.c_str(), data.data(), data.size())) << i;
        ASSERT_TRUE(saver_idle()) << i;
        ASSERT_EQ(read_file(target), std::string(data.begin(), data.end())) << i;
    }
    EXPECT_FALSE(saver_take_failure());
    EXPECT_EQ(thread_count(), threads);
    EXPECT_LT(mapped_kb() - mapped, 1024) << "a thread stack or a malloc arena more";
}

}  // namespace

#endif
