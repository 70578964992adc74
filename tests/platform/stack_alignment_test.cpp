// Every kind of entry of ZIDav.dll, called with the stack misaligned by 4, 8
// and 12 bytes as callers built by other compilers may leave it, must answer
// as it does on an aligned stack. An entry that does not realign meets the
// boundary's stack tripwire and refuses, which shows here as a changed answer.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ZIDav_h.h"
#include "platform/entry.h"
#include "tests/platform/misaligned_call.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace nphost = zidav::nphost;

namespace {

using zidav::CallMisaligned;
using zidav::Code;
using zidav::VtableEntry;

// Checks that calls into the module answer the same whatever the stack alignment of their caller.
// The module tests build lists of EntryCase rows, which call through CallMisaligned at offset k
// and turn the outcome into text; RunCases runs each row at k = 0, 4, 8 and 12 and compares that
// text with the expected one. The first test proves the thunk and the tripwire on functions of
// this program, and the others share one loaded module. Fixtures are made by ordinary aligned
// calls, so a changed answer points to the entry being measured. main must set this path before
// the tests run.
std::string g_dllPath;  // the module under test, from the command line

// The answer expected for the text abc from both the COM method GZipBase64 and the scriptable
// gzip64, which holds the two faces to the same result.
const char kAbc3[] = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Keeps ASCII and turns anything from 128 up into a question mark. Null gives an empty string, so
// a BSTR that a failed call left null can be passed in.
std::string Narrow(const wchar_t* text) {
    std::string s;
    for (; text != nullptr && *text != L'\0'; ++text)
        s += *text < 128 ? static_cast<char>(*text) : '?';
    return s;
}

// One entry, called at stack offset k; what it answered, as text that names
// no address that differs between calls.
struct EntryCase {
    const char* entry;
    std::string expected;  // the aligned answer
    // The lambdas capture locals of their test by reference, so a case can run only while that
    // test's frame is alive. Each one gives back what it obtained before returning, so that the
    // next offset starts from the same state.
    std::function<std::string(unsigned k)> call;
};

// Runs every case at every offset: the aligned call must give the expected
// answer, and every misaligned one the same.
void RunCases(const std::vector<EntryCase>& cases) {
    for (const EntryCase& c : cases) {
        for (unsigned k : zidav::kStackOffsets) {
            const std::string answer = c.call(k);
            std::printf("%-58s k=%2u -> %s\n", c.entry, k, answer.c_str());
            // Flushed after each call, so that if an entry crashes the log still shows the last
            // call that came back.
            std::fflush(stdout);
            EXPECT_EQ(c.expected, answer) << c.entry << " with the stack misaligned by " << k;
        }
    }
}

// Entries of this program: one that does not realign and one that does.
__attribute__((noinline)) bool PlainProbe() {
    // There is no ZIDAV_ENTRY on this probe, so the caller's offset reaches the tripwire
    // unchanged: true is expected for k = 4, 8 and 12, and false for 0.
    return zidav::StackMisaligned();
}
__attribute__((noinline)) ZIDAV_ENTRY bool RealignedProbe() {
    return zidav::StackMisaligned();
}
// Realigning at entry means that the call made inside finds an aligned stack, so 0 is expected for
// every k. Called straight from the thunk, zidav_entry_offset answers k itself.
__attribute__((noinline)) ZIDAV_ENTRY int RealignedOffset() {
    return zidav_entry_offset();
}

// The place values show the order of the arguments: 1, 2, 3 gives 123, while swapping the first
// two would give 213. This one leaves its arguments on the stack and the stdcall one below pops
// them, so together they cover both states from which the thunk must restore esp.
int __cdecl CdeclDigits(int a, int b, int c) {
    return a * 100 + b * 10 + c;
}
int __stdcall StdcallDigits(int a, int b, int c) {
    return a * 100 + b * 10 + c;
}

// The thunk misaligns as it says, the tripwire sees it in an entry that does
// not realign, and ZIDAV_ENTRY cures it: without these the cases below
// would prove nothing.
TEST(StackAlignment, ThunkAndTripwire) {
    EXPECT_EQ(0, zidav_entry_offset()) << "gcc's own calls keep esp + 4 16-byte aligned";
    EXPECT_FALSE(zidav::StackMisaligned());
    for (unsigned k : zidav::kStackOffsets) {
        // With no words to copy, the thunk sets esp to 16n + k. The call then pushes a 4-byte
        // return address, so the probe enters at 16n + k - 4, adds the 4 back and masks the sum to
        // k.
        const int offset = CallMisaligned<int>(k, Code(&zidav_entry_offset));
        const bool plain = CallMisaligned<bool>(k, Code(&PlainProbe));
        const bool realigned = CallMisaligned<bool>(k, Code(&RealignedProbe));
        const int realignedOffset = CallMisaligned<int>(k, Code(&RealignedOffset));
        std::printf(
            "k=%2u: entry offset %d, tripwire without realignment %d, with %d (offset %d)\n", k,
            offset, plain, realigned, realignedOffset);
        EXPECT_EQ(static_cast<int>(k), offset);
        EXPECT_EQ(k != 0, plain) << "k=" << k;
        EXPECT_FALSE(realigned) << "k=" << k;
        EXPECT_EQ(0, realignedOffset) << "k=" << k;
    }
    // Arguments arrive in order, and both conventions leave the stack as it was.
    for (unsigned k : zidav::kStackOffsets) {
        EXPECT_EQ(123, CallMisaligned<int>(k, Code(&CdeclDigits), 1, 2, 3)) << "k=" << k;
        EXPECT_EQ(456, CallMisaligned<int>(k, Code(&StdcallDigits), 4, 5, 6)) << "k=" << k;
    }
}

using DllCanUnloadNowFn = HRESULT(WINAPI*)();
using DllGetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using DllRegisterServerFn = HRESULT(WINAPI*)();
using DllInstallFn = HRESULT(WINAPI*)(BOOL, LPCWSTR);

// The module, loaded once as a browser loads it; the COM exports from the same handle.
class Module : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. A failed load only prints its reason here;
    // SetUp then checks the handle, and its fatal assertion keeps the test body from running.
    static void SetUpTestSuite() {
        std::string error;
        if (!nphost::LoadPluginModule(g_dllPath, nphost::LookUp::kByName, &plugin, &error))
            std::printf("%s\n", error.c_str());
    }
    static void TearDownTestSuite() { nphost::UnloadPluginModule(&plugin); }
    void SetUp() override { ASSERT_NE(nullptr, plugin.handle) << "ZIDav.dll not loaded"; }

    static const void* Export(const char* name) {
        const FARPROC f = GetProcAddress(static_cast<HMODULE>(plugin.handle), name);
        // Only a non-fatal check can stand here, because gtest's ASSERT macros need a function
        // that returns void. A missing export is reported and null goes back to the caller.
        EXPECT_NE(nullptr, f) << "no export " << name;
        return reinterpret_cast<const void*>(f);
    }
    // For ordinary aligned calls; calls through the thunk take the untyped pointer from Export.
    template <class Fn>
    static Fn Typed(const char* name) {
        return reinterpret_cast<Fn>(const_cast<void*>(Export(name)));
    }
    // The reference returned belongs to the caller, who must release it. When the call yields no
    // object the result is null, which the tests assert against.
    static IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        const HRESULT hr = Typed<DllGetClassObjectFn>("DllGetClassObject")(
            CLSID_YRDerUvi, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        EXPECT_EQ(S_OK, hr) << Hex(static_cast<uint32_t>(hr));
        return factory;
    }

    // Static because gtest makes a new Module object for each test, while the module itself is
    // loaded once for the suite.
    static nphost::PluginModule plugin;
};
nphost::PluginModule Module::plugin;

// The exports of the ActiveX face. Registration writes only this test's own
// Wine prefix, and every registration is undone at the same offset.
TEST_F(Module, ComExports) {
    const void* canUnload = Export("DllCanUnloadNow");
    const void* getClassObject = Export("DllGetClassObject");
    const void* registerServer = Export("DllRegisterServer");
    const void* unregisterServer = Export("DllUnregisterServer");
    const void* install = Export("DllInstall");
    IClassFactory* const factory = Factory();
    ASSERT_NE(nullptr, factory);
    // Released at once, so that this reference does not keep DllCanUnloadNow from answering S_OK.
    // From here on factory is only an address to compare with and must not be dereferenced.
    factory->Release();

    const std::vector<EntryCase> cases = {
        {"DllCanUnloadNow()", Hex(S_OK),
         [&](unsigned k) {
             return Hex(CallMisaligned<HRESULT>(k, canUnload));
         }},
        {"DllGetClassObject(CLSID_YRDerUvi, IID_IClassFactory)", Hex(S_OK) + " the cached factory",
         [&](unsigned k) {
             void* out = nullptr;
             // REFCLSID and REFIID are C++ references, which travel as addresses. The thunk deals
             // in plain words, so the addresses are written out with &.
             const HRESULT hr = CallMisaligned<HRESULT>(k, getClassObject, &CLSID_YRDerUvi,
                                                        &IID_IClassFactory, &out);
             std::string answer = Hex(hr) + (out == factory ? " the cached factory" : " another");
             if (out != nullptr)
                 static_cast<IUnknown*>(out)->Release();
             return answer;
         }},
        {"DllRegisterServer(), DllUnregisterServer()", Hex(S_OK) + ", " + Hex(S_OK),
         [&](unsigned k) {
             const HRESULT reg = CallMisaligned<HRESULT>(k, registerServer);
             const HRESULT unreg = CallMisaligned<HRESULT>(k, unregisterServer);
             // Both results go into the text, so a failed unregistration is not hidden by a
             // registration that worked.
             return Hex(reg) + ", " + Hex(unreg);
         }},
        {"DllInstall(TRUE, \"user\"), DllInstall(FALSE, \"user\")", Hex(S_OK) + ", " + Hex(S_OK),
         [&](unsigned k) {
             const HRESULT in = CallMisaligned<HRESULT>(k, install, TRUE, L"user");
             const HRESULT out = CallMisaligned<HRESULT>(k, install, FALSE, L"user");
             return Hex(in) + ", " + Hex(out);
         }},
    };
    RunCases(cases);
    EXPECT_EQ(S_OK, Typed<DllCanUnloadNowFn>("DllCanUnloadNow")()) << "a reference left behind";
}

// IUnknown::QueryInterface without the typed template beside it.
constexpr HRESULT (STDMETHODCALLTYPE IUnknown::*kQueryInterface)(REFIID, void**) =
    &IUnknown::QueryInterface;

// COM methods of the factory and the control, through their tables.
TEST_F(Module, ComMethods) {
    IClassFactory* const factory = Factory();
    ASSERT_NE(nullptr, factory);
    IYRDerUvi* control = nullptr;
    ASSERT_EQ(S_OK,
              factory->CreateInstance(nullptr, IID_IYRDerUvi, reinterpret_cast<void**>(&control)));
    // VtableEntry deduces one class from both the object and the method. kQueryInterface is a
    // member of IUnknown, so the control needs that static type here.
    IUnknown* const unknown = control;
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&container)));
    BSTR abc = SysAllocString(L"abc");
    ASSERT_NE(nullptr, abc);

    const std::vector<EntryCase> cases = {
        {"IClassFactory::CreateInstance(null, IID_IYRDerUvi)", Hex(S_OK) + " an object",
         [&](unsigned k) {
             void* out = nullptr;
             // CreateInstance follows QueryInterface, AddRef and Release, which makes it slot 3.
             // With 4-byte pointers gcc's member pointer holds 1 + 12 = 13, and (13 - 1) / 4 gives
             // slot 3 again. The object goes first among the arguments because a COM method takes
             // its this pointer on the stack.
             const HRESULT hr =
                 CallMisaligned<HRESULT>(k, VtableEntry(factory, &IClassFactory::CreateInstance),
                                         factory, nullptr, &IID_IYRDerUvi, &out);
             if (out == nullptr)
                 return Hex(hr) + " null";
             static_cast<IUnknown*>(out)->Release();
             return Hex(hr) + " an object";
         }},
        {"IUnknown::QueryInterface(IID_IObjectSafety)", Hex(S_OK) + " its IObjectSafety",
         [&](unsigned k) {
             void* out = nullptr;
             const HRESULT hr = CallMisaligned<HRESULT>(k, VtableEntry(unknown, kQueryInterface),
                                                        unknown, &IID_IObjectSafety, &out);
             // COM promises a stable pointer only for IUnknown, so this comparison also requires
             // the control to hand out the same IObjectSafety pointer on every query.
             std::string answer = Hex(hr) + (out == safety ? " its IObjectSafety" : " another");
             if (out != nullptr)
                 static_cast<IUnknown*>(out)->Release();
             return answer;
         }},
        {"IYRDerUvi::GZipBase64(\"abc\")", Hex(S_OK) + " \"" + kAbc3 + "\"",
         [&](unsigned k) {
             BSTR out = nullptr;
             const HRESULT hr = CallMisaligned<HRESULT>(
                 k, VtableEntry(control, &IYRDerUvi::GZipBase64), control, abc, &out);
             std::string answer = Hex(hr) + " \"" + Narrow(out) + "\"";
             // The caller owns a returned BSTR. SysFreeString accepts null, so a call that
             // produced no string needs no separate test.
             SysFreeString(out);
             return answer;
         }},
        {"IObjectSafety::GetInterfaceSafetyOptions(IID_IDispatch)",
         Hex(S_OK) + " supported 0x00000003 enabled 0x00000000",
         [&](unsigned k) {
             // Both start at a value other than the expected ones, so a method that answers S_OK
             // without writing them shows up in the text.
             DWORD supported = 0xBAD, enabled = 0xBAD;
             const HRESULT hr = CallMisaligned<HRESULT>(
                 k, VtableEntry(safety, &IObjectSafety::GetInterfaceSafetyOptions), safety,
                 &IID_IDispatch, &supported, &enabled);
             return Hex(hr) + " supported " + Hex(supported) + " enabled " + Hex(enabled);
         }},
        {"IConnectionPointContainer::FindConnectionPoint(DIID__IYRDerUviEvents)",
         Hex(S_OK) + " a connection point",
         [&](unsigned k) {
             IConnectionPoint* point = nullptr;
             const HRESULT hr = CallMisaligned<HRESULT>(
                 k, VtableEntry(container, &IConnectionPointContainer::FindConnectionPoint),
                 container, &DIID__IYRDerUviEvents, &point);
             // The text says only whether a point came back, since its address may differ from
             // call to call and would break the comparison.
             if (point == nullptr)
                 return Hex(hr) + " null";
             point->Release();
             return Hex(hr) + " a connection point";
         }},
    };
    RunCases(cases);

    SysFreeString(abc);
    // The control must be released last of its three interfaces: that call is expected to bring
    // the count to 0, which a reference left behind by a case would prevent. The factory goes
    // before the module is asked whether it can unload.
    container->Release();
    safety->Release();
    EXPECT_EQ(0u, control->Release());
    factory->Release();
    EXPECT_EQ(S_OK, Typed<DllCanUnloadNowFn>("DllCanUnloadNow")()) << "a reference left behind";
}

// The NPAPI exports, the plug-in handlers from the table NP_GetEntryPoints
// fills, and the class-record entries of the scriptable object.
TEST_F(Module, NpapiEntries) {
    nphost::Browser browser;
    NPNetscapeFuncs table{};
    nphost::Browser::FillFuncs(&table);
    NPPluginFuncs funcs{};
    // The size goes in before the call, because it tells the plug-in how large the caller's table
    // is.
    funcs.size = kPluginFuncsSize;
    ASSERT_EQ(NPERR_NO_ERROR, plugin.getEntryPoints(&funcs));
    ASSERT_EQ(NPERR_NO_ERROR, plugin.initialize(&table));

    // NPAPI takes these as char*, not const char*, so they are writable arrays and not literals.
    static char mimeType[] = "application/vellum";
    static char onloadName[] = "onload";
    static char onloadValue[] = "$FRAME$";
    char* argn[] = {onloadName};
    char* argv[] = {onloadValue};
    // A live instance made on an aligned stack; its id comes back through onload.
    auto embed = [&](NPP npp) {
        // The id is read from the last URL the browser recorded, so no other request may come
        // between newp and that read. The URL must begin with a decimal number, as stoul throws
        // otherwise. 0 stands for failure, and both callers test for it.
        const NPError e = funcs.newp(mimeType, npp, NP_EMBED, 1, argn, argv, nullptr);
        EXPECT_EQ(NPERR_NO_ERROR, e);
        return e == NPERR_NO_ERROR && !browser.urls.empty()
                   ? static_cast<uint32_t>(std::stoul(browser.urls.back().url))
                   : 0u;
    };
    // This instance lives through all the rows and is destroyed after them. Its NPP is what
    // identifies it to the plug-in, so page must stay in place until then.
    NPP_t page{};
    const uint32_t pageId = embed(&page);
    ASSERT_NE(0u, pageId);
    INPPlugin* const pagePlugin = plugin.getPlugin(pageId);
    ASSERT_NE(nullptr, pagePlugin);
    NPObject* object = nullptr;
    // The object arrives with a reference that the caller must drop, which happens after the last
    // row. Until then it serves both as the expected answer of NPP_GetValue and as the target of
    // the class-record calls.
    ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(&page, NPPVpluginScriptableNPObject, &object));
    ASSERT_NE(nullptr, object);
    const NPIdentifier gzip64 = browser.StringIdentifier("gzip64");

    const std::string ok = std::to_string(NPERR_NO_ERROR);
    const std::vector<EntryCase> cases = {
        {"NP_GetEntryPoints(80-byte table)", ok + " the same table",
         [&](unsigned k) {
             NPPluginFuncs got{};
             got.size = kPluginFuncsSize;
             // Both tables start zeroed, so fields that the plug-in leaves alone compare equal and
             // a difference comes from something it wrote.
             const NPError e = CallMisaligned<NPError>(k, Code(plugin.getEntryPoints), &got);
             return std::to_string(e) +
                    (std::memcmp(&got, &funcs, sizeof got) == 0 ? " the same table" : " another");
         }},
        {"NP_Initialize(browser table)", ok,
         [&](unsigned k) {
             // The plug-in has already been initialized above, so this row also expects a repeated
             // NP_Initialize to succeed.
             return std::to_string(CallMisaligned<NPError>(k, Code(plugin.initialize), &table));
         }},
        {"NP_Shutdown()", ok,
         [&](unsigned k) {
             // Runs at all four offsets while page is still alive, and no NP_Initialize follows
             // it. The rows below therefore also rely on the module serving its instances after a
             // shutdown, which matters when rows are added or moved.
             return std::to_string(CallMisaligned<NPError>(k, Code(plugin.shutdown)));
         }},
        {"GetPlugin(live instance's id)", "that instance",
         [&](unsigned k) {
             INPPlugin* got = CallMisaligned<INPPlugin*>(k, Code(plugin.getPlugin), pageId);
             return std::string(got == pagePlugin ? "that instance" : "another");
         }},
        {"NPP_New(\"application/vellum\", NP_EMBED, onload=\"$FRAME$\")", ok,
         [&](unsigned k) {
             NPP_t npp{};
             // NP_EMBED and the 16-bit count are each widened to a full word, as a 32-bit caller
             // pushes them, and nullptr becomes a 0 word.
             const NPError e = CallMisaligned<NPError>(k, Code(funcs.newp), mimeType, &npp,
                                                       NP_EMBED, int16_t{1}, argn, argv, nullptr);
             // pdata is tested and not the error code, so an instance is cleaned up even if the
             // call made one and still answered with an error. The destroy is an ordinary aligned
             // call.
             if (npp.pdata != nullptr)
                 funcs.destroy(&npp, nullptr);
             return std::to_string(e);
         }},
        {"NPP_GetValue(NPPVpluginScriptableNPObject)", ok + " the scriptable object",
         [&](unsigned k) {
             NPObject* got = nullptr;
             const NPError e = CallMisaligned<NPError>(k, Code(funcs.getvalue), &page,
                                                       NPPVpluginScriptableNPObject, &got);
             std::string answer =
                 std::to_string(e) + (got == object ? " the scriptable object" : " another");
             // A successful NPP_GetValue hands out a new reference each time; keeping it would
             // show up in the leak report.
             if (got != nullptr)
                 browser.ReleaseObject(got);
             return answer;
         }},
        {"NPP_Destroy(live instance)", ok,
         [&](unsigned k) {
             NPP_t npp{};
             // The instance is made on an aligned stack, so the destroy below is the only
             // misaligned call in this row.
             if (embed(&npp) == 0)
                 return std::string("no instance to destroy");
             const NPError e = CallMisaligned<NPError>(k, Code(funcs.destroy), &npp, nullptr);
             if (npp.pdata != nullptr && e != NPERR_NO_ERROR)
                 funcs.destroy(&npp, nullptr);  // refused: do not leave it behind
             return std::to_string(e);
         }},
        {"NPClass::hasMethod(\"gzip64\")", "true",
         [&](unsigned k) {
             // The class record holds plain function pointers, so Code is enough and no virtual
             // table has to be read. CallMisaligned looks at the low byte of eax alone for a bool.
             const bool has =
                 CallMisaligned<bool>(k, Code(object->_class->hasMethod), object, gzip64);
             return std::string(has ? "true" : "false");
         }},
        {"NPClass::invoke(\"gzip64\", \"abc\", 3)", std::string("true \"") + kAbc3 + "\"",
         [&](unsigned k) {
             const NPVariant args[] = {nphost::StringVariant("abc", 3), nphost::Int32Variant(3)};
             NPVariant result = nphost::VoidVariant();
             // The array decays to one word, the address of its first element, and the count of 2
             // follows it.
             const bool done = CallMisaligned<bool>(k, Code(object->_class->invoke), object, gzip64,
                                                    args, uint32_t{2}, &result);
             std::string answer = done ? "true" : "false";
             // An NPString need not end in a null, so the text is built from its pointer and
             // length. A call that leaves result void ends up in the other branch, which names the
             // variant type.
             if (result.type == NPVariantType_String) {
                 answer += " \"" +
                           std::string(result.value.stringValue.UTF8Characters,
                                       result.value.stringValue.UTF8Length) +
                           "\"";
             } else {
                 answer += " variant type " + std::to_string(result.type);
             }
             // Comes after the characters have been copied into answer, because it frees the
             // string that the plug-in returned.
             browser.ReleaseVariantValue(&result);
             return answer;
         }},
    };
    RunCases(cases);

    // The object's reference goes first, then the instance, then the plug-in. The leak report is
    // read only after that, since whatever the plug-in gives back in its destroy and shutdown
    // calls would otherwise still count as held.
    browser.ReleaseObject(object);
    EXPECT_EQ(NPERR_NO_ERROR, funcs.destroy(&page, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, plugin.shutdown());
    EXPECT_EQ(std::string(), browser.LeakReport());
    // Whatever the browser noted along the way fails the test, even when every answer was as
    // expected.
    for (const std::string& p : browser.problems)
        ADD_FAILURE() << "browser saw: " << p;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so just the program name and the
    // module path may be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: stack_alignment_test ZIDav.dll\n");
        return 2;
    }
    g_dllPath = argv[1];
    // COM is started on this thread before a test can create objects and ended only after the run,
    // when the suite's tear-down has already passed the module to UnloadPluginModule.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
