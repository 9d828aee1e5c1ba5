// A scratch stream for capturing a command's output in tests.
#pragma once

#include <cstdio>
#include <string>

// Like std::tmpfile, which on Windows writes to the drive's root folder and can
// fail there: falls back to a uniquely named file in the temporary folder. Never null
// (a test that cannot get a stream fails at once).
std::FILE* temp_stream();
// Everything written to a scratch stream so far; closes it.
std::string read_back(std::FILE* f);
