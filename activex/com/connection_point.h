// A connection point with its sink list, and the enumerators that a
// connection-point container hands out.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

#include "entry.h"

namespace zidav {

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
    std::vector<IUnknown*> sinks;  // null where a sink was unadvised
};

// A snapshot enumerator over the given points; it holds a reference to each
// and a module lock.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, size_t count,
                                        IEnumConnectionPoints** ppEnum);

}  // namespace zidav
