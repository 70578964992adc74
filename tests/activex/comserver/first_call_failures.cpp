// The control's four operations in ZIDav.dll while the storage the DLL asks
// of the C run time fails, request by request, through its import table: the
// first GZipBase64, UnGZipBase64, GZipData and UnGZipData call of a process
// (and the DllGetClassObject, CreateInstance, Advise and EnumConnections
// calls that come with them),
// on its main thread or on a second one, and the first call on a second
// thread after the main thread has made it. Each failing request gets a fresh
// process (what a process does once, such as making a lock or a thread's
// run-time bookkeeping, only a fresh process shows). The answer is always
// E_OUTOFMEMORY (CONNECT_E_ADVISELIMIT for Advise) with the outputs
// untouched (null or 0, for an interface pointer or a cookie), and the module
// works after it.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZIDav_h.h"
#include "tests/activex/comserver/module_test_util.h"
#include "tests/platform/runtime_storage.h"

// The three in-process operations, appended to the object's primary table
// (that of ISupportErrorInfo). Outside the unnamed namespace: a class that
// only this file could derive from, with every method pure, lets gcc drop
// the calls as unreachable.
struct InProcess : ISupportErrorInfo {
    virtual HRESULT STDMETHODCALLTYPE GZipData(const unsigned char* src, uint32_t srcLen,
                                               unsigned char* dst, uint32_t* dstLen) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnGZipData(const unsigned char* src, uint32_t srcLen,
                                                 unsigned char* dst, uint32_t* dstLen) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnGZipBase64(BSTR text, BSTR* result) = 0;
};

namespace {

// An event sink that only counts its references; the control raises no event.
class Sink final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
            !IsEqualIID(riid, DIID__IYRDerUviEvents))
            return E_NOINTERFACE;
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    long refs = 1;
};

const wchar_t kAbc3[] = L"H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";
const unsigned char kAbcMember[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x0B, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0xC2,
                                    0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};

// What a call gave back, to compare with what it was handed.
struct Outputs {
    void* object;  // a factory, an instance or an enumerator
    DWORD cookie;
    BSTR text;
    unsigned char bytes[64];
    uint32_t length;
};

const BSTR kUntouchedText = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x5A5A5A50));

Outputs Untouched() {
    Outputs o;
    o.object = kUntouchedText;
    o.cookie = 0x5A5A;
    o.text = kUntouchedText;
    std::memset(o.bytes, 0xA5, sizeof o.bytes);
    o.length = sizeof o.bytes;
    return o;
}

// A COM call that fails leaves a null in its out pointer, and nothing else.
bool IsUntouched(const std::string& name, const Outputs& o) {
    const Outputs u = Untouched();
    if (name == "DllGetClassObject" || name == "CreateInstance" || name == "EnumConnections")
        return o.object == nullptr;
    if (name == "Advise")
        return o.cookie == 0;
    return o.object == u.object && o.text == u.text && o.length == u.length &&
           std::memcmp(o.bytes, u.bytes, sizeof o.bytes) == 0;
}

// The control as a client in this process holds it.
struct Control {
    const moduletest::Module* dll = nullptr;
    IClassFactory* factory = nullptr;
    IYRDerUvi* dual = nullptr;
    IConnectionPoint* events = nullptr;
    Sink* sink = nullptr;
    InProcess* object = nullptr;
    BSTR abc = nullptr;
    BSTR abcBase64 = nullptr;
};

// One call of the named operation; out receives what it wrote.
HRESULT Call(const Control& c, const std::string& name, Outputs& out) {
    if (name == "DllGetClassObject")
        return c.dll->GetClassObject(CLSID_YRDerUvi, IID_IClassFactory, &out.object);
    if (name == "CreateInstance")
        return c.factory->CreateInstance(nullptr, IID_IUnknown, &out.object);
    if (name == "Advise")
        return c.events->Advise(c.sink, &out.cookie);
    if (name == "EnumConnections")
        return c.events->EnumConnections(reinterpret_cast<IEnumConnections**>(&out.object));
    if (name == "GZipBase64")
        return c.dual->GZipBase64(c.abc, &out.text);
    if (name == "UnGZipBase64")
        return c.object->UnGZipBase64(c.abcBase64, &out.text);
    if (name == "GZipData")
        return c.object->GZipData(reinterpret_cast<const unsigned char*>("abc"), 3, out.bytes,
                                  &out.length);
    return c.object->UnGZipData(kAbcMember, sizeof kAbcMember, out.bytes, &out.length);
}

// Whether a successful call gave the right result; frees a text result.
bool RightResult(const Control& c, const std::string& name, Outputs& out) {
    bool right = false;
    if (name == "Advise") {
        // The one sink of the test, advised and unadvised again.
        right = out.cookie != 0 && out.cookie != 0x5A5A;
        if (right)
            right = c.events->Unadvise(out.cookie) == S_OK;
        out.cookie = 0x5A5A;
    } else if (name == "DllGetClassObject" || name == "CreateInstance" ||
               name == "EnumConnections") {
        right = out.object != nullptr && out.object != kUntouchedText;
        if (right)
            static_cast<IUnknown*>(out.object)->Release();
        out.object = kUntouchedText;
    } else if (name == "GZipBase64" || name == "UnGZipBase64") {
        const wchar_t* expected = name == "GZipBase64" ? kAbc3 : L"abc";
        right = out.text != kUntouchedText && out.text != nullptr &&
                std::wcscmp(out.text, expected) == 0;
        if (out.text != kUntouchedText)
            SysFreeString(out.text);
        out.text = kUntouchedText;
    } else if (name == "GZipData") {
        right = out.length == sizeof kAbcMember &&
                std::memcmp(out.bytes, kAbcMember, sizeof kAbcMember) == 0;
    } else {
        right = out.length == 3 && std::memcmp(out.bytes, "abc", 3) == 0;
    }
    return right;
}

bool Works(const Control& c, const std::string& name) {
    Outputs out = Untouched();
    return Call(c, name, out) == S_OK && RightResult(c, name, out);
}

int Child(const std::string& name, const std::string& where, long failAt, bool failLater) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    moduletest::Module dll;
    IUnknown* unknown = nullptr;
    Control c;
    c.dll = &dll;
    // Made before the failures start; only DllGetClassObject is tried as
    // the process's first call into the module.
    if (!dll.loaded() ||
        (name != "DllGetClassObject" &&
         (FAILED(dll.GetClassObject(CLSID_YRDerUvi, IID_IClassFactory,
                                    reinterpret_cast<void**>(&c.factory))) ||
          FAILED(c.factory->CreateInstance(nullptr, IID_IUnknown,
                                           reinterpret_cast<void**>(&unknown))) ||
          FAILED(unknown->QueryInterface(IID_IYRDerUvi, reinterpret_cast<void**>(&c.dual))) ||
          FAILED(unknown->QueryInterface(IID_ISupportErrorInfo,
                                         reinterpret_cast<void**>(&c.object)))))) {
        std::printf("  the control could not be made\n");
        return 2;
    }
    Sink sink;
    c.sink = &sink;
    IConnectionPointContainer* container = nullptr;
    DWORD advised = 0;
    if (unknown != nullptr &&
        (FAILED(unknown->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container))) ||
         FAILED(container->FindConnectionPoint(DIID__IYRDerUviEvents, &c.events)) ||
         (name == "EnumConnections" && FAILED(c.events->Advise(&sink, &advised))))) {
        std::printf("  the control's events could not be reached\n");
        return 2;
    }
    c.abc = SysAllocString(L"abc");
    c.abcBase64 = SysAllocString(kAbc3);
    runtimestorage::Redirection redirection(dll.handle());
    if (!redirection.ok()) {
        std::printf(
            "  the DLL's run-time imports of malloc, calloc, realloc and free were not all "
            "found\n");
        return 2;
    }
    const std::string at = name + " on " + where + ", request " + std::to_string(failAt) +
                           (failLater ? " on" : " only");
    bool ok = true;
    auto check = [&](bool condition, const char* what) {
        if (!condition) {
            std::printf("  %s: %s\n", at.c_str(), what);
            ok = false;
        }
    };
    if (where == "warm-thread")
        check(Works(c, name), "a warm call failed");

    HRESULT hr = E_UNEXPECTED;
    Outputs out = Untouched();
    long failed = 0;
    bool finished = false;
    bool worksAfter = false;
    long sinkRefs = 0;
    auto call = [&] {
        sinkRefs = sink.refs;
        const bool own = where != "main";
        if (own && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return;
        runtimestorage::Arm(failAt, failLater);
        hr = Call(c, name, out);
        failed = runtimestorage::Failed();
        runtimestorage::Disarm();
        finished = true;
        // The module works afterwards, on the same thread.
        if (failed != 0)
            worksAfter = Works(c, name);
        if (own)
            CoUninitialize();
    };
    if (where == "main")
        call();
    else if (!runtimestorage::OnAnotherThread(call))
        return 2;
    if (!finished) {
        std::printf("  %s: the call did not return\n", at.c_str());
        return 1;
    }
    if (failed == 0) {
        check(hr == S_OK && RightResult(c, name, out), "the call failed with storage to spare");
        return ok ? runtimestorage::kNoSuchRequest : 1;
    }
    // A sink list that cannot grow is the advise limit; anything else is no memory.
    const HRESULT expected = name == "Advise" ? CONNECT_E_ADVISELIMIT : E_OUTOFMEMORY;
    if (hr != expected) {
        std::printf("  %s: answered 0x%08lx, not 0x%08lx (first refused request: %u bytes)\n",
                    at.c_str(), static_cast<unsigned long>(hr),
                    static_cast<unsigned long>(expected),
                    static_cast<unsigned>(runtimestorage::FirstFailedSize()));
        ok = false;
    }
    check(sink.refs == sinkRefs, "the call kept or lost a reference to the sink");
    check(IsUntouched(name, out), "the outputs were written");
    check(worksAfter, "the operation failed afterwards");
    check(Works(c, name), "the operation failed afterwards on the main thread");
    if (advised != 0)
        c.events->Unadvise(advised);
    check(sink.refs == 1, "the sink's references were not all given back");
    if (unknown != nullptr) {
        c.events->Release();
        container->Release();
        c.object->Release();
        c.dual->Release();
        unknown->Release();
        c.factory->Release();
    }
    SysFreeString(c.abc);
    SysFreeString(c.abcBase64);
    return ok ? runtimestorage::kAnswered : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long failAt = 0;
    bool failLater = false;
    if (argc == 6 && std::strcmp(argv[1], "child") == 0 &&
        runtimestorage::ChildPoint(argc, argv, &failAt, &failLater))
        return Child(argv[2], argv[3], failAt, failLater);

    int failures = 0;
    for (const char* name : {"GZipBase64", "UnGZipBase64", "GZipData", "UnGZipData",
                             "DllGetClassObject", "CreateInstance", "Advise", "EnumConnections"}) {
        for (const char* where : {"main", "new-thread", "warm-thread"}) {
            for (bool later : {false, true}) {
                const std::string args = std::string("child ") + name + " " + where;
                const long requests = runtimestorage::EveryRequest(args, later);
                std::printf(
                    "[%s] first %s on %s, each request %s failing in a fresh process"
                    " (%ld requests)\n",
                    requests >= 0 ? " ok " : "FAIL", name, where, later ? "on" : "alone", requests);
                std::fflush(stdout);
                if (requests < 0)
                    ++failures;
            }
        }
    }
    std::printf("first-call storage failures: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
