// DllGetClassObject, the class factory and DllCanUnloadNow of the real ZIDav.dll under Wine.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "activex/com/com_ptr.h"
#include "tests/activex/comserver/module_test_util.h"

using namespace moduletest;
using zidav::ComPtr;

namespace {

// {00000000-0000-0000-0000-00000000BEEF}: no class of the module.
const CLSID kUnknownClsid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0xBE, 0xEF}};

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.loaded());
        // Nothing of an earlier test may still hold the module.
        ASSERT_EQ(S_OK, dll.CanUnloadNow());
    }
    // What a case took and did not give back (an assertion may stop it
    // half-way): its server locks and the thread locale.
    void TearDown() override {
        if (serverLocks > 0) {
            ComPtr<IClassFactory> f = Factory();
            for (; serverLocks > 0 && f; --serverLocks)
                f->LockServer(FALSE);
        }
        SetThreadLocale(savedLocale);
    }
    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> f;
        HRESULT hr = dll.GetClassObject(CLSID_YRDerUvi, IID_IClassFactory, f.put_void());
        EXPECT_EQ(S_OK, hr) << std::hex << hr;
        return f;
    }
    // LockServer through f, counting the locks still outstanding.
    HRESULT LockServer(IClassFactory* f, BOOL lock) {
        const HRESULT hr = f->LockServer(lock);
        if (SUCCEEDED(hr))
            serverLocks += lock ? 1 : -1;
        return hr;
    }
    Module dll;
    int serverLocks = 0;
    const LCID savedLocale = GetThreadLocale();
};

TEST_F(ExportsTest, SameFactoryTwice) {
    ComPtr<IClassFactory> a = Factory(), b = Factory();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), b.get());
    ComPtr<IUnknown> unk;
    EXPECT_EQ(S_OK, dll.GetClassObject(CLSID_YRDerUvi, IID_IUnknown, unk.put_void()));
    EXPECT_EQ(static_cast<IUnknown*>(a.get()), unk.get());
}

// Threads that ask at once all get the one cached factory.
TEST_F(ExportsTest, SameFactoryAcrossThreads) {
    constexpr int kThreads = 8;
    IClassFactory* got[kThreads] = {};
    HRESULT results[kThreads] = {};
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            results[i] = dll.GetClassObject(CLSID_YRDerUvi, IID_IClassFactory,
                                            reinterpret_cast<void**>(&got[i]));
        });
    }
    SetEvent(go);
    for (std::thread& t : threads)
        t.join();
    CloseHandle(go);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(S_OK, results[i]) << "thread " << i << ": " << std::hex << results[i];
        EXPECT_EQ(got[0], got[i]) << "thread " << i;
    }
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    for (IClassFactory* f : got) {
        if (f)
            f->Release();
    }
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ExportsTest, ClassesNotServed) {
    struct Case {
        const char* what;
        const CLSID* clsid;
    } cases[] = {
        {"CompReg", &CLSID_CompReg},
        {"unknown id", &kUnknownClsid},
        {"IYRDerUvi's IID", &IID_IYRDerUvi},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1234);
        HRESULT hr = dll.GetClassObject(*c.clsid, IID_IClassFactory, &out);
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, hr) << c.what << ": got " << std::hex << hr;
        EXPECT_EQ(nullptr, out) << c.what;
    }
}

TEST_F(ExportsTest, NullOut) {
    HRESULT hr = dll.GetClassObject(CLSID_YRDerUvi, IID_IClassFactory, nullptr);
    EXPECT_EQ(E_POINTER, hr) << std::hex << hr;
    hr = dll.GetClassObject(IID_IComponentRegistrar, IID_IPSFactoryBuffer, nullptr);
    EXPECT_EQ(E_POINTER, hr) << std::hex << hr;
}

TEST_F(ExportsTest, FactoryLacksIid) {
    void* out = reinterpret_cast<void*>(0x1234);
    HRESULT hr = dll.GetClassObject(CLSID_YRDerUvi, IID_IYRDerUvi, &out);
    EXPECT_EQ(E_NOINTERFACE, hr) << std::hex << hr;
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

// The proxy/stub is asked first and serves under IComponentRegistrar's IID.
TEST_F(ExportsTest, ProxyStubFactory) {
    ComPtr<IPSFactoryBuffer> ps;
    HRESULT hr = dll.GetClassObject(IID_IComponentRegistrar, IID_IPSFactoryBuffer, ps.put_void());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    ASSERT_TRUE(ps);
    // A stub made by the proxy/stub keeps the module in use until it is gone,
    // even once the object it served has been given back.
    ComPtr<IRpcStubBuffer> stub;
    ComPtr<IClassFactory> f = Factory();
    ComPtr<IUnknown> obj;
    ASSERT_EQ(S_OK, f->CreateInstance(nullptr, IID_IYRDerUvi, obj.put_void()));
    hr = ps->CreateStub(IID_IYRDerUvi, obj.get(), stub.put());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    obj.reset();
    f.reset();
    ps.reset();
    stub->Disconnect();  // gives the instance back: only the stub is left
    hr = dll.CanUnloadNow();
    EXPECT_EQ(S_FALSE, hr) << "with a live stub: " << std::hex << hr;
    stub.reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ExportsTest, CreateInstance) {
    ComPtr<IClassFactory> f = Factory();
    ASSERT_TRUE(f);
    EXPECT_EQ(E_POINTER, f->CreateInstance(nullptr, IID_IYRDerUvi, nullptr));

    // An outer object may only ask for IUnknown; the out pointer is cleared.
    IUnknown* outer = f.get();  // any IUnknown will do: the call must not touch it
    void* out = reinterpret_cast<void*>(0x1234);
    HRESULT hr = f->CreateInstance(outer, IID_IYRDerUvi, &out);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, hr) << std::hex << hr;
    EXPECT_EQ(nullptr, out);

    ComPtr<IYRDerUvi> obj;
    hr = f->CreateInstance(nullptr, IID_IYRDerUvi, obj.put_void());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    zidav::Bstr src = zidav::MakeBstr(L"abc"), dst;
    ASSERT_EQ(S_OK, obj->GZipBase64(src.get(), dst.put()));
    EXPECT_STREQ(L"H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=", dst.get());

    out = reinterpret_cast<void*>(0x1234);
    hr = f->CreateInstance(nullptr, IID_IClassFactory, &out);
    EXPECT_EQ(E_NOINTERFACE, hr) << std::hex << hr;
    EXPECT_EQ(nullptr, out);
}

// A controlling unknown that counts its references and refuses every
// interface: the aggregated instance must only AddRef and Release it.
class FakeOuter : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        ADD_FAILURE() << "unexpected QueryInterface on the outer object for "
                      << Narrow(GuidText(riid));
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};

TEST_F(ExportsTest, AggregatedInstance) {
    ComPtr<IClassFactory> f = Factory();
    ASSERT_TRUE(f);
    FakeOuter outer;
    ComPtr<IUnknown> inner;
    HRESULT hr = f->CreateInstance(&outer, IID_IUnknown, inner.put_void());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    ASSERT_TRUE(inner);
    EXPECT_NE(static_cast<IUnknown*>(&outer), inner.get());
    EXPECT_EQ(1u, outer.refs);
    f.reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    inner.reset();
    EXPECT_EQ(1u, outer.refs);
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ExportsTest, CanUnloadNowWhileFactoryHeld) {
    ComPtr<IClassFactory> a = Factory();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    ComPtr<IClassFactory> b = Factory();
    a.reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow()) << "one caller reference left";
    b.reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ExportsTest, CanUnloadNowWhileLocked) {
    ComPtr<IClassFactory> f = Factory();
    ASSERT_EQ(S_OK, LockServer(f.get(), TRUE));
    ASSERT_EQ(S_OK, LockServer(f.get(), TRUE));
    f.reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    f = Factory();
    ASSERT_EQ(S_OK, LockServer(f.get(), FALSE));
    f.reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow()) << "one LockServer(TRUE) outstanding";
    f = Factory();
    ASSERT_EQ(S_OK, LockServer(f.get(), FALSE));
    f.reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

TEST_F(ExportsTest, CanUnloadNowWhileInstanceLives) {
    ComPtr<IUnknown> obj;
    {
        ComPtr<IClassFactory> f = Factory();
        ASSERT_EQ(S_OK, f->CreateInstance(nullptr, IID_IUnknown, obj.put_void()));
    }
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    ComPtr<IYRDerUvi> second;
    ASSERT_EQ(S_OK, obj.query(IID_IYRDerUvi, &second));
    obj.reset();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow()) << "one interface of the instance still held";
    second.reset();
    EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

// The class-object exports leave the thread locale alone.
TEST_F(ExportsTest, ThreadLocaleUnchanged) {
    ASSERT_TRUE(SetThreadLocale(kProbeLocale));
    const LCID before = GetThreadLocale();
    {
        ComPtr<IClassFactory> f = Factory();
        void* out = nullptr;
        dll.GetClassObject(kUnknownClsid, IID_IClassFactory, &out);
    }
    dll.CanUnloadNow();
    EXPECT_EQ(before, GetThreadLocale()) << std::hex << GetThreadLocale();
}

}  // namespace
