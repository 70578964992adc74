// Storage failures through the core's allocation seam, and the cases that fail
// each storage request of NP_Initialize and NPP_New in turn. They need the
// face linked in (the seam is not exported): natively, and under Wine in a
// program that links the face's objects.
#pragma once
#include <cstddef>

#include "tests/npapi/check.h"
#include "core/core_alloc.h"

namespace npt {

// Installs a CoreMalloc for one scope, and the run-time malloc again after it.
class CoreMallocOverride {
public:
    explicit CoreMallocOverride(zidav::CoreMallocFn fn) { zidav::SetCoreMalloc(fn); }
    CoreMallocOverride(const CoreMallocOverride&) = delete;
    CoreMallocOverride& operator=(const CoreMallocOverride&) = delete;
    ~CoreMallocOverride() { zidav::SetCoreMalloc(nullptr); }
};

// For one scope, CoreMalloc lets letThrough requests pass, fails the next one
// and then lets every later one pass again.
class FailingCoreMalloc {
public:
    explicit FailingCoreMalloc(int letThrough);
    FailingCoreMalloc(const FailingCoreMalloc&) = delete;
    FailingCoreMalloc& operator=(const FailingCoreMalloc&) = delete;
    ~FailingCoreMalloc();
    // Whether the failure has happened.
    bool Fired() const;

private:
    CoreMallocOverride use;
};

extern const Case kAllocCases[];
extern const std::size_t kAllocCaseCount;

}  // namespace npt
