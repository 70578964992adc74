// The thread's error object for the control's methods: set on every failure
// with the cause's description, cleared on success.
#pragma once

#include <windows.h>

#include "activex/base/entry_boundary.h"
#include "activex/operations/outcome.h"

namespace zidav {

// The source that the control's error objects name.
extern const wchar_t kErrorSource[];

// Sets an error object for IYRDerUvi, with the ProgID as source and the
// description of outcome's cause, when outcome failed; clears the thread's
// error object when it succeeded. Answers outcome.hr either way. Should no
// error object be had, the thread is left with none rather than a stale one.
HRESULT ReportOutcome(const Outcome& outcome) noexcept;

// Runs work (answering an Outcome) at a method of the control: its HRESULT,
// with the thread's error object set or cleared to match; anything thrown
// becomes the boundary's answer with its error object too.
template <class Work>
HRESULT ReportingBoundary(Work&& work) noexcept {
    return EntryBoundary([&] {
        Outcome outcome = {E_UNEXPECTED, Cause::kUnexpected};
        try {
            outcome = work();
        } catch (...) {
            outcome = FromCaught(HResultFromCaught());
        }
        return ReportOutcome(outcome);
    });
}

}  // namespace zidav
