// Allocation seam of the NPAPI face.
#include "np_alloc.h"

#include <cstdlib>

namespace {
NpMallocFn g_malloc = nullptr;
}

void* NpMalloc(std::size_t size) {
    return g_malloc ? g_malloc(size) : std::malloc(size);
}

// Blocks always go to std::free, so a function given to SetNpMalloc must return null or memory
// from malloc.
void NpFree(void* block) {
    std::free(block);
}

NpMallocFn SetNpMalloc(NpMallocFn fn) {
    NpMallocFn previous = g_malloc;
    g_malloc = fn;
    return previous;
}
