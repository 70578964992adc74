// Allocation seam of the compression core.
#include "core_alloc.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {
CoreMallocFn g_malloc = nullptr;

#if defined(_WIN32)
// mingw's thread_local is emulated: its first use on a thread takes storage
// through a once-guard that does not check its own allocation, and that first
// use would be the first failed CoreMalloc. A system TLS slot, taken at load
// and given back at unload, counts without allocating. Until it is taken (and
// if it cannot be) nothing is counted: ready is false from zero-initialisation.
class FailureSlot {
public:
    FailureSlot() {
        index = TlsAlloc();
        ready = index != TLS_OUT_OF_INDEXES;
    }
    FailureSlot(const FailureSlot&) = delete;
    FailureSlot& operator=(const FailureSlot&) = delete;
    ~FailureSlot() {
        if (ready)
            TlsFree(index);
        ready = false;
    }

    void Count() const {
        if (ready)
            TlsSetValue(index, reinterpret_cast<void*>(Get() + 1));
    }
    uintptr_t Get() const { return ready ? reinterpret_cast<uintptr_t>(TlsGetValue(index)) : 0; }

private:
    bool ready;
    DWORD index;
};
FailureSlot g_failureSlot;

void CountFailure() {
    g_failureSlot.Count();
}

unsigned long Failures() {
    return static_cast<unsigned long>(g_failureSlot.Get());
}
#else
thread_local unsigned long t_failures = 0;

void CountFailure() {
    ++t_failures;
}

unsigned long Failures() {
    return t_failures;
}
#endif
}  // namespace

void* CoreMalloc(std::size_t size) {
    void* block = g_malloc ? g_malloc(size) : std::malloc(size);
    if (block == nullptr)
        CountFailure();
    return block;
}

unsigned long CoreAllocFailures() {
    return Failures();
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
