// HRESULT and the result codes of the control's operations, in both builds.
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

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif
