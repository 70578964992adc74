// The COM shell of CYRDerUvi around the control's four operations.
#include "activex/com/yrderuvi.h"

#include <olectl.h>

#include <new>

#include "activex/com/com_ptr.h"
#include "core/core_alloc.h"
#include "activex/com/dispatch.h"
#include "activex/com/error_object.h"
#include "activex/operations/gzip_operations.h"
#include "activex/com/module_lock.h"

namespace {

// Serves both as the answer to GetInterfaceSafetyOptions and as the limit on what
// SetInterfaceSafetyOptions accepts.
const DWORD kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// A BSTR that an operation writes its text into, handed out only on success.
class BstrDestination final : public zidav::TextDestination {
public:
    char16_t* Reserve(uint32_t length) override {
        // The length counts characters, not bytes, and SysAllocStringLen adds the terminator. A
        // second call frees the earlier buffer, and a null answer means that there was no storage.
        text.reset(SysAllocStringLen(nullptr, length));
        return reinterpret_cast<char16_t*>(text.get());
    }
    zidav::Bstr text;
};

// One of the text operations, from a BSTR (null allowed) to a new BSTR in
// *out (untouched on failure), with the thread's error object to match its
// answer.
template <class Op>
HRESULT TextOperation(Op op, BSTR text, BSTR* out) {
    return zidav::ReportingBoundary([&]() -> zidav::Outcome {
        // Checked inside the boundary, so that even a null result pointer leaves an error object
        // on the thread.
        if (!out)
            return {E_POINTER, zidav::Cause::kNullResult};
        BstrDestination result;
        const zidav::Outcome outcome = op(reinterpret_cast<const char16_t*>(text), &result);
        // Only a success moves the BSTR to the caller. Otherwise result still owns it and frees it
        // on leaving, whatever the operation had written.
        if (SUCCEEDED(outcome.hr))
            *out = result.text.release();
        return outcome;
    });
}

}  // namespace

CYRDerUvi::ModuleLockHold::ModuleLockHold() {
    // Paired with the unlock in the destructor, so whatever contains this object counts towards
    // ModuleLockCount exactly as long as it exists.
    zidav::ModuleLock();
}
CYRDerUvi::ModuleLockHold::~ModuleLockHold() {
    zidav::ModuleUnlock();
}

// A plain instance is controlled by its own inner unknown, an aggregated one by outer. No
// reference to outer is taken, since the outer object holds this one and the two would keep each
// other alive. The connection point receives the controller chosen here, so its references count
// on the right object.
CYRDerUvi::CYRDerUvi(IUnknown* outer)
    : controller(outer ? outer : static_cast<IUnknown*>(&inner)),
      inner(this),
      dual(this),
      container(this),
      events(controller, &container, DIID__IYRDerUviEvents),
      site(this),
      safety(this) {}

CYRDerUvi::~CYRDerUvi() = default;

// Looks up every interface but IUnknown, which Inner::QueryInterface answers before it calls here.
// The caller must pass a non-null ppv that it has already cleared, because a refusal leaves the
// slot as it was.
HRESULT CYRDerUvi::FindInterface(REFIID riid, void** ppv) {
    IUnknown* unk;
    // One pointer serves both interfaces, since the dual interface derives from IDispatch.
    if (IsEqualIID(riid, IID_IYRDerUvi) || IsEqualIID(riid, IID_IDispatch)) {
        unk = &dual;
    } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
        unk = static_cast<ISupportErrorInfo*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
        unk = &container;
    } else if (IsEqualIID(riid, IID_IObjectWithSite)) {
        unk = &site;
    } else if (IsEqualIID(riid, IID_IObjectSafety)) {
        unk = &safety;
    } else {
        return E_NOINTERFACE;
    }
    // The reference is taken through the very pointer that is handed out, so it is counted
    // wherever that interface's own Release will count it.
    unk->AddRef();
    *ppv = unk;
    return S_OK;
}

// ---- Inner unknown ----

HRESULT STDMETHODCALLTYPE CYRDerUvi::Inner::QueryInterface(REFIID riid, void** ppv) {
    return zidav::EntryBoundary([&] {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            // A plain instance's identity is its dual interface; an aggregated
            // one hands its outer object the inner unknown.
            IUnknown* unk = owner->controller == this ? static_cast<IUnknown*>(&owner->dual) : this;
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        // Goes straight to the lookup and not through the controller. An outer object can
        // therefore pass on a query it does not know without getting it back.
        return owner->FindInterface(riid, ppv);
    });
}

// The inner unknown alone changes the object's own count; the primary table goes through the
// controller, which may be an outer object with a count of its own.
ULONG STDMETHODCALLTYPE CYRDerUvi::Inner::AddRef() {
    return ++owner->refCount;
}

ULONG STDMETHODCALLTYPE CYRDerUvi::Inner::Release() {
    // The result is kept in a local, as the object that holds the count may be gone by the return.
    ULONG count = --owner->refCount;
    if (count == 0) {
        // Held up while the members release the site and the sinks, which may
        // call back into the object.
        owner->refCount = 1;
        // The exact type: no virtual destructor is wanted in the table.
        CYRDerUvi* doomed = owner;
        // With the count raised to 1, a callback that takes and drops a reference moves it from 1
        // to 2 and back. From 0 it would go to 1 and back to 0, and start a second destruction.
        doomed->~CYRDerUvi();
        // Matches the CoreMalloc in CYRDerUvi_CreateInstance.
        zidav::CoreFree(doomed);
    }
    return count;
}

// ---- Primary table ----

HRESULT STDMETHODCALLTYPE CYRDerUvi::QueryInterface(REFIID riid, void** ppv) {
    // Under aggregation this asks the outer object, so that all its interfaces show one identity.
    // In a plain instance the controller is the inner unknown, which also does the null check on
    // ppv.
    return zidav::EntryBoundary([&] { return controller->QueryInterface(riid, ppv); });
}
ULONG STDMETHODCALLTYPE CYRDerUvi::AddRef() {
    return controller->AddRef();
}
ULONG STDMETHODCALLTYPE CYRDerUvi::Release() {
    return controller->Release();
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::InterfaceSupportsErrorInfo(REFIID riid) {
    // The one interface named here is the one whose GUID ReportOutcome puts into the error object.
    return zidav::EntryBoundary([&] { return IsEqualIID(riid, IID_IYRDerUvi) ? S_OK : S_FALSE; });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::GZipData(const unsigned char* pSrcData, uint32_t cbSrcData,
                                              unsigned char* pDstData, uint32_t* pcbDstData) {
    // The zidav qualifier is needed: inside this class the bare name would find the COM method
    // itself.
    return zidav::ReportingBoundary(
        [&] { return zidav::GZipData(pSrcData, cbSrcData, pDstData, pcbDstData); });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::UnGZipData(const unsigned char* pSrcData, uint32_t cbSrcData,
                                                unsigned char* pDstData, uint32_t* pcbDstData) {
    return zidav::ReportingBoundary(
        [&] { return zidav::UnGZipData(pSrcData, cbSrcData, pDstData, pcbDstData); });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::UnGZipBase64(BSTR bstrText, BSTR* pbstrResult) {
    return TextOperation(zidav::UnGZipBase64, bstrText, pbstrResult);
}

// ---- IYRDerUvi ----

HRESULT STDMETHODCALLTYPE CYRDerUvi::Dual::GetTypeInfoCount(UINT* pctinfo) {
    return zidav::EntryBoundary([&] {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Dual::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    return zidav::EntryBoundary([&] {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        // Index 0 is the single valid one, in keeping with the count of 1 from GetTypeInfoCount.
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        return zidav::GetYRDerUviTypeInfo(ppTInfo);
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Dual::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames,
                                                         LCID, DISPID* rgDispId) {
    return zidav::EntryBoundary([&] {
        // Owns the reference that GetYRDerUviTypeInfo adds and drops it on every way out; the
        // cache keeps its own.
        zidav::ComPtr<ITypeInfo> info;
        HRESULT hr = zidav::GetYRDerUviTypeInfo(info.put());
        if (FAILED(hr))
            return hr;
        return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Dual::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags,
                                                  DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                                  EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    return zidav::EntryBoundary([&] {
        zidav::ComPtr<ITypeInfo> info;
        HRESULT hr = zidav::GetYRDerUviTypeInfo(info.put());
        if (FAILED(hr))
            return hr;
        // The type information calls the method through the table of the pointer it is given, so
        // this must be the IYRDerUvi pointer that it describes. A script's call thus ends in the
        // same methods as a direct one.
        return info->Invoke(static_cast<IYRDerUvi*>(this), dispIdMember, wFlags, pDispParams,
                            pVarResult, pExcepInfo, puArgErr);
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Dual::GZipBase64(BSTR bstrSrcData, BSTR* pbstrDstData) {
    return TextOperation(zidav::GZipBase64, bstrSrcData, pbstrDstData);
}

// ---- IConnectionPointContainer ----

HRESULT STDMETHODCALLTYPE
CYRDerUvi::Container::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return zidav::EntryBoundary([&] {
        // A local array is enough, because the enumerator copies it. Its reference to the point
        // counts on the controller, so a live enumerator keeps the whole object alive.
        IConnectionPoint* points[] = {&owner->events};
        return zidav::CreateConnectionPointEnumerator(points, 1, ppEnum);
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Container::FindConnectionPoint(REFIID riid,
                                                                    IConnectionPoint** ppCP) {
    return zidav::EntryBoundary([&] {
        if (!ppCP)
            return E_POINTER;
        *ppCP = nullptr;
        // The object has a single outgoing interface, the one its connection point was built with.
        if (!IsEqualIID(riid, DIID__IYRDerUviEvents))
            return CONNECT_E_NOCONNECTION;
        owner->events.AddRef();
        *ppCP = &owner->events;
        return S_OK;
    });
}

// ---- IObjectWithSite ----

CYRDerUvi::SiteHolder::~SiteHolder() {
    if (site)
        site->Release();
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::SiteHolder::SetSite(IUnknown* pUnkSite) {
    return zidav::EntryBoundary([&] {
        // The new site is referenced before the old one is released. Setting the same site again
        // could otherwise drop its last reference and leave a dead pointer.
        if (pUnkSite)
            pUnkSite->AddRef();
        IUnknown* old = site;
        // Stored before the old site is released, so that a call back into GetSite during that
        // Release sees the new one. A null pUnkSite just clears the site.
        site = pUnkSite;
        if (old)
            old->Release();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::SiteHolder::GetSite(REFIID riid, void** ppvSite) {
    return zidav::EntryBoundary([&] {
        if (!ppvSite)
            return E_POINTER;
        *ppvSite = nullptr;
        if (!site)
            return E_FAIL;
        // The reference handed out comes from the site's own QueryInterface, and so does the error
        // if it lacks the interface.
        return site->QueryInterface(riid, ppvSite);
    });
}

// ---- IObjectSafety ----

HRESULT STDMETHODCALLTYPE CYRDerUvi::Safety::GetInterfaceSafetyOptions(REFIID riid,
                                                                       DWORD* pdwSupportedOptions,
                                                                       DWORD* pdwEnabledOptions) {
    return zidav::EntryBoundary([&] {
        if (!pdwSupportedOptions || !pdwEnabledOptions)
            return E_POINTER;
        // Used only to learn whether the object has the interface; the reference is dropped on
        // return. The controller is asked, so under aggregation the interfaces of the outer object
        // count as well.
        zidav::ComPtr<IUnknown> unk;
        HRESULT hr = owner->controller->QueryInterface(riid, unk.put_void());
        if (FAILED(hr)) {
            *pdwSupportedOptions = 0;
            *pdwEnabledOptions = 0;
            return hr;
        }
        *pdwSupportedOptions = kSupportedSafety;
        *pdwEnabledOptions = enabled;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CYRDerUvi::Safety::SetInterfaceSafetyOptions(REFIID riid,
                                                                       DWORD dwOptionSetMask,
                                                                       DWORD dwEnabledOptions) {
    return zidav::EntryBoundary([&] {
        zidav::ComPtr<IUnknown> unk;
        if (FAILED(owner->controller->QueryInterface(riid, unk.put_void())))
            return E_NOINTERFACE;
        // A mask with even one unsupported bit is refused as a whole, before anything changes.
        if (dwOptionSetMask & ~kSupportedSafety)
            return E_FAIL;
        // Changes only the bits in the mask and ignores the other bits of dwEnabledOptions. With
        // enabled 3, mask 2 and options 1 the result is (3 & ~2) | (2 & 1) = 1. One value serves
        // the whole object, whichever interface was named.
        enabled = (enabled & ~dwOptionSetMask) | (dwOptionSetMask & dwEnabledOptions);
        return S_OK;
    });
}

// ---- Creation ----

HRESULT zidav::CYRDerUvi_CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An outer object has to ask for IUnknown, since only the inner unknown counts on this object
    // itself; any other interface would send its references back to the outer one.
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    // CoreMalloc, not the run time's new, which throws even in its nothrow
    // form when storage runs out.
    void* block = zidav::CoreMalloc(sizeof(CYRDerUvi));
    if (!block)
        return E_OUTOFMEMORY;
    CYRDerUvi* object = new (block) CYRDerUvi(outer);
    // A reference of our own while asking, so that a refusal destroys it.
    object->inner.AddRef();
    // Asks the inner unknown directly, because the object's own QueryInterface would go to the
    // outer object under aggregation.
    HRESULT hr = object->inner.QueryInterface(riid, ppv);
    // After a success the caller's reference remains. After a refusal the count falls from 1 to 0
    // and the object is destroyed here, so it must not be used below.
    object->inner.Release();
    return hr;
}
