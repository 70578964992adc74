// ZIDav.dll while the storage it asks of the C run time (malloc, calloc and
// realloc, which its own code, the C++ run time and the thread library all
// use) fails, request by request, through the DLL's import table:
// - NP_Initialize in a freshly loaded module answers 5, never a crash, and
//   the module starts once storage is back;
// - the first NPP_New and the first gzip64 call of a process, and the first
//   gzip64 call on a second thread, each in a fresh process per failing
//   request (what a process does once, such as making a lock or a thread's
//   run-time bookkeeping, only a fresh process shows): the answer is the
//   face's own for no storage, the outputs are untouched, and the module
//   works after it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/nphost/browser/plugin_host.h"
#include "tests/platform/runtime_storage.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace {

using zidav::nphost::Browser;
using zidav::nphost::PluginModule;

const char kAbc3[] = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";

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
    const std::string at = "request " + std::to_string(failAt) + (failLater ? " on" : " only");
    long failed = 0;
    {
        runtimestorage::Redirection redirection(static_cast<HMODULE>(module.handle));
        if (!redirection.ok()) {
            Fail(
                "the DLL's run-time imports of malloc, calloc, realloc and free were not all "
                "found");
            zidav::nphost::UnloadPluginModule(&module);
            return -1;
        }
        Browser browser;
        zidav::nphost::Host host(module, browser);
        host.funcsSize = static_cast<uint16_t>(kPluginFuncsSize + sizeof(void*));
        runtimestorage::Arm(failAt, failLater);
        const NPError entries = host.GetEntryPoints();
        const long requests = runtimestorage::Requests();
        runtimestorage::Disarm();
        if (entries != NPERR_NO_ERROR || requests != 0)
            Fail(at + ": NP_GetEntryPoints answered " + std::to_string(entries) + " after " +
                 std::to_string(requests) + " storage requests");
        Browser::FillFuncs(&host.table, 0);
        runtimestorage::Arm(failAt, failLater);
        const NPError r = module.initialize(&host.table);
        failed = runtimestorage::Failed();
        runtimestorage::Disarm();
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
    zidav::nphost::UnloadPluginModule(&module);
    return failed;
}

// --- first calls, one child process per failing request ---

// Where the call under test runs: the process's first call on its main
// thread or on a second thread, or the first on a second thread after the
// main thread has made the same call.
enum class Where {
    kMain,
    kNewThread,
    kWarmThread
};

struct ChildCall {
    const char* name;
    Where where;
};
const ChildCall kChildCalls[] = {
    {"NPP_New", Where::kMain}, {"NPP_New", Where::kNewThread}, {"NPP_New", Where::kWarmThread},
    {"gzip64", Where::kMain},  {"gzip64", Where::kNewThread},  {"gzip64", Where::kWarmThread},
};

const char* WhereName(Where where) {
    switch (where) {
        case Where::kMain:
            return "main";
        case Where::kNewThread:
            return "new-thread";
        case Where::kWarmThread:
            return "warm-thread";
    }
    return "?";
}

// Runs call on a thread of its own and waits for it.
template <class Call>
void OnAnotherThread(Call& call) {
    if (!runtimestorage::OnAnotherThread(call)) {
        std::printf("  CreateThread failed\n");
        std::exit(2);
    }
}

// A module started in this process, with one element and its scriptable
// object, its run-time storage redirected.
struct StartedModule {
    PluginModule module;
    Browser browser;
    zidav::nphost::Host host{module, browser};
    NPP_t npp = {nullptr, nullptr};
};

bool IsResult(const NPVariant& v, const char* text) {
    return v.type == NPVariantType_String &&
           std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length) == text;
}

// One call of gzip64("abc", 3): true when it answered the right text.
bool Gzip64Works(Browser& browser, NPObject* object) {
    NPVariant args[2];
    args[0].type = NPVariantType_String;
    args[0].value.stringValue.UTF8Characters = "abc";
    args[0].value.stringValue.UTF8Length = 3;
    args[1].type = NPVariantType_Int32;
    args[1].value.intValue = 3;
    NPVariant result;
    result.type = NPVariantType_Void;
    const bool answered =
        browser.Invoke(object, browser.StringIdentifier("gzip64"), args, 2, &result);
    const bool right = answered && IsResult(result, kAbc3);
    if (answered)
        browser.ReleaseVariantValue(&result);
    return right;
}

// The child: k and the mode are its last two arguments.
int Child(const std::string& path, const std::string& name, const std::string& where, long failAt,
          bool failLater) {
    StartedModule m;
    std::string error;
    if (!zidav::nphost::LoadPluginModule(path, zidav::nphost::LookUp::kByName, &m.module, &error)) {
        std::printf("  %s\n", error.c_str());
        return 2;
    }
    runtimestorage::Redirection redirection(static_cast<HMODULE>(m.module.handle));
    if (!redirection.ok() || m.host.Start() != NPERR_NO_ERROR) {
        std::printf("  the module could not be set up\n");
        return 2;
    }
    const std::string at = name + " on " + where + ", request " + std::to_string(failAt) +
                           (failLater ? " on" : " only");
    bool ok = true;
    auto check = [&](bool condition, const char* what) {
        if (!condition) {
            std::printf("  %s: %s\n", at.c_str(), what);
            ok = false;
        }
    };
    long failed = 0;
    bool finished = false;  // false when the call's thread ended inside it
    NPObject* object = nullptr;

    if (name == "NPP_New") {
        auto warm = [&] {
            NPP_t other = {nullptr, nullptr};
            check(m.host.Embed(&other, {{"onload", "$FRAME$"}}) == NPERR_NO_ERROR,
                  "a warm NPP_New failed");
            m.host.Destroy(&other);
        };
        if (where == "warm-thread")
            warm();
        NPError answer = NPERR_NO_ERROR;
        auto call = [&] {
            runtimestorage::Arm(failAt, failLater);
            answer = m.host.Embed(&m.npp, {{"onload", "javascript:ready($FRAME$)"}});
            failed = runtimestorage::Failed();
            runtimestorage::Disarm();
            finished = true;
        };
        if (where == "main")
            call();
        else
            OnAnotherThread(call);
        if (!finished) {
            std::printf("  %s: the call did not return\n", at.c_str());
            return 1;
        }
        if (failed == 0) {
            check(answer == NPERR_NO_ERROR, "NPP_New failed with storage to spare");
            m.host.Destroy(&m.npp);
            return ok ? runtimestorage::kNoSuchRequest : 1;
        }
        check(answer == NPERR_OUT_OF_MEMORY_ERROR, "NPP_New did not answer 5");
        check(m.npp.pdata == nullptr, "NPP_New left an instance in the NPP");
        if (answer == NPERR_NO_ERROR)
            m.host.Destroy(&m.npp);
        // Works after it.
        check(m.host.Embed(&m.npp, {}) == NPERR_NO_ERROR, "NPP_New failed afterwards");
        object = m.host.ScriptableObject(&m.npp);
        check(object != nullptr && Gzip64Works(m.browser, object), "gzip64 failed afterwards");
    } else {
        if (m.host.Embed(&m.npp, {}) != NPERR_NO_ERROR ||
            (object = m.host.ScriptableObject(&m.npp)) == nullptr) {
            std::printf("  no element\n");
            return 2;
        }
        if (where == "warm-thread")
            check(Gzip64Works(m.browser, object), "a warm gzip64 failed");
        bool answered = false;
        NPVariant result;
        result.type = NPVariantType_Int32;
        result.value.intValue = 0x5A5A;
        auto call = [&] {
            NPVariant args[2];
            args[0].type = NPVariantType_String;
            args[0].value.stringValue.UTF8Characters = "abc";
            args[0].value.stringValue.UTF8Length = 3;
            args[1].type = NPVariantType_Int32;
            args[1].value.intValue = 3;
            const NPIdentifier id = m.browser.StringIdentifier("gzip64");
            runtimestorage::Arm(failAt, failLater);
            answered = m.browser.Invoke(object, id, args, 2, &result);
            failed = runtimestorage::Failed();
            runtimestorage::Disarm();
            finished = true;
        };
        if (where == "main")
            call();
        else
            OnAnotherThread(call);
        if (!finished) {
            std::printf("  %s: the call did not return\n", at.c_str());
            return 1;
        }
        if (failed == 0) {
            check(answered && IsResult(result, kAbc3), "gzip64 failed with storage to spare");
            if (answered)
                m.browser.ReleaseVariantValue(&result);
            ok = ok && Gzip64Works(m.browser, object);
            m.browser.ReleaseObject(object);
            m.host.Destroy(&m.npp);
            return ok ? runtimestorage::kNoSuchRequest : 1;
        }
        check(!answered, "gzip64 answered true with a request refused");
        if (answered)
            m.browser.ReleaseVariantValue(&result);
        else
            check(result.type == NPVariantType_Int32 && result.value.intValue == 0x5A5A,
                  "gzip64 wrote its result");
        check(Gzip64Works(m.browser, object), "gzip64 failed afterwards");
    }
    if (object != nullptr)
        m.browser.ReleaseObject(object);
    m.host.Destroy(&m.npp);
    m.host.Stop();
    check(m.browser.problems.empty(), "the browser saw a fault");
    if (!m.browser.problems.empty())
        std::printf("  %s\n", m.browser.problems.front().c_str());
    return ok ? runtimestorage::kAnswered : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: npapi_dll_alloc_failures ZIDav.dll\n");
        return 2;
    }
    const std::string path = argv[1];
    long failAt = 0;
    bool failLater = false;
    if (argc == 7 && std::strcmp(argv[2], "child") == 0 &&
        runtimestorage::ChildPoint(argc, argv, &failAt, &failLater))
        return Child(path, argv[3], argv[4], failAt, failLater);

    for (bool later : {false, true}) {
        long requests = -1;
        for (long k = 0; k < 64; ++k) {
            const long failed = OneLoad(path, k, later);
            if (failed <= 0) {
                requests = failed == 0 ? k : -1;
                break;
            }
        }
        const bool ok = requests >= 0;
        std::printf(
            "[%s] NP_Initialize with the run time's storage failing from each request %s"
            " (%ld requests)\n",
            ok && g_failures == 0 ? " ok " : "FAIL", later ? "on" : "alone", requests);
        if (!ok)
            ++g_failures;
    }
    for (const ChildCall& c : kChildCalls) {
        for (bool later : {false, true}) {
            const std::string args = "\"" + path + "\" child " + c.name + " " + WhereName(c.where);
            const long requests = runtimestorage::EveryRequest(args, later);
            std::printf(
                "[%s] first %s on %s, each request %s failing in a fresh process"
                " (%ld requests)\n",
                requests >= 0 ? " ok " : "FAIL", c.name, WhereName(c.where), later ? "on" : "alone",
                requests);
            if (requests < 0)
                ++g_failures;
        }
    }
    std::printf("npapi DLL storage failures: %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
