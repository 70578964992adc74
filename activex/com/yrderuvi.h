// CYRDerUvi, the COM object behind the coclass YRDerUvi: gzip and base64 for
// page scripts through the dual IYRDerUvi, and three in-process operations.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <cstdint>

#include "ZIDav_h.h"
#include "connection_point.h"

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
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ISupportErrorInfo: S_OK for IID_IYRDerUvi, S_FALSE for any other IID.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // Gzips cbSrcData bytes into pDstData. On entry *pcbDstData is the room at
    // pDstData (which may be null when that is 0, a size probe); on return it
    // is the member's length. E_FAIL for an empty source (length untouched) or
    // a member that does not fit (nothing copied).
    virtual HRESULT STDMETHODCALLTYPE GZipData(const unsigned char* pSrcData, uint32_t cbSrcData,
                                               unsigned char* pDstData, uint32_t* pcbDstData);
    // As GZipData, from a gzip member or the first entry of a zip file back to
    // its bytes; input that is neither gives S_OK with a length of 0.
    virtual HRESULT STDMETHODCALLTYPE UnGZipData(const unsigned char* pSrcData, uint32_t cbSrcData,
                                                 unsigned char* pDstData, uint32_t* pcbDstData);
    // Base64 text of a gzip member back to the text that was compressed.
    virtual HRESULT STDMETHODCALLTYPE UnGZipBase64(BSTR bstrText, BSTR* pbstrResult);

    CYRDerUvi(const CYRDerUvi&) = delete;
    CYRDerUvi& operator=(const CYRDerUvi&) = delete;

private:
    friend HRESULT CYRDerUvi_CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // The inner unknown: the real reference count and the interface map.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CYRDerUvi* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CYRDerUvi* owner_;
    };

    // The dual interface, the object's identity.
    class Dual final : public IYRDerUvi {
    public:
        explicit Dual(CYRDerUvi* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                LCID lcid, DISPID* rgDispId) override;
        HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                         DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                         EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        HRESULT STDMETHODCALLTYPE GZipBase64(BSTR bstrSrcData, BSTR* pbstrDstData) override;

    private:
        CYRDerUvi* owner_;
    };

    class Container final : public IConnectionPointContainer {
    public:
        explicit Container(CYRDerUvi* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
        HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid,
                                                      IConnectionPoint** ppCP) override;

    private:
        CYRDerUvi* owner_;
    };

    class SiteHolder final : public IObjectWithSite {
    public:
        explicit SiteHolder(CYRDerUvi* owner) : owner_(owner) {}
        ~SiteHolder();
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE SetSite(IUnknown* pUnkSite) override;
        HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppvSite) override;

    private:
        CYRDerUvi* owner_;
        IUnknown* site_ = nullptr;  // one reference
    };

    class Safety final : public IObjectSafety {
    public:
        explicit Safety(CYRDerUvi* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                            DWORD* pdwEnabledOptions) override;
        HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                            DWORD dwEnabledOptions) override;

    private:
        CYRDerUvi* owner_;
        DWORD enabled_ = 0;  // one value for the whole object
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

    ModuleLockHold lock_;
    ULONG refCount_ = 0;
    IUnknown* controller_;
    Inner inner_;
    Dual dual_;
    Container container_;
    zidav::ConnectionPoint events_;
    SiteHolder site_;
    Safety safety_;
};

// Creates an instance, as the class factory's CreateInstance does. ppv null:
// E_POINTER; otherwise *ppv is null first. An outer object may ask only for
// IUnknown (else CLASS_E_NOAGGREGATION) and gets the inner unknown of an
// aggregated instance. An instance whose QueryInterface refuses riid is
// destroyed at once and the refusal returned.
HRESULT CYRDerUvi_CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
