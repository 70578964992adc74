// Self-registration exports: DllRegisterServer, DllUnregisterServer, DllInstall.
#include "registration.h"

#include <oleauto.h>
#include <wchar.h>

#include "com_ptr.h"
#include "entry.h"
#include "entry_boundary.h"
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

// The Classes root that the mode's type-library functions write to; view adds
// a registry-view flag (KEY_WOW64_32KEY for the other view of a 64-bit module).
HKEY ClassesRoot(bool perUser, zidav::UniqueHKey* held, REGSAM view = 0) {
    if (RegOpenKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, L"Software\\Classes", 0,
                      KEY_READ | KEY_WRITE | DELETE | view, held->put()) != ERROR_SUCCESS) {
        held->release();  // a failed open leaves no key to close
    }
    return held->get();
}

bool TwinRegistersClass(const CLSID& clsid, bool perUser);

// Removes Interface\{IID} under classes for each interface that lib describes,
// where the key still names lib in its TypeLib subkey.
void RemoveInterfaceKeysUnder(HKEY classes, ITypeLib* lib, const wchar_t* libText) {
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
        if (ok == 0)
            continue;
        const std::wstring key = std::wstring(L"Interface\\") + iidText;
        wchar_t named[40] = {};
        LONG size = sizeof named - sizeof(wchar_t);
        if (RegQueryValueW(classes, (key + L"\\TypeLib").c_str(), named, &size) != ERROR_SUCCESS ||
            _wcsicmp(named, libText) != 0) {
            continue;
        }
        RegDeleteTreeW(classes, key.c_str());
    }
}

// Removes Interface\{IID} for each interface that lib describes, where the
// key still names lib in its TypeLib subkey. RegisterTypeLib writes these
// keys even when it fails part-way, before the library's own key holds the
// path that UnRegisterTypeLib needs to find them; such keys are left for
// no one else to remove. A 64-bit module's registration writes them in the
// 32-bit view too: there they go unless the 32-bit twin still needs them.
void RemoveLibraryInterfaceKeys(ITypeLib* lib, const GUID& libId, bool perUser) {
    wchar_t libText[40];
    if (StringFromGUID2(libId, libText, 40) == 0)
        return;
    zidav::UniqueHKey classes;
    if (ClassesRoot(perUser, &classes))
        RemoveInterfaceKeysUnder(classes.get(), lib, libText);
#if defined(_WIN64)
    for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd();
         ++e) {
        if (TwinRegistersClass(*e->clsid, perUser))
            return;
    }
    zidav::UniqueHKey otherView;
    if (ClassesRoot(perUser, &otherView, KEY_WOW64_32KEY))
        RemoveInterfaceKeysUnder(otherView.get(), lib, libText);
#endif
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
    const UnRegisterTypeLibFn unreg =
        ForMode<UnRegisterTypeLibFn>(&UnRegisterTypeLib, "UnRegisterTypeLibForUser", perUser);
    hr = unreg(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    RemoveLibraryInterfaceKeys(lib.get(), attr->guid, perUser);
    return hr;
}

HRESULT ApplyScript(UINT script, bool registerMode, bool perUser,
                    const zidav::RegistrarVariables& vars, bool keepSharedKeys = false) {
    return zidav::UpdateRegistryFromResource(g_zipModule.handle(), script, registerMode, perUser,
                                             vars, keepSharedKeys);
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
    if (FAILED(zidav::GetModulePath(g_zipModule.handle(), &self)) ||
        StringFromGUID2(clsid, guid, 40) == 0)
        return false;
    const std::wstring path =
        std::wstring(L"Software\\Classes\\CLSID\\") + guid + L"\\InprocServer32";
    zidav::UniqueHKey key;
    if (RegOpenKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path.c_str(), 0,
                      KEY_QUERY_VALUE | otherView, key.put()) != ERROR_SUCCESS) {
        key.release();  // a failed open leaves no key to close
        return false;
    }
    wchar_t server[MAX_PATH + 1] = {};
    DWORD bytes = sizeof(server) - sizeof(wchar_t), type = 0;
    const LONG rc = RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                     reinterpret_cast<BYTE*>(server), &bytes);
    key.reset();
    // A path too long to read is not this module's: it has one of at most MAX_PATH.
    if (rc == ERROR_MORE_DATA)
        return true;
    return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
           _wcsicmp(server, self.c_str()) != 0;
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
            const bool keepShared = TwinRegistersClass(*e->clsid, perUser);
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
