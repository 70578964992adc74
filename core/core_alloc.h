// Allocation seam of the compression core: every storage block goes through here.
#pragma once
#include <cstddef>

namespace zidav {

// The core's malloc. Behaves as the run-time malloc unless a test has
// installed its own function with SetCoreMalloc.
void* CoreMalloc(std::size_t size);
// The core's free; freeing a null block is harmless.
void CoreFree(void* block);

// How many CoreMalloc calls on this thread have found no storage so far.
// A caller compares the count before and after a codec call to tell a codec
// that failed for lack of storage from one that refused its input, without
// the codec's own answers changing.
unsigned long CoreAllocFailures();

// Test seam: installs fn as the core's malloc (null restores the run-time
// malloc) and returns the previous one. The zlib blocks the core keeps for
// reuse are freed first, so that the streams after it ask fn for each of
// their blocks, through the same path as always. Not thread-safe; tests only.
using CoreMallocFn = void* (*)(std::size_t);
CoreMallocFn SetCoreMalloc(CoreMallocFn fn);

}  // namespace zidav
