// The owner of a block from the core's allocator, one for every user of it.
#pragma once

#include "core/core_alloc.h"
#include "core/unique_handle.h"

namespace zidav {

// A block from CoreMalloc, freed with CoreFree on every path out.
template <class T = unsigned char>
using CoreBlock = UniqueNullHandle<T*, &CoreFree>;

}  // namespace zidav
