// Start-up and shut-down: the command line, the settings' place, the main window's creation, the
// choice of the ROM, the self-test's run and report.
#pragma once

#include "host/app.h"
#include "host/main_state.h"

// The whole program: arguments as UTF-8 words, word 0 the program itself. Returns the exit code:
// 0 normally, after --help or --version and when no ROM was chosen, 1 without a main window, 2 when
// the self-test ROM fails, its duration is not a number of seconds from 0 up or its report cannot be
// written.
int corvane_main(MainState* ms, App* app, int argc, const char* const* argv);
// The choice of the ROM at start, in its fixed order; false when none opened.
bool choose_rom_at_start(MainState* ms, int argc, const char* const* argv);
