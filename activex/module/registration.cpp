// Self-registration exports: DllRegisterServer, DllUnregisterServer, DllInstall.
#include "registration.h"

#include <oleauto.h>
#include <wchar.h>

#include <new>

#include "class_factory.h"
#include "com_ptr.h"
#include "module.h"
#include "module_path.h"
#include "proxy.h"
#include "registrar_win32.h"

namespace {

// Set by DllInstall with "user"; stays on for the process's life.
bool g_perUser = false;

constexpr LCID kRegistrationLocale = LOCALE_SYSTEM_DEFAULT;  // 0x0800

// The thread's locale, switched for the registration steps and put back on
// every way out.
class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(LCID locale) : saved_(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ThreadLocaleScope() { SetThreadLocale(saved_); }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    LCID saved_;
};

// The library's attributes, released with the library's ReleaseTLibAttr.
class TLibAttrScope {
public:
    explicit TLibAttrScope(ITypeLib* lib) : lib_(lib) {}
    ~TLibAttrScope() {
        if (attr_)
            lib_->ReleaseTLibAttr(attr_);
    }
    TLibAttrScope(const TLibAttrScope&) = delete;
    TLibAttrScope& operator=(const TLibAttrScope&) = delete;
    HRESULT Get() { return lib_->GetLibAttr(&attr_); }
    const TLIBATTR* operator->() const { return attr_; }

private:
    ITypeLib* lib_;
    TLIBATTR* attr_ = nullptr;
};

std::u16string ToU16(const std::wstring& s) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
    return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

// Loads the type library from the module file, else from the .tlb beside it;
// *loadedFrom names the file that held it.
HRESULT LoadModuleTypeLib(zidav::ComPtr<ITypeLib>* lib, std::wstring* loadedFrom) {
    std::wstring path;
    HRESULT hr = GetModulePath(g_zipModule.handle(), &path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path.c_str(), lib->put());
    if (FAILED(hr)) {
        path = TypeLibFallbackPath(path);
        hr = LoadTypeLib(path.c_str(), lib->put());
    }
    if (SUCCEEDED(hr))
        *loadedFrom = path;
    return hr;
}

using RegisterTypeLibFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using UnRegisterTypeLibFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// A function of OLEAUT32.DLL by name, or null where the system lacks it.
template <class Fn>
Fn OleAutFunction(const char* name) {
    HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
    if (!oleaut)
        return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(oleaut, name)));
}

HRESULT RegisterModuleTypeLib(bool perUser) {
    zidav::ComPtr<ITypeLib> lib;
    std::wstring path;
    HRESULT hr = LoadModuleTypeLib(&lib, &path);
    if (FAILED(hr))
        return hr;
    RegisterTypeLibFn reg = &RegisterTypeLib;
    if (perUser) {
        if (auto forUser = OleAutFunction<RegisterTypeLibFn>("RegisterTypeLibForUser"))
            reg = forUser;
    }
    return reg(lib.get(), &path[0], nullptr);
}

HRESULT UnregisterModuleTypeLib(bool perUser) {
    zidav::ComPtr<ITypeLib> lib;
    std::wstring path;
    HRESULT hr = LoadModuleTypeLib(&lib, &path);
    if (FAILED(hr))
        return hr;
    TLibAttrScope attr(lib.get());
    hr = attr.Get();
    if (FAILED(hr))
        return hr;
    UnRegisterTypeLibFn unreg = &UnRegisterTypeLib;
    if (perUser) {
        if (auto forUser = OleAutFunction<UnRegisterTypeLibFn>("UnRegisterTypeLibForUser")) {
            unreg = forUser;
        }
    }
    return unreg(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
}

HRESULT ApplyScript(UINT script, bool registerMode, bool perUser, const RegistrarVariables& vars,
                    bool keepSharedKeys = false) {
    return UpdateRegistryFromResource(g_zipModule.handle(), script, registerMode, perUser, vars,
                                      keepSharedKeys);
}

// Whether the module's twin of the other bitness (ZIDav.dll beside
// ZIDav64.dll) registers this class in the other registry view. The ProgIDs
// live in the part both views share, so they stay while the twin needs them.
// A 32-bit process outside WoW64 has no other view, and where a root is not
// redirected (Wine's per-user classes) the other view shows this module's own
// entry: only a server file other than this module counts.
bool TwinRegistersClass(const CLSID& clsid, bool perUser) {
#if defined(_WIN64)
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64)
        return false;
    const REGSAM otherView = KEY_WOW64_64KEY;
#endif
    std::wstring self;
    wchar_t guid[40];
    if (FAILED(GetModulePath(g_zipModule.handle(), &self)) || StringFromGUID2(clsid, guid, 40) == 0)
        return false;
    const std::wstring path =
        std::wstring(L"Software\\Classes\\CLSID\\") + guid + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path.c_str(), 0,
                      KEY_QUERY_VALUE | otherView, &key) != ERROR_SUCCESS)
        return false;
    wchar_t server[MAX_PATH + 1] = {};
    DWORD bytes = sizeof(server) - sizeof(wchar_t), type = 0;
    const LONG rc =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &bytes);
    RegCloseKey(key);
    // A path too long to read is not this module's: it has one of at most MAX_PATH.
    if (rc == ERROR_MORE_DATA)
        return true;
    return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
           _wcsicmp(server, self.c_str()) != 0;
}

HRESULT ModuleScriptVariables(RegistrarVariables* vars) {
    std::wstring path;
    HRESULT hr = GetModulePath(g_zipModule.handle(), &path);
    if (FAILED(hr))
        return hr;
    *vars = ModuleVariables(ToU16(CYRZipModule::kAppId), ToU16(path));
    return S_OK;
}

// Scripts 101 and 106, then the type library; stops at the first failure.
HRESULT RegisterScriptsAndTypeLib(bool perUser) {
    RegistrarVariables vars;
    HRESULT hr = ModuleScriptVariables(&vars);
    if (FAILED(hr))
        return hr;
    hr = ApplyScript(CYRZipModule::kModuleRegistryScript, true, perUser, vars);
    if (FAILED(hr))
        return hr;
    for (ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd(); ++e) {
        hr = ApplyScript(e->registryScript, true, perUser, vars);
        if (FAILED(hr))
            return hr;
        // The class has no component categories to register.
    }
    return RegisterModuleTypeLib(perUser);
}

// Script 106, the type library, then script 101; stops at the first failure.
// A rollback (bestEffort) runs every step and answers the first failure: the
// registration it undoes may have stopped before a step, and stopping there
// would leave the other steps' keys behind.
HRESULT UnregisterScriptsAndTypeLib(bool perUser, bool bestEffort) {
    RegistrarVariables vars;
    HRESULT hr = ModuleScriptVariables(&vars);
    if (FAILED(hr))
        return hr;
    HRESULT first = S_OK;
    auto step = [&](HRESULT r) {
        if (FAILED(r) && SUCCEEDED(first))
            first = r;
        return SUCCEEDED(r) || bestEffort;
    };
    for (ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd(); ++e) {
        // The class has no component categories to remove.
        const bool keepShared = TwinRegistersClass(*e->clsid, perUser);
        if (!step(ApplyScript(e->registryScript, false, perUser, vars, keepShared)))
            return first;
    }
    if (!step(UnregisterModuleTypeLib(perUser)))
        return first;
    step(ApplyScript(CYRZipModule::kModuleRegistryScript, false, perUser, vars));
    return first;
}

// Turns anything thrown below an export into an HRESULT.
template <class F>
HRESULT Guarded(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

HRESULT RegisterModuleServer(bool perUser) {
    HRESULT hr;
    {
        ThreadLocaleScope locale(kRegistrationLocale);
        hr = RegisterScriptsAndTypeLib(perUser);
    }
    // Last, so that its ProxyStubClsid32 entries are the ones that stay.
    if (SUCCEEDED(hr))
        hr = PrxDllRegisterServer();
    return hr;
}

HRESULT UnregisterModuleServer(bool perUser, bool bestEffort) {
    HRESULT hr;
    {
        ThreadLocaleScope locale(kRegistrationLocale);
        hr = UnregisterScriptsAndTypeLib(perUser, bestEffort);
    }
    // The type library's removal took the interface keys with it; writing the
    // proxy/stub's entries again lets its own unregistration remove them whole.
    if (SUCCEEDED(hr) || bestEffort) {
        const HRESULT reg = PrxDllRegisterServer();
        if (SUCCEEDED(hr))
            hr = reg;
        if (SUCCEEDED(reg) || bestEffort) {
            const HRESULT unreg = PrxDllUnregisterServer();
            if (SUCCEEDED(hr))
                hr = unreg;
        }
    }
    return hr;
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllRegisterServer() {
    return Guarded([] { return RegisterModuleServer(g_perUser); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllUnregisterServer() {
    return Guarded([] { return UnregisterModuleServer(g_perUser, false); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return Guarded([&] {
        // Five characters: the terminating NUL must match too, so "users" does not.
        if (commandLine && _wcsnicmp(commandLine, L"user", 5) == 0)
            g_perUser = true;
        if (!install)
            return UnregisterModuleServer(g_perUser, false);
        HRESULT hr = RegisterModuleServer(g_perUser);
        if (FAILED(hr))
            UnregisterModuleServer(g_perUser, true);  // roll back; its result is not the answer
        return hr;
    });
}
