// The class factory of YRDerUvi, cached by the module and shared by apartments.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace zidav {

// Makes the factory with one reference, the module cache's. Further references
// are callers': the first of them takes a module lock, and the release of the
// last gives it back, so the cache alone never keeps the module loaded.
// E_POINTER for a null out, E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateYRDerUviClassFactory(IClassFactory** out);

}  // namespace zidav
