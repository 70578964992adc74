// Allocation seam of the compression core.
#include "core/core_alloc.h"

#include <atomic>
#include <cstdlib>

#include "platform/zidav_threads.h"

namespace zidav {
namespace {
CoreMallocFn g_malloc = nullptr;
std::atomic<unsigned long> g_mallocGeneration{0};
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
    CoreMallocFn previous = g_malloc;
    g_malloc = fn;
    g_mallocGeneration.fetch_add(1, std::memory_order_release);
    return previous;
}

unsigned long CoreMallocGeneration() noexcept {
    return g_mallocGeneration.load(std::memory_order_acquire);
}

}  // namespace zidav
