// The table of NPAPI cases. The same table runs natively against the linked
// face and under Wine against ZIDav.dll through its exports, by name and by
// ordinal. Every case gets a freshly loaded module (a child process natively,
// FreeLibrary and LoadLibrary under Wine), so ids count from 1 in each.
#pragma once
#include <cstddef>

#include "tests/npapi/check.h"

namespace npt {
extern const Case kNpapiCases[];
extern const std::size_t kNpapiCaseCount;
}  // namespace npt
