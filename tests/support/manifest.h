// The test-ROM manifest: one ROM a line, tab-separated, with a header line.
#pragma once

#include <string>
#include <vector>

struct ManifestEntry {
    std::string path;  // relative to the manifest's folder
    std::string source_repo;
    std::string how_to_judge;  // serial-text:WORD, blargg-memory-a000, mooneye-fibonacci, screenshot:PNG
    int max_frames;
    std::string expected;  // "pass" or "known-fail: reason"
};

// Splits one line on tabs only (paths hold spaces and commas); a trailing CR is dropped.
std::vector<std::string> split_tabs(const std::string& line);

// Parses manifest text. Returns false with a message naming the line when a row is malformed.
bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* entries, std::string* error);
bool read_manifest(const std::string& file, std::vector<ManifestEntry>* entries, std::string* error);

// The folder holding the shared test ROMs, from the build's CORVANE_SHARED_DIR.
std::string testrom_dir();
