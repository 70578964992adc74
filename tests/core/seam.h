// A controllable CoreMalloc for the storage-exhaustion tests.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/core_alloc.h"

namespace coretest {

// While alive, CoreMalloc succeeds for the first `granted` calls and then
// returns null; every requested size is recorded. Restores the previous
// function on destruction.
class MallocSeam {
public:
    explicit MallocSeam(int granted) {
        allow = granted;
        sizes.clear();
        previous = zidav::SetCoreMalloc(&MallocSeam::Fn);
    }
    ~MallocSeam() { zidav::SetCoreMalloc(previous); }
    MallocSeam(const MallocSeam&) = delete;
    MallocSeam& operator=(const MallocSeam&) = delete;

    static const std::vector<std::size_t>& Sizes() { return sizes; }
    static void Allow(int n) { allow = n; }

private:
    static void* Fn(std::size_t size) {
        sizes.push_back(size);
        if (allow <= 0)
            return nullptr;
        --allow;
        return std::malloc(size);
    }
    static inline int allow = 0;
    static inline std::vector<std::size_t> sizes;
    zidav::CoreMallocFn previous;
};

}  // namespace coretest
