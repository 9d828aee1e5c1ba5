// FIFOs for the tests of readers that must refuse them. A reader that waits on one would hang the
// suite, so the action runs on its own thread and is set free from the FIFO's writing end when it
// does not return in time: such a regression fails its test instead of blocking forever.
#pragma once

#include <functional>
#include <string>

// False where the system has no FIFOs (Windows).
bool make_fifo(const std::string& path);

// Runs action; true when it returned within limit_seconds without anyone opening the FIFO's
// writing end.
bool returns_without_writer(const std::string& fifo, const std::function<void()>& action,
                            double limit_seconds = 5.0);
