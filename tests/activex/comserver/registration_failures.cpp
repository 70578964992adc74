// The registration exports of ZIDav.dll while the storage the DLL asks of the
// C run time fails, request by request, through its import table:
// DllRegisterServer, DllUnregisterServer and DllInstall(TRUE/FALSE, "user"),
// each the first registration call of a fresh process. A failed
// DllInstall(TRUE) rolls back: the registry is exactly as it was before. The
// other calls stop where they failed, without undoing; they must answer the
// failure, and the same call made again undisturbed must leave the registry as
// an undisturbed call does. The registry is read inside the child, over the
// keys the registration touches in both registry views. Every request is
// tried, alone and with all after it failing too: a call makes a few dozen
// (the scripts' blocks, and the twin's saved keys beside a 32-bit module).
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZIDav_h.h"
#include "tests/activex/comserver/module_test_util.h"
#include "tests/platform/runtime_storage.h"

namespace {

using moduletest::GuidText;
using moduletest::Module;

// The calls under test: which export, and in which mode.
struct Export {
    const char* name;
    bool perUser;
    bool registers;  // what an undisturbed call leaves: registered or not
    bool rollsBack;  // a failure leaves the registry as it was
    HRESULT (*call)(const Module&);
};

const Export kExports[] = {
    {"DllRegisterServer", false, true, false,
     [](const Module& m) {
         return m.Register();
     }},
    {"DllUnregisterServer", false, false, false,
     [](const Module& m) {
         return m.Unregister();
     }},
    {"DllInstall(TRUE,user)", true, true, true,
     [](const Module& m) {
         return m.Install(TRUE, L"user");
     }},
    {"DllInstall(FALSE,user)", true, false, false,
     [](const Module& m) {
         return m.Install(FALSE, L"user");
     }},
};

const Export* FindExport(const char* name) {
    for (const Export& e : kExports) {
        if (std::strcmp(e.name, name) == 0)
            return &e;
    }
    return nullptr;
}

// Appends every value and subkey below an open key, one line each, in the
// registry's order.
void Walk(HKEY key, const std::wstring& path, std::string* out) {
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[4096];
        DWORD nameLength = 256, dataBytes = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataBytes) !=
            ERROR_SUCCESS)
            break;
        *out += moduletest::Narrow(path) + " [" + moduletest::Narrow(name) + "] " +
                std::to_string(type) + " =";
        for (DWORD b = 0; b < dataBytes; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", data[b]);
            *out += hex;
        }
        *out += "\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::wstring child = path + L"\\" + name;
        *out += moduletest::Narrow(child) + "\n";
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            Walk(sub, child, out);
            RegCloseKey(sub);
        }
    }
}

// One key of a root and view: absent, or present with all below it. For the
// roots below which the registry holds other programs' keys too (CLSID,
// Interface, TypeLib) only their presence and their number of subkeys count.
void Record(HKEY root, const std::wstring& path, REGSAM view, bool whole, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        *out += moduletest::Narrow(path) + " absent\n";
        return;
    }
    DWORD subkeys = 0, values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    *out += moduletest::Narrow(path) + " present, " + std::to_string(subkeys) + " subkeys, " +
            std::to_string(values) + " values\n";
    if (whole)
        Walk(key, path, out);
    RegCloseKey(key);
}

// The registry as far as the module's registration reaches: below
// Software\Classes of HKCU and HKLM, in this program's view and the other one.
std::string Snapshot() {
    const std::wstring classes = L"Software\\Classes\\";
    std::vector<std::wstring> own = {
        L"YRDerUvi",
        L"YRDerUvi.1",
        L"CLSID\\" + GuidText(CLSID_YRDerUvi),
        L"CLSID\\{816E0BDE-AA22-4F1D-973D-5258DF1D0660}",
        L"CLSID\\" + GuidText(IID_IComponentRegistrar),
        L"TypeLib\\" + GuidText(LIBID_ZIDavLib),
    };
    for (const IID* iid : {&IID_IYRDerUvi, &DIID__IYRDerUviEvents, &IID_IComponentRegistrar})
        own.push_back(L"Interface\\" + GuidText(*iid));
    std::string out;
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    BOOL wow64 = FALSE;
    const bool twoViews =
        sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (REGSAM view : {REGSAM(0), other}) {
            if (view != 0 && !twoViews)
                continue;
            out += root == HKEY_CURRENT_USER ? "HKCU" : "HKLM";
            out += view != 0 ? " (other view)\n" : "\n";
            for (const wchar_t* shared : {L"CLSID", L"Interface", L"TypeLib"})
                Record(root, classes + shared, view, false, &out);
            for (const std::wstring& k : own)
                Record(root, classes + k, view, true, &out);
        }
    }
    return out;
}

// The lines of a that b lacks, marked, for a readable failure message.
std::string Missing(const std::string& a, const std::string& b, const char* mark) {
    std::string lines;
    std::size_t start = 0;
    while (start < a.size()) {
        const std::size_t end = a.find('\n', start);
        const std::string line = a.substr(start, end - start + 1);
        if (b.find(line) == std::string::npos)
            lines += std::string("    ") + mark + " " + line;
        start = end + 1;
    }
    return lines;
}

bool Same(const std::string& at, const char* what, const std::string& expected,
          const std::string& got) {
    if (expected == got)
        return true;
    std::printf("  %s: %s\n%s%s", at.c_str(), what, Missing(expected, got, "lost").c_str(),
                Missing(got, expected, "new ").c_str());
    return false;
}

// The per-user CLSID key, which a registration creates when it is missing
// and an unregistration keeps: a child starts with it absent or present.
const wchar_t kUserClsid[] = L"Software\\Classes\\CLSID";

bool UserClsidExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserClsid, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void SetUserClsid(bool present) {
    if (present == UserClsidExists())
        return;
    HKEY key = nullptr;
    if (present && RegCreateKeyExW(HKEY_CURRENT_USER, kUserClsid, 0, nullptr, 0, KEY_WRITE, nullptr,
                                   &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    if (!present)
        RegDeleteKeyW(HKEY_CURRENT_USER, kUserClsid);  // empty: it is the test's own
}

int Child(const Export& e, long failAt, bool failLater) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    // Every other request starts without the per-user CLSID key, so that a
    // failed install is seen both creating it and finding it there.
    const bool withClsid = failAt % 2 != 0;
    SetUserClsid(withClsid);
    Module dll;
    if (!dll.loaded())
        return 2;
    const std::string at =
        std::string(e.name) + ", request " + std::to_string(failAt) + (failLater ? " on" : " only");
    // An unregistration starts from the module registered, in the same mode.
    const HRESULT prepared = e.registers ? S_OK
                             : e.perUser ? dll.Install(TRUE, L"user")
                                         : dll.Register();
    if (prepared != S_OK) {
        std::printf("  %s: the registration beforehand answered 0x%08lx\n", at.c_str(),
                    static_cast<unsigned long>(prepared));
        return 1;
    }
    const std::string before = Snapshot();

    HRESULT hr = E_UNEXPECTED;
    long failed = 0;
    {
        runtimestorage::Redirection redirection(dll.handle());
        if (!redirection.ok()) {
            std::printf(
                "  the DLL's run-time imports of malloc, calloc and realloc were not"
                " all found\n");
            return 2;
        }
        runtimestorage::Arm(failAt, failLater);
        hr = e.call(dll);
        failed = runtimestorage::Failed();
        runtimestorage::Disarm();
    }
    const std::string afterFailure = Snapshot();
    bool ok = true;
    if (failed == 0) {
        ok = hr == S_OK;
        if (!ok)
            std::printf("  %s: answered 0x%08lx with storage to spare\n", at.c_str(),
                        static_cast<unsigned long>(hr));
    } else if (hr != E_OUTOFMEMORY && hr != S_OK) {
        std::printf(
            "  %s: answered 0x%08lx, not E_OUTOFMEMORY (first refused request: %u"
            " bytes)\n",
            at.c_str(), static_cast<unsigned long>(hr),
            static_cast<unsigned>(runtimestorage::FirstFailedSize()));
        ok = false;
    } else if (hr == E_OUTOFMEMORY && e.rollsBack) {
        ok = Same(at, "the rollback left the registry changed", before, afterFailure);
    }

    // The same call again, undisturbed, repairs whatever the failure left...
    const HRESULT repair = e.call(dll);
    const std::string repaired = Snapshot();
    if (e.registers && repair != S_OK) {
        std::printf("  %s: the undisturbed call after it answered 0x%08lx\n", at.c_str(),
                    static_cast<unsigned long>(repair));
        ok = false;
    }
    // ...to the registry that an undisturbed call leaves: made here from the
    // state the failed call started in.
    const auto undo = [&] {
        return e.perUser ? dll.Install(FALSE, L"user") : dll.Unregister();
    };
    const auto redo = [&] {
        return e.perUser ? dll.Install(TRUE, L"user") : dll.Register();
    };
    HRESULT first = S_OK, second = S_OK;
    if (e.registers) {
        first = undo();
        second = redo();
    } else {
        first = redo();
        second = undo();
    }
    const std::string reference = Snapshot();
    if (first != S_OK || second != S_OK) {
        std::printf("  %s: undisturbed calls answered 0x%08lx, 0x%08lx\n", at.c_str(),
                    static_cast<unsigned long>(first), static_cast<unsigned long>(second));
        ok = false;
    }
    ok =
        Same(at, "the repaired registry differs from an undisturbed call's", reference, repaired) &&
        ok;
    if (hr == S_OK && failed != 0)
        ok =
            Same(at, "the call succeeded but left another registry", reference, afterFailure) && ok;

    // Leave the prefix as it was found, for the next child.
    if (e.registers)
        undo();
    SetUserClsid(false);
    CoUninitialize();
    if (failed == 0)
        return ok ? runtimestorage::kNoSuchRequest : 1;
    return ok ? runtimestorage::kAnswered : 1;
}

// Registers (or unregisters) the 32-bit module with the 32-bit regsvr32;
// `unixPath` is where the build put it, seen through Wine's drive Z:.
bool RegisterTwin(const std::string& unixPath, bool registering) {
    char wow64[MAX_PATH];
    const UINT n = GetSystemWow64DirectoryA(wow64, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::string dll = "Z:" + unixPath;
    for (char& c : dll) {
        if (c == '/')
            c = '\\';
    }
    const std::string program = std::string(wow64) + "\\regsvr32.exe";
    std::string line = "\"" + program + "\" /s " + (registering ? "" : "/u ") + "\"" + dll + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    long failAt = 0;
    bool failLater = false;
    if (argc == 5 && std::strcmp(argv[1], "child") == 0 &&
        runtimestorage::ChildPoint(argc, argv, &failAt, &failLater)) {
        const Export* e = FindExport(argv[2]);
        return e ? Child(*e, failAt, failLater) : 2;
    }

    // "--twin <ZIDav.dll>" (in the 64-bit tree): the machine-wide exports
    // again with the 32-bit module registered beside this one, so that the
    // twin's keys in the other view are saved and put back through every
    // failure. Otherwise one export by name, or all of them.
    std::string twin;
    if (argc == 3 && std::strcmp(argv[1], "--twin") == 0)
        twin = argv[2];
    if (!twin.empty() && !RegisterTwin(twin, true)) {
        std::printf("the 32-bit module %s could not be registered\n", twin.c_str());
        return 1;
    }
    int failures = 0;
    for (const Export& e : kExports) {
        if (argc == 2 && std::strcmp(argv[1], e.name) != 0)
            continue;
        if (!twin.empty() && e.perUser)
            continue;  // Wine's per-user classes are not split by bitness: no twin there
        for (bool later : {false, true}) {
            const std::string args = std::string("child ") + e.name;
            const long requests = runtimestorage::EveryRequest(args, later, 2000, true);
            std::printf("[%s] %s%s, each request %s failing in a fresh process (%ld requests)\n",
                        requests >= 0 ? " ok " : "FAIL", e.name,
                        twin.empty() ? "" : " beside the 32-bit module", later ? "on" : "alone",
                        requests);
            std::fflush(stdout);
            if (requests < 0)
                ++failures;
        }
    }
    if (!twin.empty() && !RegisterTwin(twin, false)) {
        std::printf("the 32-bit module could not be unregistered\n");
        ++failures;
    }
    std::printf("registration storage failures: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
