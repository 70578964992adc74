// A connection point with its sink list, and the enumerators that a
// connection-point container hands out.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/core_alloc.h"
#include "platform/entry.h"
#include "core/unique_handle.h"

namespace zidav {

template <class Item>
void FreeItems(Item* block) noexcept {
    CoreFree(block);
}

// A growing array of plain items in CoreMalloc storage. Nothing here throws:
// storage that cannot be had is a false answer, since an exception thrown for
// want of storage needs storage of its own (see docs/platform-notes.md).
template <class Item>
class CoreItems {
    static_assert(std::is_trivially_copyable<Item>::value, "items are copied as bytes");

public:
    CoreItems() = default;
    CoreItems(const CoreItems&) = delete;
    CoreItems& operator=(const CoreItems&) = delete;

    // Adds item at the end; false, changing nothing, without storage.
    bool Append(const Item& item) noexcept {
        if (count == capacity && !Grow(capacity != 0 ? capacity * 2 : 4))
            return false;
        items.get()[count++] = item;
        return true;
    }
    // Holds a copy of the n items at source instead; false, changing
    // nothing, without storage.
    bool Assign(const Item* source, std::size_t n) noexcept {
        if (n > capacity) {
            CoreItems fresh;
            if (!fresh.Grow(n))
                return false;
            items.reset(fresh.items.release());
            capacity = n;
        }
        if (n != 0)
            std::memcpy(items.get(), source, n * sizeof(Item));
        count = n;
        return true;
    }

    std::size_t size() const noexcept { return count; }
    Item& operator[](std::size_t i) noexcept { return items.get()[i]; }
    const Item& operator[](std::size_t i) const noexcept { return items.get()[i]; }
    const Item* data() const noexcept { return items.get(); }

private:
    bool Grow(std::size_t wanted) noexcept {
        if (wanted > static_cast<std::size_t>(-1) / sizeof(Item))
            return false;
        Block fresh(static_cast<Item*>(CoreMalloc(wanted * sizeof(Item))));
        if (!fresh)
            return false;
        if (count != 0)
            std::memcpy(fresh.get(), items.get(), count * sizeof(Item));
        items.reset(fresh.release());
        capacity = wanted;
        return true;
    }

    using Block = UniqueNullHandle<Item*, &FreeItems<Item>>;
    Block items;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// One outgoing interface of an object. Its references are the object's own
// (AddRef and Release go to the object's controlling unknown), so a caller
// that holds the point keeps the object alive. Sinks hold one reference each;
// a sink's cookie is its 1-based slot, and a freed slot is taken again by
// the next Advise.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* controlling, IConnectionPointContainer* owner, const IID& outgoing);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint();

    // IUnknown
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override;
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override;

    // IConnectionPoint
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

private:
    IUnknown* controller;
    IConnectionPointContainer* container;
    IID iid;
    CoreItems<IUnknown*> sinks;  // null where a sink was unadvised
};

// A snapshot enumerator over the given points; it holds a reference to each
// and a module lock.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, size_t count,
                                        IEnumConnectionPoints** ppEnum);

}  // namespace zidav
