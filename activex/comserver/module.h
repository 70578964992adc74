// The COM module object: lock count, critical section, class table.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>

namespace zidav {

// The module's critical section; Initialize can fail, which fails loading.
class ModuleCriticalSection {
public:
    ModuleCriticalSection()
        : initialized(InitializeCriticalSectionAndSpinCount(&section, 0) != FALSE) {}
    ~ModuleCriticalSection() {
        if (initialized)
            DeleteCriticalSection(&section);
    }
    ModuleCriticalSection(const ModuleCriticalSection&) = delete;
    ModuleCriticalSection& operator=(const ModuleCriticalSection&) = delete;

    bool ok() const { return initialized; }
    void Enter() { EnterCriticalSection(&section); }
    void Leave() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
    bool initialized;
};

// One class the module serves: its id, the registry script that registers
// it, and its class factory, made on first request and kept until unload.
struct ModuleClassEntry {
    const CLSID* clsid;
    UINT registryScript;
    HRESULT (*createFactory)(IClassFactory** out);
    std::atomic<IClassFactory*> cachedFactory;
};

}  // namespace zidav

class CYRZipModule {
public:
    CYRZipModule();
    ~CYRZipModule();
    CYRZipModule(const CYRZipModule&) = delete;
    CYRZipModule& operator=(const CYRZipModule&) = delete;

    // False when the module's set-up failed; the module then refuses to load.
    bool SetUpSucceeded() const { return lock.ok(); }

    long Lock();
    long Unlock();
    long GetLockCount() const;

    // The class table's part of DllGetClassObject, which has checked out for
    // null: E_UNEXPECTED before set-up, CLASS_E_CLASSNOTAVAILABLE for a class id not
    // in the table (or a factory that answers success without a pointer),
    // else the factory's QueryInterface answer.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** out);

    zidav::ModuleClassEntry* classesBegin() { return classes; }
    zidav::ModuleClassEntry* classesEnd() { return classes + kClassCount; }

    // The module's own registry script and the AppID handed to every script.
    static constexpr UINT kModuleRegistryScript = 101;
    static const wchar_t kAppId[];

    HMODULE handle() const;

private:
    static constexpr std::size_t kClassCount = 1;
    zidav::ModuleClassEntry classes[kClassCount];
    zidav::ModuleCriticalSection lock;
};

extern CYRZipModule g_zipModule;
