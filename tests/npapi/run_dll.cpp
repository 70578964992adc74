// Runs the case table under Wine against ZIDav.dll through its exports, by
// name or by ordinal, and then the cases that call every entry on a misaligned
// stack. The DLL is loaded afresh for every case.
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__i386__)
#include "tests/npapi/misaligned_cases.h"
#endif
#include "tests/npapi/np_cases.h"

int main(int argc, char** argv) {
    if (argc < 3 ||
        (std::strcmp(argv[2], "by-name") != 0 && std::strcmp(argv[2], "by-ordinal") != 0)) {
        std::fprintf(stderr, "usage: npapi_dll_cases ZIDav.dll by-name|by-ordinal [CASE]\n");
        return 2;
    }
    const std::string path = argv[1];
    const zidav::nphost::LookUp lookUp = std::strcmp(argv[2], "by-name") == 0
                                             ? zidav::nphost::LookUp::kByName
                                             : zidav::nphost::LookUp::kByOrdinal;
    const char* only = argc > 3 ? argv[3] : nullptr;

    int passed = 0, failed = 0;
    {
        zidav::nphost::PluginModule module;
        std::string error;
        const bool ok = zidav::nphost::LoadPluginModule(path, lookUp, &module, &error) &&
                        zidav::nphost::ExportsAgree(module, &error);
        std::printf("[%s] exports_at_ordinals_1_to_4\n", ok ? " ok " : "FAIL");
        if (!ok)
            std::fprintf(stderr, "  %s\n", error.c_str());
        ok ? ++passed : ++failed;
        zidav::nphost::UnloadPluginModule(&module);
    }
    const struct {
        const npt::Case* cases;
        std::size_t count;
    } tables[] = {
        {npt::kNpapiCases, npt::kNpapiCaseCount},
#if defined(__i386__)
        // Only 32-bit callers may leave the stack misaligned.
        {npt::kMisalignedCases, npt::kMisalignedCaseCount},
#endif
    };
    for (const auto& table : tables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const npt::Case& c = table.cases[i];
            if (only != nullptr && std::strcmp(only, c.name) != 0)
                continue;
            zidav::nphost::PluginModule module;
            std::string error;
            bool ok = zidav::nphost::LoadPluginModule(path, lookUp, &module, &error);
            if (!ok)
                std::fprintf(stderr, "  %s\n", error.c_str());
            else
                ok = npt::RunCase(c, module) == 0;
            zidav::nphost::UnloadPluginModule(&module);
            std::printf("[%s] %s\n", ok ? " ok " : "FAIL", c.name);
            std::fflush(stdout);
            ok ? ++passed : ++failed;
        }
    }
    std::printf("npapi shared cases, ZIDav.dll %s: %d passed, %d failed\n", argv[2], passed,
                failed);
    return failed == 0 ? 0 : 1;
}
