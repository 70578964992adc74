// A controllable CoreMalloc for the storage-exhaustion tests.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core_alloc.h"

namespace coretest {

// While alive, CoreMalloc succeeds for the first `allow` calls and then
// returns null; every requested size is recorded. Restores the previous
// function on destruction.
class MallocSeam {
public:
    explicit MallocSeam(int allow) {
        allow_ = allow;
        sizes_.clear();
        previous_ = SetCoreMalloc(&MallocSeam::Fn);
    }
    ~MallocSeam() { SetCoreMalloc(previous_); }
    MallocSeam(const MallocSeam&) = delete;
    MallocSeam& operator=(const MallocSeam&) = delete;

    static const std::vector<std::size_t>& Sizes() { return sizes_; }
    static void Allow(int n) { allow_ = n; }

private:
    static void* Fn(std::size_t size) {
        sizes_.push_back(size);
        if (allow_ <= 0)
            return nullptr;
        --allow_;
        return std::malloc(size);
    }
    static inline int allow_ = 0;
    static inline std::vector<std::size_t> sizes_;
    CoreMallocFn previous_;
};

}  // namespace coretest
