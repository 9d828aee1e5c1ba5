/*
 * Routes large allocations through a replaceable hook, or malloc without one, while each release
 * goes straight to free, whichever routine supplied the block.
 */
#include "present/present_alloc.h"

#include <cstdlib>

namespace {

PresentAllocFn g_alloc_fn = nullptr;
void* g_alloc_user = nullptr;

}  // namespace

void present_set_alloc(PresentAllocFn fn, void* user) {
    g_alloc_fn = fn;
    g_alloc_user = user;
}

void* present_alloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (g_alloc_fn) return g_alloc_fn(g_alloc_user, bytes);
    return std::malloc(bytes);
}

void present_release(void* block) { std::free(block); }
