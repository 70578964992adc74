// Cases that call every entry of ZIDav.dll on a misaligned stack (Windows only).
#pragma once
#include <cstddef>

#include "tests/npapi/check.h"

namespace npt {
extern const Case kMisalignedCases[];
extern const std::size_t kMisalignedCaseCount;
}  // namespace npt
