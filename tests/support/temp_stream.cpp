#include "tests/support/temp_stream.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

std::FILE* temp_stream() {
    if (std::FILE* f = std::tmpfile()) return f;
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("corvane-stream-" + std::to_string(stamp) + "-" + std::to_string(counter++) + ".tmp");
#ifdef _WIN32
        // T: keep it in memory where possible; D: delete it when closed.
        std::FILE* f = std::fopen(path.string().c_str(), "w+bTD");
#else
        std::FILE* f = std::fopen(path.string().c_str(), "w+b");
        if (f) std::filesystem::remove(path);  // the open stream keeps the data
#endif
        if (f) return f;
    }
    std::fprintf(stderr, "temp_stream: no temporary file could be created\n");
    std::abort();
}

std::string read_back(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}
