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

// Runs action; true when it returned within limit_seconds without anyone opening the FIFO's reading
// end. A writer that waits on it is set free by a reader that comes and goes.
bool returns_without_reader(const std::string& fifo, const std::function<void()>& action,
                            double limit_seconds = 5.0);

// A character device of the null kind at path, made with mknod: a device the tests may see replaced
// without harm to the machine. False when the system does not let this process make one (not root,
// or Windows).
bool make_null_device(const std::string& path);

// Whether path is still a character device of the null kind (not followed through a link).
bool is_null_device(const std::string& path);
