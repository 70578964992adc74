// Registration of the real ZIDav.dll under Wine: keys read back, per-user
// mode, thread locale, rollback, a cross-apartment call and a twin in the
// other registry view. The scripts in this folder (and tests/win64) run one
// suite per process, in a prefix of their own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "activex/com/com_ptr.h"
#include "tests/activex/comserver/module_test_util.h"
// After windows.h, which module_test_util.h brings.
#include <sddl.h>

using namespace moduletest;
using zidav::Bstr;
using zidav::ComPtr;

namespace {

const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kYRDerUviClsid = L"{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}";
const std::wstring kCompRegClsid = L"{816E0BDE-AA22-4F1D-973D-5258DF1D0660}";
const std::wstring kLibId = L"{044A8667-08DD-4B96-8C69-D5C32C259868}";

// The keys the two scripts write, below a Classes root.
const std::wstring kScriptKeys[] = {
    L"YRDerUvi.1",
    L"YRDerUvi",
    L"CLSID\\" + kYRDerUviClsid,
    L"CLSID\\" + kCompRegClsid,
};

struct Expected {
    std::wstring key;
    const wchar_t* name;  // null: the default value
    std::wstring value;
};

// Every key and value the scripts write, with %MODULE% as `module`.
std::vector<Expected> ScriptValues(const std::wstring& module) {
    const std::wstring y = L"CLSID\\" + kYRDerUviClsid, c = L"CLSID\\" + kCompRegClsid;
    return {
        {L"YRDerUvi.1", nullptr, L"YRDerUvi Class"},
        {L"YRDerUvi.1\\CLSID", nullptr, kYRDerUviClsid},
        {L"YRDerUvi", nullptr, L"YRDerUvi Class"},
        {L"YRDerUvi\\CurVer", nullptr, L"YRDerUvi.1"},
        {y, nullptr, L"YRDerUvi Class"},
        {y + L"\\ProgID", nullptr, L"YRDerUvi.1"},
        {y + L"\\VersionIndependentProgID", nullptr, L"YRDerUvi"},
        {y + L"\\Programmable", nullptr, L"<none>"},
        {y + L"\\InprocServer32", nullptr, module},
        {y + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {y + L"\\TypeLib", nullptr, kLibId},
        {y + L"\\Version", nullptr, L"1.0"},
        {c, nullptr, L"CompReg Class"},
        {c + L"\\InprocServer32", nullptr, module},
        {c + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {c + L"\\TypeLib", nullptr, kLibId},
        {c + L"\\Version", nullptr, L"1.0"},
    };
}

void ExpectScriptKeys(HKEY root, const std::wstring& module) {
    for (const Expected& e : ScriptValues(module)) {
        Key k(root, kClasses + e.key);
        EXPECT_TRUE(k.exists()) << Narrow(e.key);
        EXPECT_EQ(Narrow(e.value), Narrow(k.String(e.name)))
            << Narrow(e.key) << " value " << (e.name ? Narrow(e.name) : "(default)");
    }
    // Programmable is an empty key.
    Key p(root, kClasses + L"CLSID\\" + kYRDerUviClsid + L"\\Programmable");
    EXPECT_EQ(0u, p.SubkeyCount());
    EXPECT_EQ(0u, p.ValueCount());
}

void ExpectNoScriptKeys(HKEY root, const char* where) {
    for (const std::wstring& k : kScriptKeys) {
        EXPECT_FALSE(KeyExists(root, kClasses + k)) << where << ": " << Narrow(k) << " present";
    }
}

// Calls GZipBase64("abc") on the object; the answer or the failure text.
std::string GzipAbc(IYRDerUvi* obj) {
    Bstr src = zidav::MakeBstr(L"abc"), dst;
    HRESULT hr = obj->GZipBase64(src.get(), dst.put());
    if (FAILED(hr))
        return "failed " + std::to_string(hr);
    return Narrow(dst.get() ? dst.get() : L"<null>");
}

class ComScope {
public:
    explicit ComScope(DWORD model) { hr = CoInitializeEx(nullptr, model); }
    ~ComScope() {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
    HRESULT hr;
};

const char kAbc64[] = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";

// --- after `regsvr32 ZIDav.dll` -------------------------------------------

TEST(Registered, KeysReadBack) {
    ExpectScriptKeys(HKEY_LOCAL_MACHINE, DllPath());
}

// "YRDerUvi.1" names the class itself; "YRDerUvi" names it through CurVer
// (Wine's CLSIDFromProgID does not follow CurVer, so that one is read here).
TEST(Registered, ProgIdsLeadToClass) {
    CLSID clsid = {};
    HRESULT hr = CLSIDFromProgID(L"YRDerUvi.1", &clsid);
    EXPECT_EQ(S_OK, hr) << std::hex << hr;
    EXPECT_EQ(Narrow(kYRDerUviClsid), Narrow(GuidText(clsid)));

    std::wstring cur = Key(HKEY_LOCAL_MACHINE, kClasses + L"YRDerUvi\\CurVer").String(nullptr);
    EXPECT_EQ("YRDerUvi.1", Narrow(cur));
    EXPECT_EQ(Narrow(kYRDerUviClsid),
              Narrow(Key(HKEY_LOCAL_MACHINE, kClasses + cur + L"\\CLSID").String(nullptr)));
}

TEST(Registered, TypeLibrary) {
    ComPtr<ITypeLib> reg;
    HRESULT hr = LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, reg.put());
    EXPECT_EQ(S_OK, hr) << std::hex << hr;

    ComPtr<ITypeLib> embedded;
    hr = LoadTypeLib(DllPath().c_str(), embedded.put());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, embedded->GetLibAttr(&attr));
    EXPECT_EQ(Narrow(GuidText(LIBID_ZIDavLib)), Narrow(GuidText(attr->guid)));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    embedded->ReleaseTLibAttr(attr);
}

// The proxy/stub is registered last, so both interfaces use it.
TEST(Registered, ProxyStubServesBothInterfaces) {
    for (const IID* iid : {&IID_IYRDerUvi, &IID_IComponentRegistrar}) {
        CLSID ps = {};
        HRESULT hr = CoGetPSClsid(*iid, &ps);
        EXPECT_EQ(S_OK, hr) << std::hex << hr;
        EXPECT_EQ(Narrow(GuidText(IID_IComponentRegistrar)), Narrow(GuidText(ps)))
            << "proxy/stub of " << Narrow(GuidText(*iid));
    }
    Key server(HKEY_LOCAL_MACHINE,
               kClasses + L"CLSID\\" + GuidText(IID_IComponentRegistrar) + L"\\InprocServer32");
    EXPECT_EQ(Narrow(DllPath()), Narrow(server.String(nullptr)));
}

TEST(Registered, Activation) {
    ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IYRDerUvi> obj;
    HRESULT hr = CoCreateInstance(CLSID_YRDerUvi, nullptr, CLSCTX_INPROC_SERVER, IID_IYRDerUvi,
                                  obj.put_void());
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    EXPECT_EQ(kAbc64, GzipAbc(obj.get()));
}

// An MTA thread calls the STA's object through a marshalled pointer: the call
// goes through the merged proxy/stub and is served on the STA thread.
TEST(Registered, CrossApartmentCall) {
    ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IYRDerUvi> obj;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_YRDerUvi, nullptr, CLSCTX_INPROC_SERVER, IID_IYRDerUvi,
                                     obj.put_void()));
    IStream* stream = nullptr;
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IYRDerUvi, obj.get(), &stream);
    ASSERT_EQ(S_OK, hr) << std::hex << hr;

    std::string answer, failure;
    HMODULE proxyFrom = nullptr;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread mta([&] {
        ComScope mtaCom(COINIT_MULTITHREADED);
        ComPtr<IYRDerUvi> proxy;
        HRESULT h = CoGetInterfaceAndReleaseStream(stream, IID_IYRDerUvi, proxy.put_void());
        if (FAILED(h)) {
            failure = "CoGetInterfaceAndReleaseStream " + std::to_string(h);
        } else if (proxy.get() == obj.get()) {
            failure = "got the object itself, not a proxy";
        } else {
            // The proxy's method table is the module's own generated one, not the
            // type-library marshaler's.
            void* vtable = *reinterpret_cast<void**>(proxy.get());
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(vtable), &proxyFrom);
            answer = GzipAbc(proxy.get());
        }
        proxy.reset();
        SetEvent(done);
    });
    // The STA serves the call by pumping messages while it waits.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    mta.join();
    CloseHandle(done);
    EXPECT_EQ("", failure);
    EXPECT_EQ(kAbc64, answer);
    EXPECT_EQ(GetModuleHandleW(kDllName), proxyFrom) << "proxy's method table is elsewhere";
}

// --- after `regsvr32 /u ZIDav.dll` ----------------------------------------

TEST(Unregistered, KeysGone) {
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "machine-wide");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"CLSID"));
    CLSID clsid;
    EXPECT_NE(S_OK, CLSIDFromProgID(L"YRDerUvi.1", &clsid));
    ComPtr<ITypeLib> reg;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, reg.put()));
}

// --- DllInstall's per-user switch, one process per command line ------------

// A case that registers: whatever it leaves registered (an assertion may stop
// it half-way) is unregistered after it, in the process's mode, and the thread
// locale it changed is put back, so the next case starts clean.
class RegistrationCase : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dll.loaded()); }
    void TearDown() override {
        dll.Unregister();  // a clean registry answers a failure: nothing to remove
        SetThreadLocale(savedLocale);
    }
    Module dll;
    const LCID savedLocale = GetThreadLocale();
};
class PerUser : public RegistrationCase {};
class MachineWide : public RegistrationCase {};
class Locale : public RegistrationCase {};
class Rollback : public RegistrationCase {};

// DllInstall(TRUE, cmd) with a command line that switches per-user mode on:
// the scripts write under HKCU\Software\Classes only, and a later
// DllRegisterServer in the same process stays per user.
void PerUserRoundTrip(const Module& dll, const wchar_t* cmd) {
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "before");
    ExpectNoScriptKeys(HKEY_CURRENT_USER, "before");

    HRESULT hr = dll.Install(TRUE, cmd);
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    ExpectScriptKeys(HKEY_CURRENT_USER, DllPath());
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "per-user DllInstall");

    hr = dll.Install(FALSE, cmd);
    EXPECT_EQ(S_OK, hr) << std::hex << hr;
    ExpectNoScriptKeys(HKEY_CURRENT_USER, "after DllInstall(FALSE)");

    hr = dll.Register();
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    ExpectScriptKeys(HKEY_CURRENT_USER, DllPath());
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "later DllRegisterServer");

    hr = dll.Unregister();
    EXPECT_EQ(S_OK, hr) << std::hex << hr;
    ExpectNoScriptKeys(HKEY_CURRENT_USER, "after DllUnregisterServer");
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClasses + L"CLSID"));
}

TEST_F(PerUser, User) {
    PerUserRoundTrip(dll, L"user");
}
TEST_F(PerUser, UpperCase) {
    PerUserRoundTrip(dll, L"USER");
}

// Command lines that leave the switch off: machine-wide registration, which
// Wine's COM activates from.
void MachineWideRoundTrip(const Module& dll, const wchar_t* cmd) {
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "before");
    HRESULT hr = dll.Install(TRUE, cmd);
    ASSERT_EQ(S_OK, hr) << std::hex << hr;
    ExpectScriptKeys(HKEY_LOCAL_MACHINE, DllPath());
    ExpectNoScriptKeys(HKEY_CURRENT_USER, "machine-wide DllInstall");
    {
        ComScope com(COINIT_APARTMENTTHREADED);
        ComPtr<IYRDerUvi> obj;
        hr = CoCreateInstance(CLSID_YRDerUvi, nullptr, CLSCTX_INPROC_SERVER, IID_IYRDerUvi,
                              obj.put_void());
        ASSERT_EQ(S_OK, hr) << std::hex << hr;
        EXPECT_EQ(kAbc64, GzipAbc(obj.get()));
    }
    hr = dll.Install(FALSE, cmd);
    EXPECT_EQ(S_OK, hr) << std::hex << hr;
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "after DllInstall(FALSE)");
}

TEST_F(MachineWide, UserFollowedByS) {
    MachineWideRoundTrip(dll, L"users");
}
TEST_F(MachineWide, UserFollowedBySpace) {
    MachineWideRoundTrip(dll, L"user ");
}
TEST_F(MachineWide, NullCommandLine) {
    MachineWideRoundTrip(dll, nullptr);
}

// --- the thread locale ------------------------------------------------------

struct ExportCall {
    const char* name;
    HRESULT (*call)(const Module&);
};

const ExportCall kRegistrationExports[] = {
    {"DllRegisterServer",
     [](const Module& m) {
         return m.Register();
     }},
    {"DllUnregisterServer",
     [](const Module& m) {
         return m.Unregister();
     }},
    {"DllInstall(TRUE)",
     [](const Module& m) {
         return m.Install(TRUE, nullptr);
     }},
    {"DllInstall(FALSE)",
     [](const Module& m) {
         return m.Install(FALSE, nullptr);
     }},
};

TEST_F(Locale, RestoredAfterEveryExport) {
    for (const ExportCall& e : kRegistrationExports) {
        ASSERT_TRUE(SetThreadLocale(kProbeLocale));
        const LCID before = GetThreadLocale();
        HRESULT hr = e.call(dll);
        EXPECT_EQ(S_OK, hr) << e.name << " " << std::hex << hr;
        EXPECT_EQ(before, GetThreadLocale()) << e.name << " left " << std::hex << GetThreadLocale();
    }
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "after the last unregistration");
}

// A copy of the module at a path of more than 260 characters.
std::wstring LongPathCopy() {
    std::wstring dir = ExeDir() + L"\\long-path";
    CreateDirectoryW(dir.c_str(), nullptr);
    while (dir.size() < 280) {
        dir += L"\\directory-name-that-makes-the-path-long";
        CreateDirectoryW(dir.c_str(), nullptr);
    }
    std::wstring copy = dir + L"\\" + kDllName;
    if (!CopyFileW(DllPath().c_str(), copy.c_str(), FALSE)) {
        std::printf("CopyFile to the long path failed: %lu\n", GetLastError());
    }
    return copy;
}

// Each registration export fails at its first step with the insufficient
// buffer error, writes nothing, and still restores the locale.
TEST_F(Locale, RestoredWhenModulePathTooLong) {
    const std::wstring path = LongPathCopy();
    ASSERT_GE(path.size(), 260u);
    Module longPath(path);
    ASSERT_TRUE(longPath.loaded());
    for (const ExportCall& e : kRegistrationExports) {
        ASSERT_TRUE(SetThreadLocale(kProbeLocale));
        const LCID before = GetThreadLocale();
        HRESULT hr = e.call(longPath);
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), hr)
            << e.name << " " << std::hex << hr;
        EXPECT_EQ(before, GetThreadLocale()) << e.name << " left " << std::hex << GetThreadLocale();
    }
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "long path");
}

// --- rollback -------------------------------------------------------------

// A volatile key where script 106 wants a lasting subkey: Wine, like Windows,
// refuses a non-volatile child of a volatile key, so script 106 fails part-way
// after script 101 has been applied.
class VolatileYRDerUvi {
public:
    VolatileYRDerUvi() {
        HKEY k = nullptr;
        result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClasses + L"YRDerUvi").c_str(), 0, nullptr,
                                 REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        if (k)
            RegCloseKey(k);
    }
    ~VolatileYRDerUvi() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + L"YRDerUvi").c_str()); }
    LONG result;
};

TEST_F(Rollback, FailedInstallRemovesWhatItWrote) {
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, "before");
    VolatileYRDerUvi blocker;
    ASSERT_EQ(ERROR_SUCCESS, blocker.result);

    ASSERT_TRUE(SetThreadLocale(kProbeLocale));
    const LCID before = GetThreadLocale();
    HRESULT hr = dll.Install(TRUE, nullptr);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE), hr) << std::hex << hr;
    EXPECT_EQ(before, GetThreadLocale()) << std::hex << GetThreadLocale();

    // Script 106's keys are gone, the blocker included (it was left empty), and
    // so is script 101's CompReg key, although the type library that stands
    // between them in the unregistration was never registered.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"YRDerUvi.1"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"CLSID\\" + kYRDerUviClsid));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"YRDerUvi"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"CLSID\\" + kCompRegClsid));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"CLSID"));
    ComPtr<ITypeLib> reg;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, reg.put()));
    CLSID ps;
    EXPECT_NE(S_OK, CoGetPSClsid(IID_IYRDerUvi, &ps)) << "the proxy/stub was registered";
}

// --- unregistration that meets a failing step, run by unregistration.sh ------

// These cases clean up nothing after themselves: the script compares a full
// registry export from before each case with one from after it.
class Leftovers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dll.loaded()); }
    Module dll;
};

// Nothing of the module's is left: no script key, no type library, no
// interface key of the library's interfaces or of the proxy/stub.
void ExpectNothingRegistered(const char* where) {
    ExpectNoScriptKeys(HKEY_LOCAL_MACHINE, where);
    ComPtr<ITypeLib> reg;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, reg.put())) << where;
    for (const GUID* iid : {&IID_IYRDerUvi, &DIID__IYRDerUviEvents, &IID_IComponentRegistrar}) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"Interface\\" + GuidText(*iid)))
            << where << ": " << Narrow(GuidText(*iid));
    }
}

TEST_F(Leftovers, TypeLibraryAlreadyUnregistered) {
    ASSERT_EQ(S_OK, dll.Register());
    ASSERT_EQ(S_OK, UnRegisterTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL,
                                      sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32));
    const HRESULT hr = dll.Unregister();
    EXPECT_TRUE(FAILED(hr)) << "the type library's step failed: " << std::hex << hr;
    ExpectNothingRegistered("after the unregistration");
}

TEST_F(Leftovers, RepeatedUnregistration) {
    ASSERT_EQ(S_OK, dll.Register());
    EXPECT_EQ(S_OK, dll.Unregister());
    const HRESULT hr = dll.Unregister();
    std::printf("a second unregistration answers %#lx\n", static_cast<unsigned long>(hr));
    ExpectNothingRegistered("after the second unregistration");
}

// The type library's own key, made beforehand with a DACL that denies
// everyone set-value: RegisterTypeLib fails on it after it has written the
// library's interface keys. Removed again at the end.
class DeniedTypeLibKey {
public:
    DeniedTypeLibKey() {
        HKEY k = nullptr;
        result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &k, nullptr);
        if (result != ERROR_SUCCESS)
            return;
        PSECURITY_DESCRIPTOR sd = nullptr;
        // Deny KEY_SET_VALUE (2) to Everyone, allow the rest.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x2;;;WD)(A;;KA;;;WD)",
                                                                  SDDL_REVISION_1, &sd, nullptr)) {
            result = static_cast<LONG>(GetLastError());
        } else {
            result = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd);
            LocalFree(sd);
        }
        RegCloseKey(k);
    }
    ~DeniedTypeLibKey() {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path().c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + L"TypeLib\\" + kLibId).c_str());
    }
    // Whether writing a value there is refused, as the case needs.
    static bool Denied() {
        HKEY k = nullptr;
        const LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path().c_str(), 0, KEY_SET_VALUE, &k);
        if (k)
            RegCloseKey(k);
        return r == ERROR_ACCESS_DENIED;
    }
    static std::wstring path() { return kClasses + L"TypeLib\\" + kLibId + L"\\1.0"; }
    LONG result;
};

TEST_F(Leftovers, RollbackAfterTypeLibraryWriteDenied) {
    {
        DeniedTypeLibKey blocker;
        ASSERT_EQ(ERROR_SUCCESS, blocker.result);
        ASSERT_TRUE(DeniedTypeLibKey::Denied()) << "the DACL does not deny set-value";
        const HRESULT hr = dll.Install(TRUE, nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        // What the failed RegisterTypeLib wrote is gone with the rest.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                               kClasses + L"Interface\\" + GuidText(DIID__IYRDerUviEvents)));
    }
    ExpectNothingRegistered("after the rollback");
}

// --- a twin in the other registry view, run by tests/win64/side_by_side.sh ----

// The other bitness's view, as a 64-bit program or a 32-bit one under WoW64
// reaches it.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// A key of the other view below HKLM\Software\Classes, made with its default
// value; with a DACL, that security (SDDL) instead of the inherited one.
LONG MakeOtherViewKey(const std::wstring& path, const wchar_t* value,
                      const wchar_t* sddl = nullptr) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClasses + path).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | kOtherView, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (rc == ERROR_SUCCESS && sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                  nullptr)) {
            rc = static_cast<LONG>(GetLastError());
        } else {
            rc = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd);
            LocalFree(sd);
        }
    }
    RegCloseKey(k);
    return rc;
}

// The default value of a key of the other view, or "<none>".
std::string OtherViewString(const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kClasses + path).c_str(), 0,
                      KEY_QUERY_VALUE | kOtherView, &k) != ERROR_SUCCESS) {
        return "<none>";
    }
    wchar_t buf[128] = {};
    DWORD bytes = sizeof buf - sizeof(wchar_t);
    const LONG rc =
        RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &bytes);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? Narrow(buf) : "<none>";
}

// A twin of the other bitness as its registration leaves the other view: the
// class's server naming another file, and IYRDerUvi naming a proxy/stub of
// its own, with a subkey that no one may read. Removed again at the end,
// with the ProgIDs the twin shares.
class UnreadableTwin {
public:
    UnreadableTwin() {
        result = MakeOtherViewKey(server(), L"C:\\twin\\ZIDav-twin.dll");
        if (result == ERROR_SUCCESS)
            result = MakeOtherViewKey(iface(), L"IYRDerUvi");
        if (result == ERROR_SUCCESS)
            result = MakeOtherViewKey(iface() + L"\\ProxyStubClsid32", kTwinProxy);
        if (result == ERROR_SUCCESS)
            result = MakeOtherViewKey(iface() + L"\\Locked", L"", L"D:(D;;KR;;;WD)(A;;KA;;;WD)");
    }
    ~UnreadableTwin() {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kClasses + iface() + L"\\Locked").c_str(), kOtherView,
                        0);
        for (const std::wstring& k : {iface(), L"CLSID\\" + kYRDerUviClsid}) {
            HKEY view = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kClasses + k).c_str(), 0,
                              KEY_ALL_ACCESS | kOtherView, &view) == ERROR_SUCCESS) {
                RegDeleteTreeW(view, nullptr);
                RegCloseKey(view);
                RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kClasses + k).c_str(), kOtherView, 0);
            }
        }
        for (const wchar_t* progId : {L"YRDerUvi.1", L"YRDerUvi"})
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kClasses + progId).c_str());
    }
    static std::wstring server() { return L"CLSID\\" + kYRDerUviClsid + L"\\InprocServer32"; }
    static std::wstring iface() { return L"Interface\\" + GuidText(IID_IYRDerUvi); }
    static constexpr const wchar_t* kTwinProxy = L"{11111111-2222-3333-4444-555555555555}";
    LONG result;
};

// The twin's interface keys cannot be read, so they could not be put back
// after the type library's registration rewrites them: the registration
// fails before that step and rolls back, and the twin's keys stay as they are.
TEST(TwinKeys, UnreadableTwinKeysStopTheRegistration) {
    Module dll;
    ASSERT_TRUE(dll.loaded());
    {
        UnreadableTwin twin;
        ASSERT_EQ(ERROR_SUCCESS, twin.result);
        const HRESULT hr = dll.Install(TRUE, nullptr);
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), hr) << std::hex << hr;
        EXPECT_EQ(Narrow(UnreadableTwin::kTwinProxy),
                  OtherViewString(UnreadableTwin::iface() + L"\\ProxyStubClsid32"));
        EXPECT_EQ("IYRDerUvi", OtherViewString(UnreadableTwin::iface()));
        EXPECT_EQ("C:\\twin\\ZIDav-twin.dll", OtherViewString(UnreadableTwin::server()));
        // This module's own view keeps nothing of it.
        for (const std::wstring& k :
             {L"CLSID\\" + kYRDerUviClsid, L"CLSID\\" + kCompRegClsid, UnreadableTwin::iface()}) {
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + k)) << Narrow(k);
        }
        ComPtr<ITypeLib> reg;
        EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, reg.put()));
    }
}

}  // namespace
