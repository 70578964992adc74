// The case runner's bookkeeping.
#include "tests/npapi/check.h"

#include <exception>

namespace npt {

namespace {
// Failures of the running case: RunCase zeroes it first and returns it at the end, so cases must
// run one after another.
int g_failures = 0;
}

void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    const char* base = file;
    for (const char* p = file; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    std::fprintf(stderr, "  %s:%d: %s\n", base, line, what.c_str());
    std::fflush(stderr);
}

int RunCase(const Case& c, const nphost::PluginModule& module) {
    g_failures = 0;
    try {
        // Abort needs no message of its own, because REQUIRE has called Fail before throwing it.
        c.run(module);
    } catch (const Abort&) {
    } catch (const std::exception& e) {
        Fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
    } catch (...) {
        Fail(__FILE__, __LINE__, "unknown exception");
    }
    return g_failures;
}

}  // namespace npt
