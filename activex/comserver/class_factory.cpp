// The class factory of YRDerUvi: CreateInstance and LockServer.
#include "activex/comserver/class_factory.h"

#include "core/core_alloc.h"
#include "platform/entry.h"
#include "activex/base/entry_boundary.h"
#include "activex/com/module_lock.h"
#include "activex/com/yrderuvi.h"

namespace zidav {
namespace {

// Hands out YRDerUvi objects and lets callers keep the module loaded. One interlocked count serves
// both the factory's lifetime and its module lock, which is held while the count is above the one
// reference the factory starts with. LockServer changes the module's lock count directly and
// leaves the factory's own count alone.
class CYRDerUviClassFactory final : public IClassFactory {
public:
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return zidav::EntryBoundary([&] {
            if (!out)
                return E_POINTER;
            *out = nullptr;
            if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
                return E_NOINTERFACE;
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        });
    }

    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override {
        LONG n = InterlockedIncrement(&refs);
        // QueryInterface on a fresh factory takes the count from 1 to 2 and locks; a second caller
        // makes it 3 and adds no lock.
        if (n == 2)
            ModuleLock();  // a caller's first reference
        return static_cast<ULONG>(n);
    }

    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs);
        if (n == 1) {
            ModuleUnlock();  // only the cache's reference is left
        } else if (n == 0) {
            // Reached when the starting reference goes too; n is a local, so returning it does not
            // touch the deleted object.
            zidav::CoreDelete(this);
        }
        return static_cast<ULONG>(n);
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                         void** out) override {
        // Null out, aggregation asking for more than IUnknown: answered there.
        return zidav::EntryBoundary([&] { return CYRDerUvi_CreateInstance(outer, riid, out); });
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        return zidav::EntryBoundary([&] {
            if (lock) {
                ModuleLock();
            } else {
                ModuleUnlock();
            }
            return S_OK;
        });
    }

private:
    volatile LONG refs = 1;
};

}  // namespace

HRESULT CreateYRDerUviClassFactory(IClassFactory** out) {
    if (!out)
        return E_POINTER;
    *out = zidav::CoreNew<CYRDerUviClassFactory>();
    // The starting reference passes to the caller without AddRef, so no module lock is taken here.
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace zidav
