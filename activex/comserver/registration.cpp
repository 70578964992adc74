// Self-registration exports: DllRegisterServer, DllUnregisterServer, DllInstall.
#include "activex/comserver/registration.h"

#include <oleauto.h>
#include <wchar.h>

#include "activex/base/entry_boundary.h"
#include "activex/com/com_ptr.h"
#include "activex/comserver/module.h"
#include "activex/comserver/module_path.h"
#include "activex/comserver/proxy.h"
#include "activex/comserver/twin_view.h"
#include "activex/registrar/registrar_win32.h"
#include "platform/entry.h"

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

// Loads the type library from the module file, else from the .tlb beside it;
// *loadedFrom names the file that held it.
HRESULT LoadModuleTypeLib(zidav::ComPtr<ITypeLib>* lib, zidav::ModulePath* loadedFrom) {
    zidav::ModulePath path;
    HRESULT hr = zidav::GetModulePath(g_zipModule.handle(), &path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path.text, lib->put());
    if (FAILED(hr)) {
        zidav::TypeLibFallbackPath(&path);
        hr = LoadTypeLib(path.text, lib->put());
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
// registration writes under Interface. More than the list holds is not the
// module's own library.
HRESULT LibraryInterfaceIds(ITypeLib* lib, zidav::InterfaceIds* ids) {
    ids->count = 0;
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
        if (ids->count == zidav::InterfaceIds::kMax) {
            info->ReleaseTypeAttr(got);
            return E_UNEXPECTED;
        }
        const int ok = StringFromGUID2(got->guid, ids->text[ids->count], 40);
        info->ReleaseTypeAttr(got);
        if (ok != 0)
            ++ids->count;
    }
    return S_OK;
}

// What both type-library steps start from: the module's library, its
// interface IDs, and the other view's keys of those interfaces saved, so
// that the step can put them back (the system writes both views).
struct TypeLibStep {
    zidav::ComPtr<ITypeLib> lib;
    zidav::ModulePath path;
    zidav::InterfaceIds ids;
    zidav::TwinInterfaceKeys twin;
};

HRESULT BeginTypeLibStep(bool perUser, TypeLibStep* step) {
    HRESULT hr = LoadModuleTypeLib(&step->lib, &step->path);
    if (FAILED(hr))
        return hr;
    hr = LibraryInterfaceIds(step->lib.get(), &step->ids);
    if (FAILED(hr))
        return hr;
    return step->twin.Save(step->ids, perUser);
}

HRESULT RegisterModuleTypeLib(bool perUser) {
    TypeLibStep step;
    HRESULT hr = BeginTypeLibStep(perUser, &step);
    if (FAILED(hr))
        return hr;
    const RegisterTypeLibFn reg =
        ForMode<RegisterTypeLibFn>(&RegisterTypeLib, "RegisterTypeLibForUser", perUser);
    hr = reg(step.lib.get(), step.path.text, nullptr);
    const HRESULT restored = step.twin.Restore();
    return FAILED(hr) ? hr : restored;
}

// Removes the keys of ids below an Interface key where they still name the
// library libText in their TypeLib subkey.
void RemoveInterfaceKeysUnder(HKEY interfaces, const zidav::InterfaceIds& ids,
                              const wchar_t* libText) {
    for (unsigned i = 0; i < ids.count; ++i) {
        wchar_t subkey[48];
        wcscpy(subkey, ids.text[i]);
        wcscat(subkey, L"\\TypeLib");
        wchar_t named[40] = {};
        LONG size = sizeof named - sizeof(wchar_t);
        if (RegQueryValueW(interfaces, subkey, named, &size) != ERROR_SUCCESS ||
            _wcsicmp(named, libText) != 0) {
            continue;
        }
        RegDeleteTreeW(interfaces, ids.text[i]);
    }
}

// Removes Interface\{IID} for each of the library's interfaces, where the
// key still names the library in its TypeLib subkey. RegisterTypeLib writes
// these keys even when it fails part-way, before the library's own key holds
// the path that UnRegisterTypeLib needs to find them; such keys are left for
// no one else to remove. The registration writes them in the other view too:
// there they go unless the twin still needs them.
void RemoveLibraryInterfaceKeys(const zidav::InterfaceIds& ids, const GUID& libId, bool perUser) {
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
    TypeLibStep step;
    HRESULT hr = BeginTypeLibStep(perUser, &step);
    if (FAILED(hr))
        return hr;
    TLIBATTR* got = nullptr;
    hr = step.lib->GetLibAttr(&got);
    if (FAILED(hr))
        return hr;
    const zidav::UniqueTLibAttr held(zidav::TLibAttr{step.lib.get(), got});
    const TLIBATTR* attr = held.get().attr;
    const UnRegisterTypeLibFn unreg =
        ForMode<UnRegisterTypeLibFn>(&UnRegisterTypeLib, "UnRegisterTypeLibForUser", perUser);
    hr = unreg(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    RemoveLibraryInterfaceKeys(step.ids, attr->guid, perUser);
    const HRESULT restored = step.twin.Restore();
    return FAILED(hr) ? hr : restored;
}

// The module's scripts, parsed with its variables before anything is
// written: this takes all the storage the script steps need, so that a
// rollback with these scripts needs none.
class ModuleScripts {
public:
    ModuleScripts()
        : module(zidav::ModuleStorage()),
          classes{zidav::ParsedScript(zidav::ModuleStorage()),
                  zidav::ParsedScript(zidav::ModuleStorage())} {}

    HRESULT Prepare() {
        zidav::ModulePath path;
        HRESULT hr = zidav::GetModulePath(g_zipModule.handle(), &path);
        if (FAILED(hr))
            return hr;
        static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
        const zidav::ModuleVariables vars(reinterpret_cast<const char16_t*>(CYRZipModule::kAppId),
                                          reinterpret_cast<const char16_t*>(path.text));
        if (FAILED(vars.status()))
            return vars.status();
        if (g_zipModule.classesEnd() - g_zipModule.classesBegin() > kMaxClasses)
            return E_UNEXPECTED;
        hr = zidav::LoadRegistryScript(g_zipModule.handle(), CYRZipModule::kModuleRegistryScript,
                                       vars, module);
        zidav::ParsedScript* next = classes;
        for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin();
             SUCCEEDED(hr) && e != g_zipModule.classesEnd(); ++e) {
            hr = zidav::LoadRegistryScript(g_zipModule.handle(), e->registryScript, vars, *next++);
        }
        return hr;
    }

    // The script of the module, and of the class of the class table's entry e.
    const zidav::ParsedScript& Module() const { return module; }
    const zidav::ParsedScript& Class(const zidav::ModuleClassEntry* e) const {
        return classes[e - g_zipModule.classesBegin()];
    }

private:
    static constexpr int kMaxClasses = 2;
    zidav::ParsedScript module;
    zidav::ParsedScript classes[kMaxClasses];
};

// Scripts 101 and 106, then the type library; stops at the first failure.
HRESULT RegisterScriptsAndTypeLib(const ModuleScripts& scripts, bool perUser) {
    HRESULT hr = zidav::ApplyRegistryScript(scripts.Module(), true, perUser);
    if (FAILED(hr))
        return hr;
    for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd();
         ++e) {
        hr = zidav::ApplyRegistryScript(scripts.Class(e), true, perUser);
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
// keys behind, pointing at a module that may be gone. Scripts that could not
// be prepared are a failure of their own, and the other steps still run.
HRESULT UnregisterScriptsAndTypeLib(const ModuleScripts& scripts, HRESULT prepared, bool perUser) {
    HRESULT first = S_OK;
    auto step = [&](HRESULT r) {
        if (FAILED(r) && SUCCEEDED(first))
            first = r;
    };
    step(prepared);
    if (SUCCEEDED(prepared)) {
        for (zidav::ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd();
             ++e) {
            // The class has no component categories to remove. The twin of the
            // other bitness may still need the shared ProgIDs.
            const bool keepShared = zidav::TwinRegistersClass(*e->clsid, perUser);
            step(zidav::ApplyRegistryScript(scripts.Class(e), false, perUser, keepShared));
        }
    }
    step(UnregisterModuleTypeLib(perUser));
    if (SUCCEEDED(prepared))
        step(zidav::ApplyRegistryScript(scripts.Module(), false, perUser));
    return first;
}

// The keys below the mode's Software\Classes that the registration's steps
// create when they are missing and never remove (the scripts mark CLSID
// NoRemove; the type library's steps leave Interface and TypeLib): which of
// them were absent before an install, so that its rollback removes those it
// made, and only while they hold nothing.
class SharedClassKeys {
public:
    explicit SharedClassKeys(bool perUser)
        : root(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE) {
        for (int i = 0; i < kCount; ++i) {
            zidav::UniqueHKey key;
            const LONG rc = RegOpenKeyExW(root, kNames[i], 0, KEY_READ, key.put());
            if (rc != ERROR_SUCCESS)
                key.release();  // a failed open leaves no key to close
            absent[i] = rc == ERROR_FILE_NOT_FOUND;
        }
    }

    // Removes each key that was absent and is now empty.
    void RemoveMade() const {
        for (int i = 0; i < kCount; ++i) {
            if (!absent[i])
                continue;
            zidav::UniqueHKey key;
            if (RegOpenKeyExW(root, kNames[i], 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
                key.release();
                continue;
            }
            DWORD subkeys = 0, values = 0;
            const LONG rc =
                RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                 &values, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_SUCCESS && subkeys == 0 && values == 0)
                RegDeleteKeyW(root, kNames[i]);
        }
    }

private:
    static constexpr int kCount = 3;
    static constexpr const wchar_t* kNames[kCount] = {L"Software\\Classes\\CLSID",
                                                      L"Software\\Classes\\Interface",
                                                      L"Software\\Classes\\TypeLib"};
    HKEY root;
    bool absent[kCount] = {};
};

// The steps of DllRegisterServer and DllUnregisterServer, in per-user or
// machine-wide mode. The thread locale is 0x0800 while scripts and type
// library are applied and is restored whatever happens.
HRESULT RegisterSteps(const ModuleScripts& scripts, bool perUser) {
    HRESULT hr;
    {
        ThreadLocaleScope locale(kRegistrationLocale);
        hr = RegisterScriptsAndTypeLib(scripts, perUser);
    }
    // Last, so that its ProxyStubClsid32 entries are the ones that stay.
    if (SUCCEEDED(hr))
        hr = PrxDllRegisterServer();
    return hr;
}

// Runs every step even after a failure, best effort, and answers the first
// failure; a rollback of a failed registration is the same call.
HRESULT UnregisterSteps(const ModuleScripts& scripts, HRESULT prepared, bool perUser) {
    HRESULT hr;
    {
        ThreadLocaleScope locale(kRegistrationLocale);
        hr = UnregisterScriptsAndTypeLib(scripts, prepared, perUser);
    }
    // The type library's removal took the interface keys with it; writing the
    // proxy/stub's entries again lets its own unregistration remove them whole.
    const HRESULT reg = PrxDllRegisterServer();
    const HRESULT unreg = PrxDllUnregisterServer();
    if (SUCCEEDED(hr))
        hr = FAILED(reg) ? reg : unreg;
    return hr;
}

}  // namespace

namespace zidav {

HRESULT RegisterModuleServer(bool perUser) {
    ModuleScripts scripts;
    const HRESULT hr = scripts.Prepare();
    return FAILED(hr) ? hr : RegisterSteps(scripts, perUser);
}

HRESULT UnregisterModuleServer(bool perUser) {
    ModuleScripts scripts;
    const HRESULT prepared = scripts.Prepare();
    return UnregisterSteps(scripts, prepared, perUser);
}

HRESULT InstallModuleServer(bool perUser) {
    ModuleScripts scripts;
    const HRESULT prepared = scripts.Prepare();
    if (FAILED(prepared))
        return prepared;  // nothing was written
    const SharedClassKeys shared(perUser);
    const HRESULT hr = RegisterSteps(scripts, perUser);
    if (FAILED(hr)) {
        // Roll back, with the scripts already parsed: it needs no storage.
        // Its result is not the answer.
        UnregisterSteps(scripts, prepared, perUser);
        shared.RemoveMade();
    }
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
        return install ? zidav::InstallModuleServer(g_perUser)
                       : zidav::UnregisterModuleServer(g_perUser);
    });
}
