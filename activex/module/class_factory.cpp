// The class factory of YRDerUvi: CreateInstance and LockServer.
#include "class_factory.h"

#include <new>

#include "module_lock.h"
#include "yrderuvi.h"

namespace {

class CYRDerUviClassFactory final : public IClassFactory {
public:
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override {
        LONG n = InterlockedIncrement(&refs_);
        if (n == 2)
            ModuleLock();  // a caller's first reference
        return static_cast<ULONG>(n);
    }

    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 1) {
            ModuleUnlock();  // only the cache's reference is left
        } else if (n == 0) {
            delete this;
        }
        return static_cast<ULONG>(n);
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                         void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // An outer object may only ask for the inner IUnknown.
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        try {
            return CYRDerUvi_CreateInstance(outer, riid, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ModuleLock();
        } else {
            ModuleUnlock();
        }
        return S_OK;
    }

private:
    volatile LONG refs_ = 1;
};

}  // namespace

HRESULT CreateYRDerUviClassFactory(IClassFactory** out) {
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CYRDerUviClassFactory();
    return *out ? S_OK : E_OUTOFMEMORY;
}
