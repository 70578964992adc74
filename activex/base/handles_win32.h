// The owners of the Windows handles the ActiveX face holds (Windows only): one
// alias per kind over zidav::UniqueHandle, so that each is written once.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "core/unique_handle.h"

namespace zidav {

inline void CloseKey(HKEY key) noexcept {
    RegCloseKey(key);
}
// An open registry key, closed with RegCloseKey.
using UniqueHKey = UniqueNullHandle<HKEY, &CloseKey>;

inline void FreeBstr(BSTR text) noexcept {
    SysFreeString(text);
}
// One BSTR, freed with SysFreeString.
using Bstr = UniqueNullHandle<BSTR, &FreeBstr>;

// A new BSTR copy of text (none for a null text).
inline Bstr MakeBstr(const wchar_t* text) {
    return Bstr(text ? SysAllocString(text) : nullptr);
}

// A type library's attributes with the library that gave them, which
// releases them.
struct TLibAttr {
    ITypeLib* lib;
    TLIBATTR* attr;
    bool operator!=(const TLibAttr& other) const { return attr != other.attr; }
};
struct TLibAttrTraits {
    static TLibAttr Invalid() noexcept { return TLibAttr{nullptr, nullptr}; }
    static void Close(TLibAttr held) noexcept { held.lib->ReleaseTLibAttr(held.attr); }
};
using UniqueTLibAttr = UniqueHandle<TLibAttr, TLibAttrTraits>;

}  // namespace zidav
