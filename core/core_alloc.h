// Allocation seam of the compression core: every storage block goes through here.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace zidav {

// The core's malloc. Behaves as the run-time malloc unless a test has
// installed its own function with SetCoreMalloc.
void* CoreMalloc(std::size_t size);
// The core's free; freeing a null block is harmless.
void CoreFree(void* block);

// Makes a T in CoreMalloc memory: the module's new, which, unlike the run
// time's (even its nothrow form), throws nothing when storage runs out. Null
// when no memory can be had; an exception from T's constructor frees the
// memory and goes on to the caller.
template <class T, class... Args>
T* CoreNew(Args&&... args) {
    void* block = CoreMalloc(sizeof(T));
    if (block == nullptr)
        return nullptr;
#if defined(__cpp_exceptions)
    try {
        return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        CoreFree(block);
        throw;
    }
#else
    // Built without exceptions (WebAssembly): a constructor cannot throw.
    return new (block) T(std::forward<Args>(args)...);
#endif
}

// Destroys an object made by CoreNew, through a virtual destructor if it has one.
template <class T>
void CoreDelete(T* object) noexcept {
    if (object == nullptr)
        return;
    void* block = object;
    if constexpr (std::is_polymorphic<T>::value)
        block = dynamic_cast<void*>(object);
    object->~T();
    CoreFree(block);
}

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
