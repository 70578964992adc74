// Why an operation of the control answered as it did: the HRESULT and, beside
// it, the cause, with the one table of the texts a caller is shown for each.
#pragma once

#include "activex/base/hresult.h"

namespace zidav {

enum class Cause {
    kNone,         // success
    kNullResult,   // no place for the result
    kEmptyText,    // null, empty, or NUL first
    kEmptySource,  // no source bytes
    kDestinationTooSmall,
    kTextNotConvertible,  // the thread's ANSI code page refused the conversion
    kOutOfMemory,
    kTooLarge,   // a size past the signed 32-bit range
    kNotBase64,  // refused by the base64 decoder, or no bytes in it
    kUnexpected,
};

struct Outcome {
    HRESULT hr;
    Cause cause;
};

inline Outcome Succeeded() {
    return {S_OK, Cause::kNone};
}

// The description of a cause, as the error object carries it (one table for all).
const char16_t* Describe(Cause cause);

// The cause of an HRESULT that an exception boundary gave (HResultFromCaught).
inline Outcome FromCaught(HRESULT hr) {
    return {hr, hr == E_OUTOFMEMORY ? Cause::kOutOfMemory : Cause::kUnexpected};
}

}  // namespace zidav
