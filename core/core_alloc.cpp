// Allocation seam of the compression core.
#include "core/core_alloc.h"

#include <cstdlib>

#include "platform/zidav_threads.h"
#include "core/z_stream.h"

namespace zidav {
namespace {
CoreMallocFn g_malloc = nullptr;
}  // namespace

void* CoreMalloc(std::size_t size) {
    void* block = g_malloc ? g_malloc(size) : std::malloc(size);
    // Counted per thread in a slot that takes no storage: this is the
    // moment when none can be had.
    if (block == nullptr)
        AddToThreadTally();
    return block;
}

unsigned long CoreAllocFailures() {
    return ThreadTally();
}

void CoreFree(void* block) {
    std::free(block);
}

CoreMallocFn SetCoreMalloc(CoreMallocFn fn) {
    ZBlockCacheRelease();
    CoreMallocFn previous = g_malloc;
    g_malloc = fn;
    return previous;
}

}  // namespace zidav
