// Runs the allocation-failure cases under Wine against the face linked into
// this program (the allocation seam is not exported from ZIDav.dll). Each
// case runs in a child process of its own, so that every case meets freshly
// initialised statics, as in a freshly loaded module.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/npapi/alloc_cases.h"
#include "npapi/np_exports.h"
#include "core/unique_handle.h"

namespace {

void CloseHandleOf(HANDLE h) {
    CloseHandle(h);
}
using Handle = zidav::UniqueNullHandle<HANDLE, &CloseHandleOf>;

// Runs this program again for one case; its exit code, or -1.
long RunChild(const char* name) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        return -1;
    std::wstring command = L"\"" + std::wstring(self) + L"\" ";
    for (const char* p = name; *p != '\0'; ++p)
        command += static_cast<wchar_t>(*p);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    Handle child(process.hProcess), thread(process.hThread);
    WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code))
        return -1;
    return static_cast<long>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (std::size_t i = 0; i < npt::kAllocCaseCount; ++i) {
            if (std::strcmp(argv[1], npt::kAllocCases[i].name) != 0)
                continue;
            const zidav::nphost::PluginModule module = {NP_GetEntryPoints, NP_Initialize,
                                                        NP_Shutdown, GetPlugin, nullptr};
            const int failures = npt::RunCase(npt::kAllocCases[i], module);
            std::fflush(stdout);
            return failures == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "no case %s\n", argv[1]);
        return 2;
    }
    int passed = 0, failed = 0;
    for (std::size_t i = 0; i < npt::kAllocCaseCount; ++i) {
        std::fflush(stdout);
        const long code = RunChild(npt::kAllocCases[i].name);
        const bool ok = code == 0;
        std::printf("[%s] %s", ok ? " ok " : "FAIL", npt::kAllocCases[i].name);
        if (!ok)
            std::printf(" (exit %ld)", code);
        std::printf("\n");
        ok ? ++passed : ++failed;
    }
    std::printf("npapi alloc cases, linked face under Wine: %d passed, %d failed\n", passed,
                failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
