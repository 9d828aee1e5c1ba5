// Where the presentation's large buffers come from. A buffer that cannot be had switches its stage
// off for one call, so tests route the allocations through a hook that can refuse them.
#pragma once

#include <cstddef>

// Returns memory that std::free can release, or null to refuse.
using PresentAllocFn = void* (*)(void* user, size_t bytes);

// Installs an allocation routine; null restores std::malloc.
void present_set_alloc(PresentAllocFn fn, void* user);
// Null when the memory cannot be had (also for a size of 0).
void* present_alloc(size_t bytes);
void present_release(void* block);
