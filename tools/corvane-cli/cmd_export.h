// corvane-cli export: a replay as a video of the whole table with its sound.
#pragma once

#include <cstddef>
#include <cstdio>

struct GameContext;
struct Replay;

constexpr int kExportDefaultScale = 3;
constexpr int kExportMaxScale = 8;

extern const char kExportUsage[];

struct ExportOptions {
    const char* replay_path = nullptr;
    const char* rom_path = nullptr;
    const char* video_path = nullptr;
    int scale = kExportDefaultScale;
    int filter = 0;  // FilterKind
    int colors = 0;  // ColorMode
    long from = 0;   // first frame in the video, from 1; 0: the first
    long to = 0;     // last frame in the video; 0: the last
};

// False with a one-line message (no newline).
bool parse_export_options(int argc, char** argv, ExportOptions* o, char* error, size_t error_size);

// Plays the replay on ctx (a game just opened with the program's settings, of the replay's ROM) and
// writes the video; the exit code. Progress lines go to err, the closing line to out.
int export_replay(GameContext* ctx, const Replay* r, const ExportOptions* o, std::FILE* out, std::FILE* err);
