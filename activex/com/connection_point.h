// A connection point with its sink list, and the enumerators that a
// connection-point container hands out.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace zidav {

// One outgoing interface of an object. Its references are the object's own
// (AddRef and Release go to the object's controlling unknown), so a caller
// that holds the point keeps the object alive. Sinks hold one reference each;
// a sink's cookie is its 1-based slot, and a freed slot is taken again by
// the next Advise.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* controller, IConnectionPointContainer* container, const IID& iid);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

private:
    IUnknown* controller_;
    IConnectionPointContainer* container_;
    IID iid_;
    std::vector<IUnknown*> sinks_;  // null where a sink was unadvised
};

// A snapshot enumerator over the given points; it holds a reference to each
// and a module lock.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, size_t count,
                                        IEnumConnectionPoints** ppEnum);

}  // namespace zidav
