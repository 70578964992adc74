// Loading and unloading the real module again and again, as hosts that unload
// idle modules do (COM's CoFreeUnusedLibraries, browsers with idle plug-ins),
// leaves nothing behind: heap, handles, TLS and FLS slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "activex/com/com_ptr.h"
#include "tests/activex/comserver/module_test_util.h"
#include "tools/nphost/browser/plugin_host.h"

using namespace moduletest;
using zidav::ComPtr;

namespace {

// Busy bytes in every heap of the process: the module's run time may use the
// C run time's heap, the process heap or one of its own.
size_t HeapBusyBytes() {
    std::vector<HANDLE> heaps(256);
    DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    heaps.resize(n);
    size_t busy = 0;
    for (HANDLE heap : heaps) {
        HeapLock(heap);
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                busy += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return busy;
}

// Handles this process holds, from the system's handle table:
// GetProcessHandleCount answers 0 under Wine.
long HandleCount() {
    using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    struct Entry {
        ULONG ownerPid;
        UCHAR objectType;
        UCHAR flags;
        USHORT value;
        void* object;
        ULONG access;
    };
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 16);
    LONG status;
    while ((status = query(kSystemHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), nullptr)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    const ULONG entries = *reinterpret_cast<const ULONG*>(buffer.data());
    const auto* entry = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
    long count = 0;
    for (ULONG i = 0; i < entries; ++i)
        count += entry[i].ownerPid == GetCurrentProcessId();
    return count;
}

// The next TLS and FLS indexes the process would hand out: a load that keeps
// one moves them on.
DWORD NextTlsIndex() {
    const DWORD index = TlsAlloc();
    TlsFree(index);
    return index;
}
DWORD NextFlsIndex() {
    const DWORD index = FlsAlloc(nullptr);
    FlsFree(index);
    return index;
}

struct Usage {
    size_t heap;
    long handles;
    DWORD tls;
    DWORD fls;
};
Usage Measure() {
    return {HeapBusyBytes(), HandleCount(), NextTlsIndex(), NextFlsIndex()};
}

void CloseOwned(HANDLE handle) noexcept {
    CloseHandle(handle);
}
using OwnedHandle = zidav::UniqueNullHandle<HANDLE, &CloseOwned>;

// A thread that outlives the module: the host's other threads that called in
// are still running when the module goes. Its hand-over uses two events made
// up front, so that it takes no handles of its own between measurements.
class Worker {
public:
    Worker()
        : go(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread([this] { Loop(); }) {}
    ~Worker() {
        Run(nullptr);
        thread.join();
    }
    // Runs job on the worker and waits for it; null ends the worker.
    void Run(std::function<void()> job) {
        pending = std::move(job);
        SignalObjectAndWait(go.get(), done.get(), INFINITE, FALSE);
    }

private:
    void Loop() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (bool more = true; more;) {
            WaitForSingleObject(go.get(), INFINITE);
            more = static_cast<bool>(pending);
            if (more)
                pending();
            SetEvent(done.get());
        }
        CoUninitialize();
    }
    OwnedHandle go, done;
    std::function<void()> pending;
    std::thread thread;
};

// Runs job on a thread of its own and waits for the thread to end. The
// system's threads, not std::thread: the test's own thread library takes an
// event of its own at some first contention, which would count as the module's.
DWORD WINAPI RunJob(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
}
void OnThreadThatEnds(std::function<void()> job) {
    OwnedHandle thread(CreateThread(nullptr, 0, &RunJob, &job, 0, nullptr));
    ASSERT_TRUE(thread);
    WaitForSingleObject(thread.get(), INFINITE);
}

// One GZipBase64 through the module's class factory; the object is released
// before returning.
void Compress(const Module& dll) {
    ComPtr<IClassFactory> f;
    ASSERT_EQ(S_OK, dll.GetClassObject(CLSID_YRDerUvi, IID_IClassFactory, f.put_void()));
    ComPtr<IYRDerUvi> obj;
    ASSERT_EQ(S_OK, f->CreateInstance(nullptr, IID_IYRDerUvi, obj.put_void()));
    zidav::Bstr src = zidav::MakeBstr(L"abc"), dst;
    ASSERT_EQ(S_OK, obj->GZipBase64(src.get(), dst.put()));
    EXPECT_EQ(E_POINTER, obj->GZipBase64(src.get(), nullptr));
}

// The plug-in face as a browser drives it between loading and unloading: start,
// one element, one gzip64 from a script, and shut down.
void Plug(const std::wstring& path) {
    namespace nphost = zidav::nphost;
    nphost::PluginModule module;
    std::string error;
    ASSERT_TRUE(nphost::LoadPluginModule(Narrow(path), nphost::LookUp::kByName, &module, &error))
        << error;
    {
        nphost::Browser browser;
        nphost::Host host(module, browser);
        EXPECT_EQ(NPERR_NO_ERROR, host.Start());
        NPP_t npp = {nullptr, nullptr};
        if (host.Embed(&npp, {}) == NPERR_NO_ERROR) {
            if (NPObject* object = host.ScriptableObject(&npp)) {
                const NPVariant args[] = {nphost::StringVariant("abc"), nphost::Int32Variant(3)};
                NPVariant result = nphost::VoidVariant();
                EXPECT_TRUE(
                    browser.Invoke(object, browser.StringIdentifier("gzip64"), args, 2, &result));
                EXPECT_EQ(NPVariantType_String, result.type);
                browser.ReleaseVariantValue(&result);
                browser.ReleaseObject(object);
            } else {
                ADD_FAILURE() << "no scriptable object";
            }
            host.Destroy(&npp);
        } else {
            ADD_FAILURE() << "NPP_New failed";
        }
        EXPECT_EQ(NPERR_NO_ERROR, host.Stop());
        EXPECT_TRUE(browser.problems.empty()) << browser.problems.front();
    }
    nphost::UnloadPluginModule(&module);
}

struct CycleCase {
    const char* name;
    bool callHere;      // a call on the thread that loads and unloads
    bool callOnExiter;  // a call on a thread that ends before the unload
    bool callOnWorker;  // a call on a thread that is still running at the unload
    bool plugIn;        // the plug-in face instead, on the unloading thread
};

const CycleCase kCycles[] = {
    {"load and unload only", false, false, false, false},
    {"a call on the unloading thread", true, false, false, false},
    {"calls on threads that end and that stay", true, true, true, false},
    {"the plug-in face", false, false, false, true},
};

// 500 cycles of each kind. Before the module gave back what its run time took,
// each cycle kept 19 KiB (73 KiB in the 64-bit module), two handles and a TLS
// index, and after about 1080 cycles a load of the 32-bit module ended the
// process. The smallest leak that could come back, one static lock's storage
// (20 bytes), is 10000 bytes over a run; the heap's small allowance is for
// Wine's own bookkeeping, in case it moves between measurements (none seen once
// a first measurement is behind). Handles and slots must come out even.
TEST(ModuleUnload, CyclesLeaveNothing) {
    constexpr int kRounds = 500;
    constexpr size_t kHeapSlack = 4096;
    Worker worker;
    for (const CycleCase& c : kCycles) {
        SCOPED_TRACE(c.name);
        const auto cycle = [&] {
            if (c.plugIn)
                return Plug(DllPath());
            Module dll;
            ASSERT_TRUE(dll.loaded());
            if (c.callHere)
                Compress(dll);
            if (c.callOnExiter)
                OnThreadThatEnds([&] { Compress(dll); });
            if (c.callOnWorker)
                worker.Run([&] { Compress(dll); });
        };
        // Whatever the first loads and measurements set up once in the host
        // (COM, the loader, the handle query).
        for (int i = 0; i < 3; ++i)
            cycle();
        Measure();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const Usage before = Measure();
        ASSERT_GT(before.heap, 0u) << "HeapWalk sees nothing";
        ASSERT_GT(before.handles, 0) << "the handle table is not readable";
        for (int i = 0; i < kRounds && !::testing::Test::HasFatalFailure(); ++i)
            cycle();
        const Usage after = Measure();
        std::printf("%s: %d cycles, heap %+lld bytes, handles %+ld, TLS %+ld, FLS %+ld\n", c.name,
                    kRounds,
                    static_cast<long long>(after.heap) - static_cast<long long>(before.heap),
                    after.handles - before.handles,
                    static_cast<long>(after.tls) - static_cast<long>(before.tls),
                    static_cast<long>(after.fls) - static_cast<long>(before.fls));
        EXPECT_LE(after.heap, before.heap + kHeapSlack) << "before: " << before.heap;
        EXPECT_EQ(before.handles, after.handles);
        EXPECT_EQ(before.tls, after.tls);
        EXPECT_EQ(before.fls, after.fls);
    }
}

}  // namespace
