// Files in the tests: read and written whole, and scratch folders of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string& path);
// Writes the size bytes at data as the whole file; false unless all were written and it closed.
bool write_file_bytes(const std::string& path, const uint8_t* data, size_t size);
inline bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return write_file_bytes(path, bytes.data(), bytes.size());
}

// A new folder corvane-NAME-NUMBER in the temporary folder, the number random so that test
// programs run side by side keep apart; empty when it cannot be made.
std::filesystem::path make_scratch_dir(const std::string& name);
// Removes the folder with all it holds; nothing for an empty path.
void remove_scratch_dir(const std::filesystem::path& dir);
