// Allocation seam of the compression core.
#include "core_alloc.h"

#include <cstdlib>

namespace {
CoreMallocFn g_malloc = nullptr;
}

void* CoreMalloc(std::size_t size) {
    return g_malloc ? g_malloc(size) : std::malloc(size);
}

void CoreFree(void* block) {
    std::free(block);
}

CoreMallocFn SetCoreMalloc(CoreMallocFn fn) {
    CoreMallocFn previous = g_malloc;
    g_malloc = fn;
    return previous;
}
