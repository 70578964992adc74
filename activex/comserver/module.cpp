// The module object and the class-object exports.
#include "activex/comserver/module.h"

#include "activex/comserver/class_factory.h"
#include "platform/entry.h"
#include "activex/base/entry_boundary.h"
#include "activex/com/module_lock.h"
#include "activex/comserver/proxy.h"
#include "ZIDav_h.h"
#include "zidav_identity.h"

// Answers requests for class objects and whether the module may unload. A class request goes to
// the proxy/stub first, then to the class table of the global module object, which makes a factory
// on first demand and caches it until that object is destroyed. Unloading needs both the
// proxy/stub's consent and a module lock count of zero.
extern "C" IMAGE_DOS_HEADER __ImageBase;

const wchar_t CYRZipModule::kAppId[] = ZIDAV_APPID_TEXT;

CYRZipModule g_zipModule;

CYRZipModule::CYRZipModule()
    : classes{{&CLSID_YRDerUvi, 106, &zidav::CreateYRDerUviClassFactory, {nullptr}}} {}

CYRZipModule::~CYRZipModule() {
    for (zidav::ModuleClassEntry* e = classesBegin(); e != classesEnd(); ++e) {
        if (IClassFactory* f = e->cachedFactory.exchange(nullptr))
            f->Release();
    }
}

long CYRZipModule::Lock() {
    zidav::ModuleLock();
    return zidav::ModuleLockCount();
}

long CYRZipModule::Unlock() {
    zidav::ModuleUnlock();
    return zidav::ModuleLockCount();
}

long CYRZipModule::GetLockCount() const {
    return zidav::ModuleLockCount();
}

// The linker places __ImageBase at the start of the loaded image, and that address is the module
// handle.
HMODULE CYRZipModule::handle() const {
    return reinterpret_cast<HMODULE>(&__ImageBase);
}

HRESULT CYRZipModule::GetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    *out = nullptr;
    if (!SetUpSucceeded())
        return E_UNEXPECTED;
    zidav::ModuleClassEntry* entry = nullptr;
    for (zidav::ModuleClassEntry* e = classesBegin(); e != classesEnd(); ++e) {
        if (IsEqualCLSID(*e->clsid, clsid))
            entry = e;
    }
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;

    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the finished factory.
    IClassFactory* factory = entry->cachedFactory.load(std::memory_order_acquire);
    if (!factory) {
        lock.Enter();
        // Another thread may have stored a factory while this one waited for the lock; without
        // this second look, two would be made and one leaked.
        factory = entry->cachedFactory.load(std::memory_order_acquire);
        HRESULT hr = S_OK;
        if (!factory) {
            hr = entry->createFactory(&factory);
            if (SUCCEEDED(hr))
                entry->cachedFactory.store(factory, std::memory_order_release);
        }
        lock.Leave();
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = factory->QueryInterface(riid, out);
    if (SUCCEEDED(hr) && !*out)
        return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    return zidav::EntryBoundary([&] {
        // Checked before the proxy/stub is asked: it writes through the out
        // pointer unchecked.
        if (!out)
            return E_POINTER;
        // Any answer but S_OK falls through to the class table, which sets *out to null again
        // before searching.
        if (PrxDllGetClassObject(clsid, riid, out) == S_OK)
            return S_OK;
        return g_zipModule.GetClassObject(clsid, riid, out);
    });
}

extern "C" ZIDAV_ENTRY HRESULT WINAPI DllCanUnloadNow() {
    return zidav::EntryBoundary([] {
        HRESULT hr = PrxDllCanUnloadNow();
        if (hr != S_OK)
            return hr;
        return g_zipModule.GetLockCount() == 0 ? S_OK : S_FALSE;
    });
}
