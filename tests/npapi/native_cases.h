// Cases that need the face's internals and seams (allocation failures, the
// base64 encoder, the debug output, exceptions from a C++ browser): native only.
#pragma once
#include <cstddef>

#include "tests/npapi/check.h"

namespace npt {
extern const Case kNativeCases[];
extern const std::size_t kNativeCaseCount;
}  // namespace npt
