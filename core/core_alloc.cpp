// Allocation seam of the compression core.
#include "core_alloc.h"

#include <cstdlib>

namespace {
CoreMallocFn g_malloc = nullptr;
thread_local unsigned long t_failures = 0;
}  // namespace

void* CoreMalloc(std::size_t size) {
    void* block = g_malloc ? g_malloc(size) : std::malloc(size);
    if (block == nullptr)
        ++t_failures;
    return block;
}

unsigned long CoreAllocFailures() {
    return t_failures;
}

void CoreFree(void* block) {
    std::free(block);
}

CoreMallocFn SetCoreMalloc(CoreMallocFn fn) {
    CoreMallocFn previous = g_malloc;
    g_malloc = fn;
    return previous;
}

bool CoreMallocReplaced() {
    return g_malloc != nullptr;
}
