// The connection point, its sink list, and snapshot enumerators of
// connections and connection points.
#include "activex/com/connection_point.h"

#include <olectl.h>

#include <new>

#include "activex/base/entry_boundary.h"
#include "activex/com/module_lock.h"

namespace zidav {
namespace {

// Reference handling of the items an enumerator holds and hands out.
void AddRefItem(const CONNECTDATA& item) {
    // A CONNECTDATA is a plain struct, so copying one leaves the sink's count alone and the
    // reference in pUnk has to be counted by hand.
    item.pUnk->AddRef();
}
void ReleaseItem(const CONNECTDATA& item) {
    item.pUnk->Release();
}
// For an item that is a connection point this counts on the object that owns the point, because
// ConnectionPoint passes its references on to its controlling unknown.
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
    // E_OUTOFMEMORY, handing out nothing, when storage runs out.
    static HRESULT Create(const Item* items, size_t count, size_t position, IEnum** ppEnum) {
        *ppEnum = nullptr;
        void* block = CoreMalloc(sizeof(SnapshotEnum));
        if (!block)
            return E_OUTOFMEMORY;
        // The count starts at 0, so the AddRef that follows makes the first reference, and that
        // one passes to the caller through ppEnum.
        SnapshotEnum* e = new (block) SnapshotEnum(position);
        e->AddRef();
        // The items get their references only after the copy has succeeded. On a failure the list
        // is still empty, so the destructor that Release runs has no item to release and just
        // gives the module lock back.
        if (!e->items.Assign(items, count)) {
            e->Release();
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < count; ++i)
            AddRefItem(e->items[i]);
        *ppEnum = e;
        return S_OK;
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return EntryBoundary([&] {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(IEnum)))
                return E_NOINTERFACE;
            *ppv = static_cast<IEnum*>(this);
            AddRef();
            return S_OK;
        });
    }
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount; }
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the members no longer exist once the block is
        // freed.
        ULONG count = --refCount;
        if (count == 0) {
            SnapshotEnum* doomed = this;
            // The object was built by placement new in a CoreMalloc block, so it is destroyed by
            // hand and the block goes back to CoreFree; a delete expression would not match.
            doomed->~SnapshotEnum();
            CoreFree(doomed);
        }
        return count;
    }

    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Next(ULONG celt, Item* rgelt,
                                               ULONG* pceltFetched) override {
        return EntryBoundary([&] {
            // The caller may leave out pceltFetched only when asking for exactly one item, since
            // the return code alone then tells whether it came.
            if (!rgelt || (celt != 1 && !pceltFetched))
                return E_POINTER;
            ULONG fetched = 0;
            // Stops at the count asked for or at the end of the snapshot. With 3 items, position 1
            // and celt 5, it hands out 2 items, leaves position at 3 and answers S_FALSE.
            while (fetched < celt && position < items.size()) {
                Item item = items[position++];
                // The caller owns a reference of its own to each item handed out, so the item
                // outlives this enumerator.
                AddRefItem(item);
                rgelt[fetched++] = item;
            }
            if (pceltFetched)
                *pceltFetched = fetched;
            return fetched == celt ? S_OK : S_FALSE;
        });
    }
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        return EntryBoundary([&] {
            size_t left = items.size() - position;
            // Comparing with what is left, not adding first, keeps position from running past the
            // end. With 4 items and position 3, Skip(2) finds 1 left, moves to 4 and answers
            // S_FALSE.
            if (celt > left) {
                position = items.size();
                return S_FALSE;
            }
            position += celt;
            return S_OK;
        });
    }
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Reset() override {
        return EntryBoundary([&] {
            position = 0;
            return S_OK;
        });
    }
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Clone(IEnum** ppEnum) override {
        return EntryBoundary([&] {
            if (!ppEnum)
                return E_POINTER;
            // The clone starts at the current position and takes its own references, so either
            // enumerator can be moved or released without touching the other.
            return Create(items.data(), items.size(), position, ppEnum);
        });
    }

private:
    explicit SnapshotEnum(size_t start) : position(start) { ModuleLock(); }
    ~SnapshotEnum() {
        // The items are released before the module lock is given back, so the module stays locked
        // while their Release code runs.
        for (size_t i = 0; i < items.size(); ++i)
            ReleaseItem(items[i]);
        ModuleUnlock();
    }

    ULONG refCount = 0;
    CoreItems<Item> items;
    // Index of the next item to hand out. It never exceeds items.size(), which the subtraction in
    // Skip relies on.
    size_t position = 0;
};

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA>;
using ConnectionPointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

// Both pointers are kept without a reference. The point's own references already go to the
// controlling unknown, so counting it here would make the object hold itself alive.
ConnectionPoint::ConnectionPoint(IUnknown* controlling, IConnectionPointContainer* owner,
                                 const IID& outgoing)
    : controller(controlling), container(owner), iid(outgoing) {}

ConnectionPoint::~ConnectionPoint() {
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (sinks[i])
            sinks[i]->Release();
    }
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    return EntryBoundary([&] {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // The point answers IUnknown with itself and knows no interface of the object behind it;
        // it shares only the object's reference count.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    });
}

ULONG STDMETHODCALLTYPE ConnectionPoint::AddRef() {
    return controller->AddRef();
}
ULONG STDMETHODCALLTYPE ConnectionPoint::Release() {
    return controller->Release();
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* pIID) {
    return EntryBoundary([&] {
        if (!pIID)
            return E_POINTER;
        *pIID = iid;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE
ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    return EntryBoundary([&] {
        if (!ppCPC)
            return E_POINTER;
        // The container's QueryInterface adds the reference that the caller receives.
        return container->QueryInterface(IID_IConnectionPointContainer,
                                         reinterpret_cast<void**>(ppCPC));
    });
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    return EntryBoundary([&]() -> HRESULT {
        if (!pUnkSink || !pdwCookie)
            return E_POINTER;
        *pdwCookie = 0;
        IUnknown* sink = nullptr;
        // The sink must implement the outgoing interface itself. The reference that this query
        // returns is the one the list keeps, so no further AddRef follows.
        if (FAILED(pUnkSink->QueryInterface(iid, reinterpret_cast<void**>(&sink))) || !sink)
            return CONNECT_E_CANNOTCONNECT;
        // Takes the lowest free slot. With slots A, null, C the new sink goes into index 1 and
        // gets cookie 2; with no gap, slot ends at sinks.size() and the list has to grow.
        size_t slot = 0;
        while (slot < sinks.size() && sinks[slot])
            ++slot;
        // The cookie is slot + 1 and must fit a DWORD; slot MAXDWORD would wrap to 0, the value
        // that Unadvise rejects.
        if (slot >= MAXDWORD) {
            sink->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        // A list that cannot grow is the advise limit, not a failure of the call.
        if (slot == sinks.size() && !sinks.Append(nullptr)) {
            sink->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        sinks[slot] = sink;
        *pdwCookie = static_cast<DWORD>(slot + 1);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD dwCookie) {
    return EntryBoundary([&] {
        // Zero is tested first, because dwCookie - 1 would wrap and index far outside the list.
        if (dwCookie == 0 || dwCookie > sinks.size() || !sinks[dwCookie - 1])
            return CONNECT_E_NOCONNECTION;
        IUnknown* sink = sinks[dwCookie - 1];
        // The slot is emptied before Release, so a sink that calls back in finds itself already
        // gone. The list does not shrink, which keeps the other cookies valid.
        sinks[dwCookie - 1] = nullptr;
        sink->Release();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    return EntryBoundary([&] {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        // These entries only borrow the sinks; Create takes the references that the enumerator
        // keeps. Freed slots are left out but cookies stay as issued, so A, null, C lists cookies
        // 1 and 3.
        CoreItems<CONNECTDATA> connections;
        for (size_t i = 0; i < sinks.size(); ++i) {
            if (sinks[i] && !connections.Append(CONNECTDATA{sinks[i], static_cast<DWORD>(i + 1)}))
                return E_OUTOFMEMORY;
        }
        return ConnectionsEnum::Create(connections.data(), connections.size(), 0, ppEnum);
    });
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, size_t count,
                                        IEnumConnectionPoints** ppEnum) {
    // No boundary is set up here; the container's EnumConnectionPoints runs this inside its own.
    // The points array is copied, so it may be a local of the caller.
    if (!ppEnum)
        return E_POINTER;
    return ConnectionPointsEnum::Create(points, count, 0, ppEnum);
}

}  // namespace zidav
