// Allocation seam of the compression core: every storage block goes through here.
#pragma once
#include <cstddef>

// The core's malloc. Behaves as the run-time malloc unless a test has
// installed its own function with SetCoreMalloc.
void* CoreMalloc(std::size_t size);
// The core's free; freeing a null block is harmless.
void CoreFree(void* block);

// Test seam: installs fn as the core's malloc (null restores the run-time
// malloc) and returns the previous one. Not thread-safe; tests only.
using CoreMallocFn = void* (*)(std::size_t);
CoreMallocFn SetCoreMalloc(CoreMallocFn fn);
