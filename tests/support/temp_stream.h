// A scratch stream for capturing a command's output in tests.
#pragma once

#include <cstdio>

// Like std::tmpfile, which on Windows writes to the drive's root folder and can
// fail there: falls back to a uniquely named file in the temporary folder. Never null
// (a test that cannot get a stream fails at once).
std::FILE* temp_stream();
