// The counting stand-ins and the import-table patching behind runtime_storage.h.
#include "tests/platform/runtime_storage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace runtimestorage {
namespace {

std::atomic<long> g_requests{0};
std::atomic<long> g_failAt{-1};
std::atomic<bool> g_failLater{false};
std::atomic<long> g_failed{0};
std::atomic<std::size_t> g_firstFailedSize{0};
std::atomic<long long> g_liveBytes{0};

long long BlockSize(void* block) {
    return block ? static_cast<long long>(_msize(block)) : 0;
}

// Numbers the request and decides its fate. With failAt 2, requests 0 and 1 pass and 2 fails; 3
// and later fail only with failLater. The post-increments are atomic, so no two threads get the
// same number and just one failure records its size.
bool FailNow(std::size_t size) {
    const long n = g_requests++;
    const long at = g_failAt;
    const bool fail = at >= 0 && (n == at || (g_failLater && n > at));
    if (fail && g_failed++ == 0)
        g_firstFailedSize = size;
    return fail;
}

void* __cdecl FailingMalloc(size_t size) {
    void* block = FailNow(size) ? nullptr : std::malloc(size);
    g_liveBytes += BlockSize(block);
    return block;
}
void* __cdecl FailingCalloc(size_t count, size_t size) {
    void* block = FailNow(count * size) ? nullptr : std::calloc(count, size);
    g_liveBytes += BlockSize(block);
    return block;
}
void* __cdecl FailingRealloc(void* block, size_t size) {
    if (FailNow(size))
        return nullptr;
    const long long before = BlockSize(block);
    void* moved = std::realloc(block, size);
    // A null answer keeps the block, unless a size of 0 freed it.
    if (moved)
        g_liveBytes += BlockSize(moved) - before;
    else if (size == 0)
        g_liveBytes -= before;
    return moved;
}
void __cdecl CountingFree(void* block) {
    g_liveBytes -= BlockSize(block);
    std::free(block);
}

// The libraries a mingw module takes its heap functions from.
bool RuntimeLibrary(const char* name) {
    // The 20 characters compared are the whole prefix, so any version suffix after it matches.
    return _stricmp(name, "msvcrt.dll") == 0 || _stricmp(name, "ucrtbase.dll") == 0 ||
           _strnicmp(name, "api-ms-win-crt-heap-", 20) == 0;
}

// Import slots may lie in read-only pages, so the page is made writable for this one write and
// then gets its old protection back.
void Store(void** entry, void* value) {
    DWORD previous = 0;
    if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &previous))
        return;
    *entry = value;
    VirtualProtect(entry, sizeof(void*), previous, &previous);
}
}  // namespace

void Arm(long failAt, bool failLater) {
    // Failing is switched off first and on again last, so the new failAt takes effect only once
    // the counters and the mode are set.
    g_failAt = -1;
    g_requests = 0;
    g_failed = 0;
    g_firstFailedSize = 0;
    g_failLater = failLater;
    g_failAt = failAt;
}

void Disarm() {
    g_failAt = -1;
}

long Requests() {
    return g_requests;
}
long Failed() {
    return g_failed;
}
std::size_t FirstFailedSize() {
    return g_firstFailedSize;
}
long long LiveBytes() {
    return g_liveBytes;
}

namespace {
// Runs this program with arguments; its exit code, or -1 when it could not start.
long RunSelf(const std::string& arguments) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A result equal to the buffer size means that the path was cut short.
    if (n == 0 || n == MAX_PATH)
        return -1;
    std::string line = std::string("\"") + self + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Flushed first so that this process's lines come before the child's on a shared stdout.
    std::fflush(stdout);
    if (!CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<long>(code) : -1;
}
}  // namespace

long EveryRequest(const std::string& childArgs, bool failLater, long limit, bool keepGoing) {
    bool anyFailed = false;
    for (long k = 0; k < limit; ++k) {
        const std::string arguments =
            childArgs + " " + std::to_string(k) + (failLater ? " on" : " only");
        const long code = RunSelf(arguments);
        if (code == kNoSuchRequest)
            return anyFailed ? -1 : k;
        if (code != kAnswered) {
            std::printf("  %s: the child ended with %ld (0x%lx)\n", arguments.c_str(), code,
                        static_cast<unsigned long>(code));
            if (!keepGoing)
                return -1;
            anyFailed = true;
        }
    }
    std::printf("  %s: more than %ld requests\n", childArgs.c_str(), limit);
    return -1;
}

namespace {
struct ThreadCall {
    void (*fn)(void*);
    void* context;
};
DWORD WINAPI ThreadMain(void* p) {
    const ThreadCall* call = static_cast<const ThreadCall*>(p);
    call->fn(call->context);
    return 0;
}
}  // namespace

bool RunOnThread(void (*fn)(void*), void* context) {
    ThreadCall call = {fn, context};
    HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, &call, 0, nullptr);
    if (thread == nullptr)
        return false;
    // The new thread reads call from this stack frame, so the wait must have no time limit.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

bool ChildPoint(int argc, char** argv, long* failAt, bool* failLater) {
    if (argc < 2)
        return false;
    const std::string mode = argv[argc - 1];
    if (mode != "only" && mode != "on")
        return false;
    char* end = nullptr;
    *failAt = std::strtol(argv[argc - 2], &end, 10);
    *failLater = mode == "on";
    // At least one digit must have been read and nothing may follow it, so "3x" and an empty
    // argument are refused, as is a negative k.
    return end != argv[argc - 2] && *end == 0 && *failAt >= 0;
}

Redirection::Redirection(HMODULE module)
    : slots{{"malloc", reinterpret_cast<void*>(&FailingMalloc), nullptr, nullptr},
            {"calloc", reinterpret_cast<void*>(&FailingCalloc), nullptr, nullptr},
            {"realloc", reinterpret_cast<void*>(&FailingRealloc), nullptr, nullptr},
            {"free", reinterpret_cast<void*>(&CountingFree), nullptr, nullptr}} {
    if (module == nullptr)
        return;
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    std::size_t found = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (!RuntimeLibrary(reinterpret_cast<const char*>(base + d->Name)) ||
            d->OriginalFirstThunk == 0)
            continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* thunks = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++thunks) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (Slot& slot : slots) {
                if (slot.entry != nullptr ||
                    std::strcmp(reinterpret_cast<const char*>(byName->Name), slot.name) != 0)
                    continue;
                slot.entry = reinterpret_cast<void**>(&thunks->u1.Function);
                slot.original = *slot.entry;
                ++found;
            }
        }
    }
    if (found != sizeof slots / sizeof slots[0])
        return;
    for (Slot& slot : slots)
        Store(slot.entry, slot.standIn);
    redirected = true;
}

// The module must still be loaded at this point, since the entries point into its image.
Redirection::~Redirection() {
    if (!redirected)
        return;
    for (Slot& slot : slots)
        Store(slot.entry, slot.original);
}

}  // namespace runtimestorage
