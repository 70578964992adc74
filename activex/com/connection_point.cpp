// The connection point, its sink list, and snapshot enumerators of
// connections and connection points.
#include "connection_point.h"

#include <olectl.h>

#include <new>

#include "module_lock.h"

namespace zidav {
namespace {

// Reference handling of the items an enumerator holds and hands out.
void AddRefItem(const CONNECTDATA& item) {
    item.pUnk->AddRef();
}
void ReleaseItem(const CONNECTDATA& item) {
    item.pUnk->Release();
}
void AddRefItem(IConnectionPoint* item) {
    item->AddRef();
}
void ReleaseItem(IConnectionPoint* item) {
    item->Release();
}

// An enumerator over a copy of the items taken when it was made. It holds
// one reference per item and a module lock for its lifetime.
template <class IEnum, class Item>
class SnapshotEnum final : public IEnum {
public:
    static HRESULT Create(const Item* items, size_t count, size_t position, IEnum** ppEnum) {
        *ppEnum = nullptr;
        SnapshotEnum* e = new (std::nothrow) SnapshotEnum();
        if (!e)
            return E_OUTOFMEMORY;
        try {
            e->items_.reserve(count);
        } catch (...) {
            delete e;
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < count; ++i) {
            AddRefItem(items[i]);
            e->items_.push_back(items[i]);
        }
        e->position_ = position;
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IEnum))) {
            *ppv = static_cast<IEnum*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = --refCount_;
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
        if (!rgelt || (celt != 1 && !pceltFetched))
            return E_POINTER;
        ULONG fetched = 0;
        while (fetched < celt && position_ < items_.size()) {
            Item item = items_[position_++];
            AddRefItem(item);
            rgelt[fetched++] = item;
        }
        if (pceltFetched)
            *pceltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        size_t left = items_.size() - position_;
        if (celt > left) {
            position_ = items_.size();
            return S_FALSE;
        }
        position_ += celt;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        return Create(items_.data(), items_.size(), position_, ppEnum);
    }

private:
    SnapshotEnum() { ModuleLock(); }
    ~SnapshotEnum() {
        for (const Item& item : items_)
            ReleaseItem(item);
        ModuleUnlock();
    }

    ULONG refCount_ = 0;
    std::vector<Item> items_;
    size_t position_ = 0;
};

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA>;
using ConnectionPointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

ConnectionPoint::ConnectionPoint(IUnknown* controller, IConnectionPointContainer* container,
                                 const IID& iid)
    : controller_(controller), container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
    for (IUnknown* sink : sinks_) {
        if (sink)
            sink->Release();
    }
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE ConnectionPoint::AddRef() {
    return controller_->AddRef();
}
ULONG STDMETHODCALLTYPE ConnectionPoint::Release() {
    return controller_->Release();
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID)
        return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC)
        return E_POINTER;
    return container_->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(ppCPC));
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pUnkSink || !pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    IUnknown* sink = nullptr;
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || !sink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    size_t slot = 0;
    while (slot < sinks_.size() && sinks_[slot])
        ++slot;
    if (slot >= MAXDWORD) {
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    if (slot == sinks_.size()) {
        try {
            sinks_.push_back(nullptr);
        } catch (...) {
            sink->Release();
            return CONNECT_E_ADVISELIMIT;
        }
    }
    sinks_[slot] = sink;
    *pdwCookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD dwCookie) {
    if (dwCookie == 0 || dwCookie > sinks_.size() || !sinks_[dwCookie - 1]) {
        return CONNECT_E_NOCONNECTION;
    }
    IUnknown* sink = sinks_[dwCookie - 1];
    sinks_[dwCookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::vector<CONNECTDATA> connections;
        for (size_t i = 0; i < sinks_.size(); ++i) {
            if (sinks_[i])
                connections.push_back(CONNECTDATA{sinks_[i], static_cast<DWORD>(i + 1)});
        }
        return ConnectionsEnum::Create(connections.data(), connections.size(), 0, ppEnum);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, size_t count,
                                        IEnumConnectionPoints** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    return ConnectionPointsEnum::Create(points, count, 0, ppEnum);
}

}  // namespace zidav
