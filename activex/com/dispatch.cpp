// Process-wide cache of IYRDerUvi's type information.
#include "activex/com/dispatch.h"

#include "ZIDav_h.h"

namespace zidav {
namespace {

// The cached reference, released when the module is unloaded. Apartments on
// several threads may fill it at once: the first one published wins.
class TypeInfoCache {
public:
    ~TypeInfoCache() {
        if (cached)
            cached->Release();
    }
    ITypeInfo* get() const { return cached; }
    // Keeps info (taking over its reference) unless another one came first;
    // answers the one kept.
    ITypeInfo* publish(ITypeInfo* info) {
        PVOID previous = InterlockedCompareExchangePointer(
            reinterpret_cast<PVOID volatile*>(&cached), info, nullptr);
        if (!previous)
            return info;
        info->Release();
        return static_cast<ITypeInfo*>(previous);
    }

private:
    ITypeInfo* volatile cached = nullptr;
};

TypeInfoCache g_cache;

}  // namespace

HRESULT GetYRDerUviTypeInfo(ITypeInfo** ppTInfo) {
    *ppTInfo = nullptr;
    ITypeInfo* info = g_cache.get();
    if (!info) {
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, &lib);
        if (FAILED(hr))
            return hr;
        ITypeInfo* loaded = nullptr;
        hr = lib->GetTypeInfoOfGuid(IID_IYRDerUvi, &loaded);
        lib->Release();
        if (FAILED(hr))
            return hr;
        info = g_cache.publish(loaded);
    }
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

}  // namespace zidav
