// Self-registration exports: DllRegisterServer, DllUnregisterServer, DllInstall.
#include "activex/comserver/registration.h"

#include <oleauto.h>
#include <wchar.h>

#include <vector>

#include "activex/com/com_ptr.h"
#include "platform/entry.h"
#include "activex/base/entry_boundary.h"
#include "activex/comserver/module.h"
#include "activex/comserver/module_path.h"
#include "activex/comserver/proxy.h"
#include "activex/registrar/registrar_win32.h"
#include "activex/comserver/twin_view.h"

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

std::u16string ToU16(const std::wstring& s) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
    return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

// Loads the type library from the module file, else from the .tlb beside it;
// *loadedFrom names the file that held it.
HRESULT LoadModuleTypeLib(zidav::ComPtr<ITypeLib>* lib, std::wstring* loadedFrom) {
    std::wstring path;
    HRESULT hr = zidav::GetModulePath(g_zipModule.handle(), &path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path.c_str(), lib->put());
    if (FAILED(hr)) {
        path = zidav::TypeLibFallbackPath(path);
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

// The "{IID}" texts of the interfaces that lib describes: the keys its
// registration writes under Interface.
std::vector<std::wstring> LibraryInterfaceIds(ITypeLib* lib) {
    std::vector<std::wstring> ids;
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) ||
            (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE)) {
            continue;
        }
        zidav::ComPtr<ITypeInfo> info;
        TYPEATTR* got = nullptr;
        if (FAILED(lib->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&got)))
            continue;
        wchar_t iidText[40];
        const int ok = StringFromGUID2(got->guid, iidText, 40);
        info->ReleaseTypeAttr(got);
        if (ok != 0)
            ids.emplace_back(iidText);
    }
    return ids;
}

HRESULT RegisterModuleTypeLib(bool perUser) {
    zidav::ComPtr<ITypeLib> lib;
    std::wstring path;
    HRESULT hr = LoadModuleTypeLib(&lib, &path);
    if (FAILED(hr))
        return hr;
    zidav::TwinInterfaceKeys twin;
    hr = twin.Save(LibraryInterfaceIds(lib.get()), perUser);
    if (FAILED(hr))
        return hr;
    const RegisterTypeLibFn reg =
        ForMode<RegisterTypeLibFn>(&RegisterTypeLib, "RegisterTypeLibForUser", perUser);
    hr = reg(lib.get(), &path[0], nullptr);
    const HRESULT restored = twin.Restore();
    return FAILED(hr) ? hr : restored;
}

// Removes the keys of ids below an Interface key where they still name the
// library libText in their TypeLib subkey.
void RemoveInterfaceKeysUnder(HKEY interfaces, const std::vector<std::wstring>& ids,
                              const wchar_t* libText) {
    for (const std::wstring& iid : ids) {
        wchar_t named[40] = {};
        LONG size = sizeof named - sizeof(wchar_t);
        if (RegQueryValueW(interfaces, (iid + L"\\TypeLib").c_str(), named, &size) !=
                ERROR_SUCCESS ||
            _wcsicmp(named, libText) != 0) {
            continue;
        }
        RegDeleteTreeW(interfaces, iid.c_str());
    }
}

// Removes Interface\{IID} for each of the library's interfaces, where the
// key still names the library in its TypeLib subkey. RegisterTypeLib writes
// these keys even when it fails part-way, before the library's own key holds
// the path that UnRegisterTypeLib needs to find them; such keys are left for
// no one else to remove. The registration writes them in the other view too:
// there they go unless the twin still needs them.
void RemoveLibraryInterfaceKeys(const std::vector<std::wstring>& ids, const GUID& libId,
                                bool perUser) {
    wchar_t libText[40];
    if (StringFromGUID2(libId, libText, 40) == 0)
        return;
    zidav::UniqueHKey own;
    if (zidav::OpenInterfaceRoot(perUser, 0, &own) == ERROR_SUCCESS)
        RemoveInterfaceKeysUnder(own.get(), ids, libText);
    const REGSAM otherView = zidav::OtherRegistryView();
    if (otherView == 0 || zidav::TwinRegistered(perUser))
        return;
    zidav::UniqueHKey other;
    if (zidav::OpenInterfaceRoot(perUser, otherView, &other) == ERROR_SUCCESS)
        RemoveInterfaceKeysUnder(other.get(), ids, libText);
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
    const zidav::UniqueTLibAttr held(zidav::TLibAttr{lib.get(), got});
    const TLIBATTR* attr = held.get().attr;
    const std::vector<std::wstring> ids = LibraryInterfaceIds(lib.get());
    zidav::TwinInterfaceKeys twin;
    hr = twin.Save(ids, perUser);
    if (FAILED(hr))
        return hr;
    const UnRegisterTypeLibFn unreg =
        ForMode<UnRegisterTypeLibFn>(&UnRegisterTypeLib, "UnRegisterTypeLibForUser", perUser);
    hr = unreg(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    RemoveLibraryInterfaceKeys(ids, attr->guid, perUser);
    const HRESULT restored = twin.Restore();
    return FAILED(hr) ? hr : restored;
}

HRESULT ApplyScript(UINT script, bool registerMode, bool perUser,
                    const zidav::RegistrarVariables& vars, bool keepSharedKeys = false) {
    return zidav::UpdateRegistryFromResource(g_zipModule.handle(), script, registerMode, perUser,
                                             vars, keepSharedKeys);
}

HRESULT ModuleScriptVariables(zidav::RegistrarVariables* vars) {
    std::wstring path;
    HRESULT hr = zidav::GetModulePath(g_zipModule.handle(), &path);
    if (FAILED(hr))
        return hr;
    *vars = zidav::ModuleVariables(ToU16(CYRZipModule::kAppId), ToU16(path));
    return S_OK;
}

// Scripts 101 and 106, then the type library; stops at the first failure.
HRESULT RegisterScriptsAndTypeLib(bool perUser) {
    zidav::RegistrarVariables vars;
    HRESULT hr = ModuleScriptVariables(&vars);
    if (FAILED(hr))
        return hr;
    hr = ApplyScript(CYRZipModule::kModuleRegistryScript, true, perUser, vars);
    if (FAILED(hr))
        return hr;
    for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd();
         ++e) {
        hr = ApplyScript(e->registryScript, true, perUser, vars);
        if (FAILED(hr))
            return hr;
        // The class has no component categories to register.
    }
    return RegisterModuleTypeLib(perUser);
}

// Script 106, the type library, then script 101. Every step runs, whatever
// an earlier one answered, and the first failure is the answer: a step that
// fails (a type library already unregistered, or one that cannot load; a
// registration that stopped before a step) must not leave the other steps'
// keys behind, pointing at a module that may be gone.
HRESULT UnregisterScriptsAndTypeLib(bool perUser) {
    HRESULT first = S_OK;
    auto step = [&](HRESULT r) {
        if (FAILED(r) && SUCCEEDED(first))
            first = r;
    };
    zidav::RegistrarVariables vars;
    const HRESULT varsResult = ModuleScriptVariables(&vars);
    step(varsResult);
    if (SUCCEEDED(varsResult)) {
        for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd();
             ++e) {
            // The class has no component categories to remove. The twin of the
            // other bitness may still need the shared ProgIDs.
            const bool keepShared = zidav::TwinRegistersClass(*e->clsid, perUser);
            step(ApplyScript(e->registryScript, false, perUser, vars, keepShared));
        }
    }
    step(UnregisterModuleTypeLib(perUser));
    if (SUCCEEDED(varsResult))
        step(ApplyScript(CYRZipModule::kModuleRegistryScript, false, perUser, vars));
    return first;
}

}  // namespace

namespace zidav {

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

HRESULT UnregisterModuleServer(bool perUser) {
    HRESULT hr;
    {
        ThreadLocaleScope locale(kRegistrationLocale);
        hr = UnregisterScriptsAndTypeLib(perUser);
    }
    // The type library's removal took the interface keys with it; writing the
    // proxy/stub's entries again lets its own unregistration remove them whole.
    const HRESULT reg = PrxDllRegisterServer();
    const HRESULT unreg = PrxDllUnregisterServer();
    if (SUCCEEDED(hr))
        hr = FAILED(reg) ? reg : unreg;
    return hr;
}

}  // namespace zidav

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllRegisterServer() {
    return zidav::EntryBoundary([] { return zidav::RegisterModuleServer(g_perUser); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllUnregisterServer() {
    return zidav::EntryBoundary([] { return zidav::UnregisterModuleServer(g_perUser); });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    return zidav::EntryBoundary([&] {
        // Five characters: the terminating NUL must match too, so "users" does not.
        if (commandLine && _wcsnicmp(commandLine, L"user", 5) == 0)
            g_perUser = true;
        if (!install)
            return zidav::UnregisterModuleServer(g_perUser);
        HRESULT hr = zidav::RegisterModuleServer(g_perUser);
        if (FAILED(hr))
            zidav::UnregisterModuleServer(g_perUser);  // roll back; its result is not the answer
        return hr;
    });
}
