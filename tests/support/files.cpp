/*
 * Reads and writes whole files through C stdio, and makes and removes scratch folders with
 * std::filesystem.
 */
#include "tests/support/files.h"

#include <cstdio>
#include <random>
#include <system_error>

std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

bool write_file_bytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Zero bytes count as written without a call, so data may be null then.
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose comes first so that it runs even after a short write, and its result catches a failed
    // final flush.
    return std::fclose(f) == 0 && written;
}

std::filesystem::path make_scratch_dir(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
                                      ("corvane-" + name + "-" + std::to_string(std::random_device{}()));
    // create_directories returns false for a folder that already exists, so a name clash gives an
    // empty path, not a shared folder.
    if (ec || !std::filesystem::create_directories(dir, ec)) return {};
    return dir;
}

void remove_scratch_dir(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
