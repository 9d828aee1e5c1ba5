// An allocation routine for the presentation that refuses on request, to drive the no-memory paths.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "present/present_alloc.h"

struct FailingAlloc {
    int allowed;  // allocations that succeed before the refusals start; -1 = all succeed
    int calls;
};

inline void* failing_alloc(void* user, size_t bytes) {
    auto* a = static_cast<FailingAlloc*>(user);
    const int n = a->calls++;
    if (a->allowed >= 0 && n >= a->allowed) return nullptr;
    return std::malloc(bytes);
}

// Installs the refusing allocator for one scope.
struct ScopedFailingAlloc {
    FailingAlloc state;
    explicit ScopedFailingAlloc(int allowed) : state{allowed, 0} { present_set_alloc(failing_alloc, &state); }
    ~ScopedFailingAlloc() { present_set_alloc(nullptr, nullptr); }
    ScopedFailingAlloc(const ScopedFailingAlloc&) = delete;
    ScopedFailingAlloc& operator=(const ScopedFailingAlloc&) = delete;
};
