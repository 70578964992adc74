// Activations of the Apartment-threaded YRDerUvi from a multithreaded
// apartment, as a host's worker threads make them: COM creates each object in
// a host apartment and marshals the interface asked for, IYRDerUvi through the
// module's merged proxy/stub, IUnknown and IDispatch through the system's.
// What each activation keeps is measured twice: the module's own storage
// through its run-time imports, and every heap of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "activex/com/com_ptr.h"
#include "tests/activex/comserver/module_test_util.h"
#include "tests/platform/runtime_storage.h"

using namespace moduletest;
using zidav::ComPtr;

namespace {

struct Block {
    const void* data;
    DWORD size;
    bool operator<(const Block& other) const { return data < other.data; }
};

// The busy blocks of every heap of the process, into storage reserved up
// front: walking a heap must not allocate from it.
class HeapSnapshot {
public:
    HeapSnapshot() { blocks.reserve(1 << 18); }

    // False when the process has more blocks than the room reserved.
    bool Take() {
        blocks.clear();
        HANDLE heaps[256];
        const DWORD n = GetProcessHeaps(256, heaps);
        bool room = n <= 256;
        for (DWORD i = 0; i < n && i < 256; ++i) {
            HeapLock(heaps[i]);
            PROCESS_HEAP_ENTRY entry = {};
            while (HeapWalk(heaps[i], &entry)) {
                if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY))
                    continue;
                if (blocks.size() == blocks.capacity()) {
                    room = false;
                    break;
                }
                blocks.push_back(Block{entry.lpData, entry.cbData});
            }
            HeapUnlock(heaps[i]);
        }
        std::sort(blocks.begin(), blocks.end());
        return room;
    }

    long long Bytes() const {
        long long total = 0;
        for (const Block& b : blocks)
            total += b.size;
        return total;
    }

    std::vector<Block> blocks;
};

// Whether a block is the table behind the delegating stub that Wine's rpcrt4
// builds for an interface whose IDispatch part the system serves (it holds a
// reference count, a method count and the methods, QueryInterface first).
// Giving one back, Wine counts down the method count, not the reference
// count: each one stays, with 1 reference and 255 methods, and the next stub
// gets a new table.
bool IsWineDelegatingTable(const Block& b) {
    static const HMODULE rpcrt4 = GetModuleHandleW(L"rpcrt4.dll");
    if (b.size < 2 * sizeof(DWORD) + 256 * sizeof(void*))
        return false;
    DWORD counts[2];
    void* queryInterface = nullptr;
    std::memcpy(counts, b.data, sizeof counts);
    std::memcpy(&queryInterface, static_cast<const char*>(b.data) + sizeof counts, sizeof(void*));
    HMODULE from = nullptr;
    return counts[0] == 1 && counts[1] == 255 &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(queryInterface), &from) &&
           from == rpcrt4;
}

// What a run of activations or calls kept.
struct Kept {
    long long moduleBytes;  // the module's own storage
    long long wineTables;   // Wine's stub tables (see above), counted
    long long wineTableBytes;
    long long otherBytes;  // every other heap byte
    long moduleRequests;   // the module's storage requests during the run
};

class Marshalled : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.loaded());
        ASSERT_EQ(S_OK, dll.Register());
    }
    void TearDown() override { EXPECT_EQ(S_OK, dll.Unregister()); }

    // Runs run() once, measured; the first runs of the same job set up what COM
    // and Wine keep once (the host apartment, the proxy/stub's class object).
    template <class Run>
    Kept Measure(Run run) {
        runtimestorage::Redirection redirection(dll.handle());
        EXPECT_TRUE(redirection.ok()) << "the module's heap imports were not all found";
        run(20);
        EXPECT_TRUE(before.Take());
        const long long live = runtimestorage::LiveBytes();
        runtimestorage::Arm(-1, false);
        run(kRounds);
        const long requests = runtimestorage::Requests();
        const long long moduleBytes = runtimestorage::LiveBytes() - live;
        EXPECT_TRUE(after.Take());
        Kept kept = {moduleBytes, 0, 0, after.Bytes() - before.Bytes(), requests};
        // The blocks that are new since the first walk.
        auto old = before.blocks.begin();
        for (const Block& b : after.blocks) {
            while (old != before.blocks.end() && old->data < b.data)
                ++old;
            if (old != before.blocks.end() && old->data == b.data && old->size == b.size)
                continue;
            if (IsWineDelegatingTable(b)) {
                ++kept.wineTables;
                kept.wineTableBytes += b.size;
            }
        }
        kept.otherBytes -= kept.wineTableBytes;
        std::printf(
            "%d rounds: the module keeps %+lld bytes (%ld requests); Wine's stub tables %+lld "
            "(%+lld bytes); everything else %+lld bytes\n",
            kRounds, kept.moduleBytes, kept.moduleRequests, kept.wineTables, kept.wineTableBytes,
            kept.otherBytes);
        return kept;
    }

    static constexpr int kRounds = 400;
    // Wine's own bookkeeping may move a little between two walks; a leak of
    // 8 bytes a round is 3200 over the run.
    static constexpr long long kHeapSlack = 2048;

    Module dll;
    HeapSnapshot before, after;
};

struct ActivationCase {
    const char* name;
    const IID* asked;        // the interface CoCreateInstance asks for
    const IID* queriedNext;  // then asked of the proxy, or null
};

const ActivationCase kActivations[] = {
    {"IYRDerUvi", &IID_IYRDerUvi, nullptr},
    {"IUnknown", &IID_IUnknown, nullptr},
    {"IDispatch", &IID_IDispatch, nullptr},
    {"IUnknown, then IYRDerUvi of the proxy", &IID_IUnknown, &IID_IYRDerUvi},
};

// The module keeps nothing for an activation, whichever interface is asked
// for; nor does anything else, but for Wine's stub tables of IYRDerUvi.
TEST_F(Marshalled, ActivationsKeepNothingOfTheModules) {
    for (const ActivationCase& c : kActivations) {
        SCOPED_TRACE(c.name);
        std::printf("%s: ", c.name);
        bool failed = false;
        const Kept kept = Measure([&](int rounds) {
            for (int i = 0; i < rounds && !failed; ++i) {
                ComPtr<IUnknown> object;
                HRESULT hr = CoCreateInstance(CLSID_YRDerUvi, nullptr, CLSCTX_INPROC_SERVER,
                                              *c.asked, object.put_void());
                ComPtr<IUnknown> next;
                if (SUCCEEDED(hr) && c.queriedNext)
                    hr = object->QueryInterface(*c.queriedNext, next.put_void());
                failed = FAILED(hr);
            }
        });
        ASSERT_FALSE(failed) << "an activation failed";
        // Each activation made an object of the module: the count sees it.
        EXPECT_GE(kept.moduleRequests, kRounds);
        EXPECT_EQ(0, kept.moduleBytes);
        EXPECT_LE(kept.otherBytes, kHeapSlack);
        // Only a stub that delegates to the system's IDispatch leaves a table.
        if (!IsEqualIID(*c.asked, IID_IYRDerUvi) && c.queriedNext == nullptr) {
            EXPECT_EQ(0, kept.wineTables);
        }
    }
}

// One object called again and again through its proxy keeps nothing at all.
TEST_F(Marshalled, CallsThroughOneProxyKeepNothing) {
    ComPtr<IYRDerUvi> object;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_YRDerUvi, nullptr, CLSCTX_INPROC_SERVER, IID_IYRDerUvi,
                                     object.put_void()));
    ASSERT_NE(nullptr, object.get());
    const zidav::Bstr abc = zidav::MakeBstr(L"abc");
    bool right = true;
    const Kept kept = Measure([&](int rounds) {
        for (int i = 0; i < rounds * 5 && right; ++i) {
            zidav::Bstr out;
            right = object->GZipBase64(abc.get(), out.put()) == S_OK && out &&
                    std::wcscmp(out.get(), L"H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=") == 0;
        }
    });
    EXPECT_TRUE(right) << "a call through the proxy gave a wrong answer";
    EXPECT_GE(kept.moduleRequests, kRounds * 5);
    EXPECT_EQ(0, kept.moduleBytes);
    EXPECT_EQ(0, kept.wineTables);
    EXPECT_LE(kept.otherBytes, kHeapSlack);
}

}  // namespace

// The test's own thread is the multithreaded apartment the activations come from.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int rc = RUN_ALL_TESTS();
    CoUninitialize();
    return rc;
}
