// How the NPAPI face holds storage for its objects and texts, all from the
// core's allocation seam, so that one test seam fails them all.
#pragma once
#include "core/core_alloc.h"
#include "core/core_block.h"
#include "core/unique_handle.h"

namespace zidav {

// An object made by CoreNew, destroyed with CoreDelete.
template <class T>
using CoreOwner = UniqueNullHandle<T*, &CoreDelete<T>>;

// A text block from CoreMalloc.
using CoreText = CoreBlock<char>;

}  // namespace zidav
