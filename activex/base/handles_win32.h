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

// Opens subkey below parent into *held, which closes what it held first; the
// registry's answer. The registry functions promise nothing about their out
// slot when they fail, so only a key they opened is taken: on a failure *held
// stays empty.
inline LONG OpenRegistryKey(HKEY parent, const wchar_t* subkey, REGSAM access, UniqueHKey* held) {
    held->reset();
    HKEY opened = nullptr;
    const LONG rc = RegOpenKeyExW(parent, subkey, 0, access, &opened);
    if (rc == ERROR_SUCCESS)
        held->reset(opened);
    return rc;
}

// Opens or creates subkey below parent (non-volatile) into *held, as OpenRegistryKey
// does; *disposition, if given, tells which.
inline LONG CreateRegistryKey(HKEY parent, const wchar_t* subkey, REGSAM access, UniqueHKey* held,
                              DWORD* disposition = nullptr) {
    held->reset();
    HKEY opened = nullptr;
    const LONG rc = RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                    nullptr, &opened, disposition);
    if (rc == ERROR_SUCCESS)
        held->reset(opened);
    return rc;
}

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
