// NP_Initialize in a freshly loaded ZIDav.dll while the storage that the DLL
// asks of the run-time library (msvcrt's malloc, calloc and realloc, which
// its own code, the C++ run time and the thread library all use) fails, from
// each request in turn: the answer is 5, never a crash, and the module starts
// once storage is back. The DLL's import table is pointed at counting
// stand-ins, so the failures reach code that no test seam can reach, such as
// the run time's once-guards.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin_host.h"
#include "stand_in_browser.h"

namespace {

using zidav::nphost::Browser;
using zidav::nphost::PluginModule;

// --- the stand-ins ---

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);

// Requests seen since Arm, the one to fail first (-1: none), and whether the
// ones after it fail too.
long g_requests = 0;
long g_failAt = -1;
bool g_failLater = false;
long g_failed = 0;

bool FailNow() {
    const long n = g_requests++;
    const bool fail = g_failAt >= 0 && (n == g_failAt || (g_failLater && n > g_failAt));
    if (fail)
        ++g_failed;
    return fail;
}

void* __cdecl FailingMalloc(size_t size) {
    return FailNow() ? nullptr : std::malloc(size);
}
void* __cdecl FailingCalloc(size_t count, size_t size) {
    return FailNow() ? nullptr : std::calloc(count, size);
}
void* __cdecl FailingRealloc(void* block, size_t size) {
    return FailNow() ? nullptr : std::realloc(block, size);
}

void Arm(long failAt, bool failLater) {
    g_requests = 0;
    g_failed = 0;
    g_failAt = failAt;
    g_failLater = failLater;
}

// --- the import table ---

struct Import {
    const char* name;
    void* standIn;
    void** entry;    // the DLL's import slot
    void* original;  // what the slot held
};

// Points the DLL's msvcrt imports named in imports at their stand-ins.
bool Redirect(HMODULE module, Import* imports, std::size_t count) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return false;
    std::size_t found = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (std::size_t i = 0; i < count; ++i) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), imports[i].name) != 0)
                    continue;
                imports[i].entry = reinterpret_cast<void**>(&slots->u1.Function);
                imports[i].original = *imports[i].entry;
                ++found;
            }
        }
    }
    if (found != count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        DWORD previous = 0;
        if (!VirtualProtect(imports[i].entry, sizeof(void*), PAGE_READWRITE, &previous))
            return false;
        *imports[i].entry = imports[i].standIn;
        VirtualProtect(imports[i].entry, sizeof(void*), previous, &previous);
    }
    return true;
}

void Restore(Import* imports, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (imports[i].entry == nullptr)
            continue;
        DWORD previous = 0;
        VirtualProtect(imports[i].entry, sizeof(void*), PAGE_READWRITE, &previous);
        *imports[i].entry = imports[i].original;
        VirtualProtect(imports[i].entry, sizeof(void*), previous, &previous);
    }
}

int g_failures = 0;
void Fail(const std::string& what) {
    std::printf("  %s\n", what.c_str());
    std::fflush(stdout);
    ++g_failures;
}

// One freshly loaded module: NP_GetEntryPoints with an 84-byte table, then
// NP_Initialize with storage failing from request failAt (and every later
// one with failLater), then again with storage back. The number of failed
// requests, or -1 when the module could not be set up.
long OneLoad(const std::string& path, long failAt, bool failLater) {
    PluginModule module;
    std::string error;
    if (!zidav::nphost::LoadPluginModule(path, zidav::nphost::LookUp::kByName, &module, &error)) {
        Fail(error);
        return -1;
    }
    Import imports[] = {{"malloc", reinterpret_cast<void*>(&FailingMalloc), nullptr, nullptr},
                        {"calloc", reinterpret_cast<void*>(&FailingCalloc), nullptr, nullptr},
                        {"realloc", reinterpret_cast<void*>(&FailingRealloc), nullptr, nullptr}};
    const std::size_t count = sizeof imports / sizeof imports[0];
    if (!Redirect(static_cast<HMODULE>(module.handle), imports, count)) {
        Fail("the DLL's msvcrt imports of malloc, calloc and realloc were not all found");
        Restore(imports, count);
        zidav::nphost::UnloadPluginModule(&module);
        return -1;
    }
    const std::string at = "request " + std::to_string(failAt) + (failLater ? " on" : " only");
    long failed = 0;
    {
        Browser browser;
        zidav::nphost::Host host(module, browser);
        host.funcsSize = static_cast<uint16_t>(kPluginFuncsSize + sizeof(void*));
        Arm(failAt, failLater);
        const NPError entries = host.GetEntryPoints();
        if (entries != NPERR_NO_ERROR || g_requests != 0)
            Fail(at + ": NP_GetEntryPoints answered " + std::to_string(entries) + " after " +
                 std::to_string(g_requests) + " storage requests");
        Browser::FillFuncs(&host.table, 0);
        std::printf("  %s: NP_Initialize...\n", at.c_str());
        std::fflush(stdout);
        Arm(failAt, failLater);
        const NPError r = module.initialize(&host.table);
        failed = g_failed;
        Arm(-1, false);
        const NPError expected = failed != 0 ? NPERR_OUT_OF_MEMORY_ERROR : NPERR_NO_ERROR;
        if (r != expected)
            Fail(at + ": NP_Initialize answered " + std::to_string(r) + " after " +
                 std::to_string(failed) + " failed requests");
        if (failed != 0 && module.initialize(&host.table) != NPERR_NO_ERROR)
            Fail(at + ": NP_Initialize with storage back did not start the module");
        // The module works: one element, one script call.
        NPP_t npp = {nullptr, nullptr};
        if (host.Embed(&npp, {}) != NPERR_NO_ERROR) {
            Fail(at + ": NPP_New failed after the module started");
        } else {
            NPObject* object = host.ScriptableObject(&npp);
            if (object == nullptr)
                Fail(at + ": no scriptable object");
            else
                browser.ReleaseObject(object);
            host.Destroy(&npp);
        }
        host.Stop();
        if (!browser.problems.empty())
            Fail(at + ": " + browser.problems.front());
    }
    Restore(imports, count);
    zidav::nphost::UnloadPluginModule(&module);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: npapi_dll_alloc_failures ZIDav.dll\n");
        return 2;
    }
    const std::string path = argv[1];
    for (bool failLater : {false, true}) {
        long requests = -1;
        for (long k = 0; k < 64; ++k) {
            const long failed = OneLoad(path, k, failLater);
            if (failed <= 0) {
                requests = failed == 0 ? k : -1;
                break;
            }
        }
        const bool ok = requests >= 0;
        std::printf(
            "[%s] NP_Initialize with the run time's storage failing from each request %s"
            " (%ld requests)\n",
            ok && g_failures == 0 ? " ok " : "FAIL", failLater ? "on" : "alone", requests);
        if (!ok)
            ++g_failures;
    }
    std::printf("npapi DLL storage failures: %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
