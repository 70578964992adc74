// Each storage request of NP_Initialize and NPP_New failing in turn.
#include "tests/npapi/alloc_cases.h"

#include <cstdlib>
#include <string>

#include "npapi/npn_gate.h"
#include "tests/npapi/page.h"
#include "npapi/plugin.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace npt {

namespace {
// Requests to let through before the failure; -1 once it has happened.
int g_letThrough = -1;
// Counts down to one refusal, then disarms itself. With g_letThrough at 2, the first two requests
// take it to 1 and 0, the third gets null and sets it to -1, and later ones go straight to
// std::malloc.
void* CountdownMalloc(std::size_t size) {
    if (g_letThrough == 0) {
        g_letThrough = -1;
        return nullptr;
    }
    if (g_letThrough > 0)
        --g_letThrough;
    return std::malloc(size);
}
}  // namespace

// The allocator is installed by the member before the body arms the counter; until then -1 lets
// requests through.
FailingCoreMalloc::FailingCoreMalloc(int letThrough) : use(CountdownMalloc) {
    g_letThrough = letThrough;
}

// The counter is disarmed here, before the member's destructor puts the run-time malloc back.
FailingCoreMalloc::~FailingCoreMalloc() {
    g_letThrough = -1;
}

// Meaningful only while the object lives, since the destructor also sets -1, and only for a
// letThrough of zero or more.
bool FailingCoreMalloc::Fired() const {
    return g_letThrough == -1;
}

namespace {

using nphost::Browser;
using nphost::Host;
using nphost::PluginModule;

// Raises k until an embed finishes without reaching the refused request. If creation makes five
// requests, k = 0 to 4 each fail one and k = 5 succeeds. One page serves all rounds, so anything a
// failed round left behind would show in the checks.
void NppNewOutOfMemoryEverywhere(const PluginModule& m) {
    Page page(m);
    const std::string onload = "javascript:ready($FRAME$, '" + std::string(60, 'x') + "')";
    const std::string resized = "resized(" + std::string(60, 'y') + ")";
    int failures = 0;
    bool created = false;
    for (int k = 0; k < 64 && !created; ++k) {
        NPP_t npp = {nullptr, nullptr};
        NPError r;
        bool fired;
        {
            FailingCoreMalloc failing(k);
            r = page.host.Embed(&npp,
                                {{"onload", onload.c_str()}, {"onsizechanged", resized.c_str()}});
            // Read inside the scope, because leaving it resets the counter.
            fired = failing.Fired();
        }
        // No refusal means k covered every request, so this embed must succeed and the search
        // ends.
        if (!fired) {
            CHECK_EQ(r, NPERR_NO_ERROR);
            created = true;
            CHECK_EQ(page.browser.urls.size(), 1u);
            CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
            break;
        }
        ++failures;
        CHECK_EQ(r, NPERR_OUT_OF_MEMORY_ERROR);
        CHECK(npp.pdata == nullptr);
        CHECK(PluginRegistry.empty());
        CHECK(page.browser.urls.empty());
        CHECK_EQ(page.browser.LeakReport(), std::string());
    }
    // Fails if 64 rounds were not enough to reach a clean creation.
    CHECK(created);
    CHECK(failures >= 5);  // instance, registry node, texts, buffer
    CHECK(PluginRegistry.empty());
}

// Each storage request of NP_Initialize in a freshly loaded module fails in
// turn: every one answers 5 and leaves no copy, and the next call starts
// afresh. NP_GetEntryPoints needs no storage at all.
void NpInitializeOutOfMemoryEverywhere(const PluginModule& m) {
    Browser browser;
    NPNetscapeFuncs table;
    Browser::FillFuncs(&table, 0);
    {
        // With nothing let through, a single request would fire the failure.
        FailingCoreMalloc failing(0);
        Host host(m, browser);
        CHECK_EQ(host.GetEntryPoints(), NPERR_NO_ERROR);
        CHECK(!failing.Fired());
    }
    int failures = 0;
    bool initialised = false;
    for (int k = 0; k < 16 && !initialised; ++k) {
        NPError r;
        bool fired;
        {
            FailingCoreMalloc failing(k);
            r = m.initialize(&table);
            fired = failing.Fired();
        }
        if (!fired) {
            CHECK_EQ(r, NPERR_NO_ERROR);
            initialised = true;
            break;
        }
        ++failures;
        CHECK_EQ(r, NPERR_OUT_OF_MEMORY_ERROR);
        CHECK(CNPApp::Instance()->NetscapeFuncs() == nullptr);
    }
    CHECK(initialised);
    // So k = 0 fails and k = 1 succeeds.
    CHECK_EQ(failures, 1);  // the copy of the browser table
    REQUIRE(CNPApp::Instance()->NetscapeFuncs() != nullptr);
    CHECK(CNPApp::Instance()->NetscapeFuncs()->geturl == table.geturl);
    CHECK(browser.problems.empty());
}

}  // namespace

// The header's extern declaration gives this const array external linkage.
const Case kAllocCases[] = {
    {"np_initialize_out_of_memory_everywhere", NpInitializeOutOfMemoryEverywhere},
    {"npp_new_out_of_memory_everywhere", NppNewOutOfMemoryEverywhere},
};
const std::size_t kAllocCaseCount = sizeof kAllocCases / sizeof kAllocCases[0];

}  // namespace npt
