// Self-registration exports: DllRegisterServer, DllUnregisterServer, DllInstall.
#include "registration.h"

#include <oleauto.h>
#include <wchar.h>

#include "com_ptr.h"
#include "entry.h"
#include "hresult.h"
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
    explicit ThreadLocaleScope(LCID locale) : saved(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ThreadLocaleScope() { SetThreadLocale(saved); }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    LCID saved;
};

// A library's attributes with the library that gave them, which releases them.
struct TLibAttr {
    ITypeLib* lib;
    TLIBATTR* attr;
    bool operator!=(const TLibAttr& other) const { return attr != other.attr; }
};
struct TLibAttrTraits {
    static TLibAttr Invalid() noexcept { return TLibAttr{nullptr, nullptr}; }
    static void Close(TLibAttr held) noexcept { held.lib->ReleaseTLibAttr(held.attr); }
};
using UniqueTLibAttr = zidav::UniqueHandle<TLibAttr, TLibAttrTraits>;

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

// machineWide, or in per-user mode OLEAUT32's perUserName where the system has it.
template <class Fn>
Fn ForMode(Fn machineWide, const char* perUserName, bool perUser) {
    if (perUser) {
        if (Fn forUser = OleAutFunction<Fn>(perUserName))
            return forUser;
    }
    return machineWide;
}

HRESULT RegisterModuleTypeLib(bool perUser) {
    zidav::ComPtr<ITypeLib> lib;
    std::wstring path;
    HRESULT hr = LoadModuleTypeLib(&lib, &path);
    if (FAILED(hr))
        return hr;
    const RegisterTypeLibFn reg =
        ForMode<RegisterTypeLibFn>(&RegisterTypeLib, "RegisterTypeLibForUser", perUser);
    return reg(lib.get(), &path[0], nullptr);
}

HRESULT UnregisterModuleTypeLib(bool perUser) {
    zidav::ComPtr<ITypeLib> lib;
    std::wstring path;
    HRESULT hr = LoadModuleTypeLib(&lib, &path);
    if (FAILED(hr))
        return hr;
    TLIBATTR* got = nullptr;
    hr = lib->GetLibAttr(&got);
    if (FAILED(hr))
        return hr;
    const UniqueTLibAttr held(TLibAttr{lib.get(), got});
    const TLIBATTR* attr = held.get().attr;
    const UnRegisterTypeLibFn unreg =
        ForMode<UnRegisterTypeLibFn>(&UnRegisterTypeLib, "UnRegisterTypeLibForUser", perUser);
    return unreg(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
}

HRESULT ApplyScript(UINT script, bool registerMode, bool perUser, const RegistrarVariables& vars) {
    return UpdateRegistryFromResource(g_zipModule.handle(), script, registerMode, perUser, vars);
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
        if (!step(ApplyScript(e->registryScript, false, perUser, vars)))
            return first;
    }
    if (!step(UnregisterModuleTypeLib(perUser)))
        return first;
    step(ApplyScript(CYRZipModule::kModuleRegistryScript, false, perUser, vars));
    return first;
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
    return zidav::EntryBoundary([] { return RegisterModuleServer(g_perUser); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllUnregisterServer() {
    return zidav::EntryBoundary([] { return UnregisterModuleServer(g_perUser, false); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return zidav::EntryBoundary([&] {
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
