// Test doubles that the control talks to: a site, an event sink and an outer
// object. Calls that the control must never make fail the test.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "ZIDav_h.h"
#include "tests/activex/com/wine_test.h"

// A site object: IUnknown only. It counts the QueryInterface calls it gets,
// since the control may call its site only to answer GetSite.
class FakeSite final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    ULONG refs = 1;
    int queries = 0;
};

// An event sink. With hasEvents false it lacks the event interface. The
// control never raises an event, so every IDispatch call fails the test.
class FakeSink final : public IDispatch {
public:
    explicit FakeSink(bool events) : hasEvents(events) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) ||
            (hasEvents && IsEqualIID(riid, DIID__IYRDerUviEvents))) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {
        return Unexpected("GetTypeInfoCount");
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        return Unexpected("GetTypeInfo");
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return Unexpected("GetIDsOfNames");
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return Unexpected("Invoke");
    }

    ULONG refs = 1;

private:
    HRESULT Unexpected(const char* method) {
        ok(false, "unexpected sink call %s\n", method);
        return E_NOTIMPL;
    }
    bool hasEvents;
};

// An aggregating outer object: it answers IUnknown itself and hands every
// other IID to the inner unknown, as an outer object does. It counts what
// the aggregated instance calls on it.
class FakeOuter final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        if (!inner) {
            ok(false, "outer asked for an interface before it has its inner object\n");
            return E_NOINTERFACE;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ok(refs > 1, "outer released below its own reference\n");
        return --refs;
    }

    IUnknown* inner = nullptr;
    ULONG refs = 1;
    int queries = 0;
};
