// The subcommands of corvane-cli. Each takes the arguments after its name and
// returns the process exit code; output goes to the given streams.
#pragma once

#include <cstdio>

int cmd_info(int argc, char** argv, std::FILE* out, std::FILE* err);
int cmd_run(int argc, char** argv, std::FILE* out, std::FILE* err);
int cmd_testrom(int argc, char** argv, std::FILE* out, std::FILE* err);
int cmd_bench(int argc, char** argv, std::FILE* out, std::FILE* err);
// Built where FFmpeg's libraries are (CORVANE_HAVE_EXPORT), in tools/corvane-cli/cmd_export.cpp.
int cmd_export(int argc, char** argv, std::FILE* out, std::FILE* err);
