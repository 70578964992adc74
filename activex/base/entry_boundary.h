// The one exception boundary of the ActiveX face: every entry a foreign caller
// reaches (COM methods, factory methods, exports) runs its work through it.
#pragma once

#include "platform/entry.h"
#include "activex/base/hresult.h"

namespace zidav {

// Runs work at an entry that a foreign caller reaches (a COM method, a factory
// method, an export): its HRESULT, or the boundary's answer for what it threw.
// gcc's unwinding cannot cross the caller's frames, so nothing may escape.
// A stack that the entry did not realign answers E_UNEXPECTED (see entry.h).
template <class Work>
HRESULT EntryBoundary(Work&& work) noexcept {
    if (StackMisaligned())
        return E_UNEXPECTED;
    try {
        return work();
    } catch (...) {
        return HResultFromCaught();
    }
}

}  // namespace zidav
