// Allocation seam of the NPAPI face: its objects, texts and registry nodes.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// The face's malloc and free. NpMalloc behaves as the run-time malloc unless a
// test has installed its own function with SetNpMalloc.
void* NpMalloc(std::size_t size);
void NpFree(void* block);

// Test seam: installs fn as the face's malloc (null restores the run-time
// malloc) and returns the previous one. Not thread-safe; tests only.
using NpMallocFn = void* (*)(std::size_t);
NpMallocFn SetNpMalloc(NpMallocFn fn);

// Makes a T in NpMalloc memory. Null when no memory can be had; an exception
// from T's constructor frees the memory and goes on to the caller.
template <class T, class... Args>
T* NpNew(Args&&... args) {
    void* block = NpMalloc(sizeof(T));
    if (block == nullptr)
        return nullptr;
    try {
        return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        NpFree(block);
        throw;
    }
}

// Destroys an object made by NpNew, through a virtual destructor if it has one.
template <class T>
void NpDelete(T* object) {
    if (object == nullptr)
        return;
    void* block = object;
    if constexpr (std::is_polymorphic<T>::value)
        block = dynamic_cast<void*>(object);
    object->~T();
    NpFree(block);
}

// A standard allocator over NpMalloc, for the face's strings and map nodes;
// throws std::bad_alloc when NpMalloc has no memory.
template <class T>
struct NpAllocator {
    using value_type = T;
    NpAllocator() = default;
    template <class U>
    NpAllocator(const NpAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = NpMalloc(n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) { NpFree(block); }
    template <class U>
    bool operator==(const NpAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const NpAllocator<U>&) const {
        return false;
    }
};
