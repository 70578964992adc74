// Helpers for the module's tests under Wine: the real ZIDav.dll, its exports, the registry.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <utility>

#include "ZIDav_h.h"
#include "core/unique_handle.h"

namespace moduletest {

using DllCanUnloadNowFn = HRESULT(WINAPI*)();
using DllGetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using DllInstallFn = HRESULT(WINAPI*)(BOOL, LPCWSTR);
using DllRegisterServerFn = HRESULT(WINAPI*)();
using DllUnregisterServerFn = HRESULT(WINAPI*)();

// The directory of this test program.
inline std::wstring ExeDir() {
    wchar_t buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    std::wstring p(buf, n);
    return p.substr(0, p.find_last_of(L'\\'));
}

// The module's file name in this tree (ZIDav.dll, or ZIDav64.dll in the 64-bit one).
constexpr const wchar_t* kDllName = L"" ZIDAV_DLL_NAME;

// The module under test: build/<tree>/<kDllName>, three levels above tests/activex/comserver.
inline std::wstring DllPath() {
    std::wstring rel = ExeDir() + L"\\..\\..\\..\\" + kDllName;
    wchar_t buf[1024];
    DWORD n = GetFullPathNameW(rel.c_str(), 1024, buf, nullptr);
    return std::wstring(buf, n);
}

inline std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

inline std::wstring GuidText(const GUID& g) {
    wchar_t buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// One loaded copy of the module and its five COM exports.
inline void UnloadModule(HMODULE module) noexcept {
    FreeLibrary(module);
}
inline void CloseKey(HKEY key) noexcept {
    RegCloseKey(key);
}

class Module {
public:
    explicit Module(const std::wstring& path = DllPath()) : library(LoadLibraryW(path.c_str())) {
        if (!library)
            std::printf("LoadLibrary(%s) failed: %lu\n", Narrow(path).c_str(), GetLastError());
    }

    bool loaded() const { return static_cast<bool>(library); }
    HMODULE handle() const { return library.get(); }

    template <class Fn>
    Fn Get(const char* name) const {
        Fn f = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library.get(), name)));
        if (!f)
            std::printf("export %s missing\n", name);
        return f;
    }
    HRESULT CanUnloadNow() const { return Get<DllCanUnloadNowFn>("DllCanUnloadNow")(); }
    HRESULT GetClassObject(REFCLSID c, REFIID i, void** out) const {
        return Get<DllGetClassObjectFn>("DllGetClassObject")(c, i, out);
    }
    HRESULT Install(BOOL install, LPCWSTR cmd) const {
        return Get<DllInstallFn>("DllInstall")(install, cmd);
    }
    HRESULT Register() const { return Get<DllRegisterServerFn>("DllRegisterServer")(); }
    HRESULT Unregister() const { return Get<DllUnregisterServerFn>("DllUnregisterServer")(); }

private:
    zidav::UniqueNullHandle<HMODULE, &UnloadModule> library;
};

// An open registry key, closed on scope exit.
class Key {
public:
    Key(HKEY root, const std::wstring& path) {
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            key.release();  // a failed open leaves no key to close
    }
    bool exists() const { return static_cast<bool>(key); }

    // The string value `name` (empty name: the default value); "<none>" when
    // there is no such string value.
    std::wstring String(const wchar_t* name) const {
        if (!key)
            return L"<no key>";
        wchar_t buf[2048];
        DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
        if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return L"<none>";
        }
        std::wstring s(buf, size / sizeof(wchar_t));
        while (!s.empty() && s.back() == L'\0')
            s.pop_back();
        return s;
    }

    DWORD SubkeyCount() const { return Counts().first; }
    DWORD ValueCount() const { return Counts().second; }

private:
    std::pair<DWORD, DWORD> Counts() const {
        DWORD subkeys = 0, values = 0;
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        return {subkeys, values};
    }
    zidav::UniqueNullHandle<HKEY, &CloseKey> key;
};

inline bool KeyExists(HKEY root, const std::wstring& path) {
    return Key(root, path).exists();
}

// The thread locale, set to a value that 0x0800 never reads back as, so that
// a locale left switched shows.
constexpr LCID kProbeLocale = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);

}  // namespace moduletest
