// Runs a case table (shared, native or alloc) natively against the linked NPAPI face, each case in a
// child process of its own so that every case meets a freshly loaded module.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/npapi/alloc_cases.h"
#include "tests/npapi/native_cases.h"
#include "tests/npapi/np_cases.h"

int main(int argc, char** argv) {
    const char* table = argc > 1 ? argv[1] : "shared";
    const npt::Case* cases = npt::kNpapiCases;
    std::size_t count = npt::kNpapiCaseCount;
    if (std::strcmp(table, "native") == 0) {
        cases = npt::kNativeCases;
        count = npt::kNativeCaseCount;
    } else if (std::strcmp(table, "alloc") == 0) {
        cases = npt::kAllocCases;
        count = npt::kAllocCaseCount;
    }
    const char* only = argc > 2 ? argv[2] : nullptr;

    int passed = 0, failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const npt::Case& c = cases[i];
        if (only != nullptr && std::strcmp(only, c.name) != 0)
            continue;
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) {
            zidav::nphost::PluginModule module;
            std::string error;
            if (!zidav::nphost::LoadPluginModule("", zidav::nphost::LookUp::kByName, &module,
                                                 &error))
                std::exit(2);
            const int failures = npt::RunCase(c, module);
            std::fflush(stdout);
            std::exit(failures == 0 ? 0 : 1);  // exit, not _exit: LeakSanitizer looks too
        }
        int status = 0;
        waitpid(child, &status, 0);
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::printf("[%s] %s\n", ok ? " ok " : "FAIL", c.name);
        ok ? ++passed : ++failed;
    }
    std::printf("npapi %s cases, linked face: %d passed, %d failed\n", table, passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
