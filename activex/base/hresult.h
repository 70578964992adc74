// HRESULT, the result codes of the ActiveX face, and the one answer for a caught
// exception, in both builds. The boundary that uses it is in entry_boundary.h.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

// The native build has no Windows headers; the values are Windows' own so
// that results compare alike in both trees.
typedef int32_t HRESULT;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

#include <new>
#include <stdexcept>

namespace zidav {

// The one answer for an exception that reached a boundary: E_OUTOFMEMORY for
// std::bad_alloc and for std::length_error (a string or vector asked for more
// than it can hold), E_UNEXPECTED for anything else. Call it only inside a
// catch block.
inline HRESULT HResultFromCaught() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace zidav
