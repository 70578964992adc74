// How the NPAPI face takes storage for its objects, texts and registry nodes:
// through the core's allocation seam, so that one test seam fails them all.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "core_alloc.h"
#include "core_block.h"
#include "unique_handle.h"

namespace zidav {

// Makes a T in CoreMalloc memory. Null when no memory can be had; an exception
// from T's constructor frees the memory and goes on to the caller.
template <class T, class... Args>
T* NpNew(Args&&... args) {
    void* block = CoreMalloc(sizeof(T));
    if (block == nullptr)
        return nullptr;
    try {
        return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        CoreFree(block);
        throw;
    }
}

// Destroys an object made by NpNew, through a virtual destructor if it has one.
template <class T>
void NpDelete(T* object) noexcept {
    if (object == nullptr)
        return;
    void* block = object;
    if constexpr (std::is_polymorphic<T>::value)
        block = dynamic_cast<void*>(object);
    object->~T();
    CoreFree(block);
}

// An object made by NpNew, destroyed with NpDelete.
template <class T>
using NpOwner = UniqueNullHandle<T*, &NpDelete<T>>;

// A text block from CoreMalloc.
using CoreText = CoreBlock<char>;

// A standard allocator over CoreMalloc, for the face's strings and map nodes;
// throws std::bad_alloc when CoreMalloc has no memory.
template <class T>
struct NpAllocator {
    using value_type = T;
    NpAllocator() = default;
    template <class U>
    NpAllocator(const NpAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = CoreMalloc(n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) { CoreFree(block); }
    template <class U>
    bool operator==(const NpAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const NpAllocator<U>&) const {
        return false;
    }
};

}  // namespace zidav
