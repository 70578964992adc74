// IDispatch of IYRDerUvi answered from the registered type library.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace zidav {

// The type information of IYRDerUvi, loaded on first use with LoadRegTypeLib
// (ZIDavLib 1.0) and kept for the life of the process. On success *ppTInfo
// holds a new reference; on failure it is null and the loader's error is
// returned, and the next call tries again.
HRESULT GetYRDerUviTypeInfo(ITypeInfo** ppTInfo);

}  // namespace zidav
