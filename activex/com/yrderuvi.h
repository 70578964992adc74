// CYRDerUvi, the COM object behind the coclass YRDerUvi: gzip and base64 for
// page scripts through the dual IYRDerUvi, and three in-process operations.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <cstdint>

#include "ZIDav_h.h"
#include "activex/com/connection_point.h"
#include "platform/entry.h"
#include "activex/base/entry_boundary.h"

namespace zidav {
// Creates an instance, as the class factory's CreateInstance does. ppv null:
// E_POINTER; otherwise *ppv is null first. An outer object may ask only for
// IUnknown (else CLASS_E_NOAGGREGATION) and gets the inner unknown of an
// aggregated instance. An instance whose QueryInterface refuses riid is
// destroyed at once and the refusal returned.
HRESULT CYRDerUvi_CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace zidav

// The object's primary table is that of ISupportErrorInfo, with the three
// in-process operations appended after InterfaceSupportsErrorInfo. A caller
// in the same process that asks for ISupportErrorInfo and holds the pointer
// as a CYRDerUvi* reaches GZipData, UnGZipData and UnGZipBase64 through it.
// Nothing else in this class is virtual, not even the destructor, so the
// table stays in this order; nor is the class final, so that such calls go
// through the table.
// Every other interface is a member object that hands its IUnknown part to
// the controlling unknown: the object's inner unknown, or the outer object
// when the instance is aggregated.
class CYRDerUvi : public ISupportErrorInfo {
public:
    // IUnknown, through the controlling unknown.
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override;
    ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override;

    // ISupportErrorInfo: S_OK for IID_IYRDerUvi, S_FALSE for any other IID.
    ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // Gzips cbSrcData bytes into pDstData. On entry *pcbDstData is the room at
    // pDstData (which may be null when that is 0, a size probe); on return it
    // is the member's length. E_FAIL for an empty source (length untouched) or
    // a member that does not fit (nothing copied).
    virtual ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GZipData(const unsigned char* pSrcData,
                                                           uint32_t cbSrcData,
                                                           unsigned char* pDstData,
                                                           uint32_t* pcbDstData);
    // As GZipData, from a gzip member or the first entry of a zip file back to
    // its bytes; input that is neither gives S_OK with a length of 0.
    virtual ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE UnGZipData(const unsigned char* pSrcData,
                                                             uint32_t cbSrcData,
                                                             unsigned char* pDstData,
                                                             uint32_t* pcbDstData);
    // Base64 text of a gzip member back to the text that was compressed.
    virtual ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE UnGZipBase64(BSTR bstrText, BSTR* pbstrResult);

    CYRDerUvi(const CYRDerUvi&) = delete;
    CYRDerUvi& operator=(const CYRDerUvi&) = delete;

private:
    friend HRESULT zidav::CYRDerUvi_CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // The inner unknown: the real reference count and the interface map.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CYRDerUvi* object) : owner(object) {}
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override;
        ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override;

    private:
        CYRDerUvi* owner;
    };

    // A member interface object: its IUnknown part is the controlling unknown's.
    template <class Interface>
    class Member : public Interface {
    public:
        explicit Member(CYRDerUvi* object) : owner(object) {}
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ZIDAV_ENTRY ULONG STDMETHODCALLTYPE AddRef() override;
        ZIDAV_ENTRY ULONG STDMETHODCALLTYPE Release() override;

    protected:
        CYRDerUvi* owner;
    };

    // The dual interface, the object's identity.
    class Dual final : public Member<IYRDerUvi> {
    public:
        using Member::Member;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid,
                                                          ITypeInfo** ppTInfo) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames,
                                                            UINT cNames, LCID lcid,
                                                            DISPID* rgDispId) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                                     WORD wFlags, DISPPARAMS* pDispParams,
                                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                                     UINT* puArgErr) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GZipBase64(BSTR bstrSrcData,
                                                         BSTR* pbstrDstData) override;
    };

    class Container final : public Member<IConnectionPointContainer> {
    public:
        using Member::Member;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE
        EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid,
                                                                  IConnectionPoint** ppCP) override;
    };

    class SiteHolder final : public Member<IObjectWithSite> {
    public:
        using Member::Member;
        ~SiteHolder();
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE SetSite(IUnknown* pUnkSite) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppvSite) override;

    private:
        IUnknown* site = nullptr;  // one reference
    };

    class Safety final : public Member<IObjectSafety> {
    public:
        using Member::Member;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(
            REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override;
        ZIDAV_ENTRY HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(
            REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override;

    private:
        DWORD enabled = 0;  // one value for the whole object
    };

    // outer null: a plain instance, controlled by its inner unknown.
    explicit CYRDerUvi(IUnknown* outer);
    ~CYRDerUvi();

    // The interface map, searched in order; IUnknown is answered by the caller.
    HRESULT FindInterface(REFIID riid, void** ppv);

    // Taken first and given back last, after the site and the sinks.
    struct ModuleLockHold {
        ModuleLockHold();
        ~ModuleLockHold();
    };

    ModuleLockHold lock;
    ULONG refCount = 0;
    IUnknown* controller;
    Inner inner;
    Dual dual;
    Container container;
    zidav::ConnectionPoint events;
    SiteHolder site;
    Safety safety;
};

template <class Interface>
HRESULT STDMETHODCALLTYPE CYRDerUvi::Member<Interface>::QueryInterface(REFIID riid, void** ppv) {
    return zidav::EntryBoundary([&] { return owner->controller->QueryInterface(riid, ppv); });
}
template <class Interface>
ULONG STDMETHODCALLTYPE CYRDerUvi::Member<Interface>::AddRef() {
    return owner->controller->AddRef();
}
template <class Interface>
ULONG STDMETHODCALLTYPE CYRDerUvi::Member<Interface>::Release() {
    return owner->controller->Release();
}
