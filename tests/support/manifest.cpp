/*
 * Turns manifest text into entries, one line at a time: split_tabs cuts the line into fields and
 * parse_manifest checks their count and the frame limit. The first bad line ends the parse, with
 * the entries before it left in the list.
 */
#include "tests/support/manifest.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::vector<std::string> split_tabs(const std::string& line) {
    std::string s = line;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        // Empty fields are kept: two tabs in a row give an empty one, and an empty line gives one
        // empty field.
        const size_t tab = s.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(s.substr(start));
            return fields;
        }
        fields.push_back(s.substr(start, tab - start));
        start = tab + 1;
    }
}

bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* entries, std::string* error) {
    entries->clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines count too, so the number in a message matches the file.
        number++;
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> f = split_tabs(line);
        if (number == 1 && !f.empty() && f[0] == "path") continue;
        if (f.size() != 5) {
            *error = "line " + std::to_string(number) + ": expected 5 tab-separated fields, got " +
                     std::to_string(f.size());
            return false;
        }
        errno = 0;
        char* end = nullptr;
        const long frames = std::strtol(f[3].c_str(), &end, 10);
        // Rejects an empty field, trailing text such as 60x, overflow, and values outside 1 to
        // 1000000, so the cast to int below fits.
        if (errno != 0 || end == f[3].c_str() || *end != 0 || frames < 1 || frames > 1000000) {
            *error = "line " + std::to_string(number) + ": bad max_frames '" + f[3] + "'";
            return false;
        }
        entries->push_back(ManifestEntry{f[0], f[1], f[2], static_cast<int>(frames), f[4]});
    }
    return true;
}

bool read_manifest(const std::string& file, std::vector<ManifestEntry>* entries, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot open " + file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_manifest(text.str(), entries, error);
}

std::string testrom_dir() { return std::string(CORVANE_SHARED_DIR) + "/testroms"; }
