// Native-only NPAPI cases, against the face's internals.
#include "tests/npapi/native_cases.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/npapi/alloc_cases.h"
#include "tests/npapi/capture.h"
#include "tests/npapi/page.h"
#include "core/core_alloc.h"
#include "platform/debug_output.h"
#include "npapi/npn_gate.h"
#include "npapi/plugin.h"
#include "tools/nphost/browser/plugin_host.h"
#include "npapi/scriptable_object.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace npt {
namespace {

using nphost::Browser;
using nphost::Host;
using nphost::PluginModule;

// Fails the compressor's output buffer, whose first block is 1024 bytes, and
// lets the face's own small blocks pass.
void* NoLargeBlocks(std::size_t size) {
    // A request of exactly 1024 bytes is refused and one of 1023 passes to malloc.
    return size >= 1024 ? nullptr : std::malloc(size);
}
// Reports failure without writing any text or length.
int RefusingEncoder(const unsigned char*, uint32_t, char*, uint32_t*) {
    return -1;
}

// The base64 encoder gzip64 uses, replaced for one scope.
class EncoderOverride {
public:
    // Installing the replacement returns the encoder in force before, which the destructor puts
    // back. Nested overrides must therefore end in reverse order, as scopes do.
    explicit EncoderOverride(zidav::Base64EncodeFn fn)
        : previous(zidav::SetBase64EncoderForTest(fn)) {}
    // A copy would put the previous encoder back a second time, perhaps over a later override.
    EncoderOverride(const EncoderOverride&) = delete;
    EncoderOverride& operator=(const EncoderOverride&) = delete;
    ~EncoderOverride() { zidav::SetBase64EncoderForTest(previous); }

private:
    zidav::Base64EncodeFn previous;
};

// Goes down in two static casts so that the compiler adjusts the address at each step; the
// NPObject part does not lie at the start of the whole object. Valid just for objects made by the
// ScriptablePluginNPClass.
ScriptablePluginObject* Scriptable(NPObject* object) {
    return static_cast<ScriptablePluginObject*>(static_cast<ScriptablePluginObjectBase*>(object));
}

// The count argument is separate from the string's own length, so a case can pass "abc" with a
// count of 0.
Call Gzip64(Page& page, NPObject* object, const char* text, int32_t count) {
    return Invoke(page, object, "gzip64",
                  {nphost::StringVariant(text, static_cast<uint32_t>(std::strlen(text))),
                   nphost::Int32Variant(count)});
}

// Fills the whole browser table but declares it shorter. A null in the module's copy then proves
// that the copy stopped at the declared size, as the source entries are filled.
void ShortTableCopyIsNullBeyond(const PluginModule& m) {
    Browser browser;
    NPNetscapeFuncs table;
    Browser::FillFuncs(&table, 0);
    // The size ends at the first byte of getvalue, so geturl, memalloc and memfree are inside it,
    // while getvalue and the later entries are outside.
    table.size = offsetof(NPNetscapeFuncs, getvalue);
    CHECK_EQ(m.initialize(&table), NPERR_NO_ERROR);
    const NPNetscapeFuncs* copy = CNPApp::Instance()->NetscapeFuncs();
    REQUIRE(copy != nullptr);
    CHECK(copy->geturl == table.geturl);
    CHECK(copy->memalloc == table.memalloc && copy->memfree == table.memfree);
    CHECK(copy->getvalue == nullptr && copy->setvalue == nullptr &&
          copy->utf8fromidentifier == nullptr);
    CHECK(copy->createobject == nullptr && copy->releaseobject == nullptr &&
          copy->convertpoint == nullptr);
    // The copy keeps the browser's own size and does not claim the full one.
    CHECK_EQ(copy->size, table.size);
    CHECK_EQ(copy->version, table.version);
}

// The module is not initialized here, so the wrappers have no browser table to call. They must
// answer an error or null and leave their arguments as they were.
void WrappersWithoutTable(const PluginModule&) {
    NPP_t npp = {nullptr, nullptr};
    NPObject* value = nullptr;
    CHECK_EQ(NPN_GetURL(&npp, "u", "_self"), NPERR_GENERIC_ERROR);
    CHECK_EQ(NPN_GetValue(&npp, NPNVPluginElementNPObject, &value), NPERR_GENERIC_ERROR);
    CHECK_EQ(NPN_SetValue(&npp, NPPVpluginWindowBool, nullptr), NPERR_GENERIC_ERROR);
    CHECK(NPN_CreateObject(&npp, &ScriptablePluginNPClass) == nullptr);
    // A local object with a count of 1: had the release gone through, the count checked below
    // would differ.
    NPObject header = {nullptr, 1};
    CHECK(NPN_RetainObject(&header) == nullptr);
    NPN_ReleaseObject(&header);
    CHECK_EQ(header.referenceCount, 1u);
    CHECK(NPN_UTF8FromIdentifier(&header) == nullptr);
    CHECK(NPN_MemAlloc(8) == nullptr);
    // The header lives on the stack, so this must do nothing; passing it to a real deallocator
    // would be an error.
    NPN_MemFree(&header);
    CHECK(value == nullptr);
}

void WrappersPassThrough(const PluginModule& m) {
    Page page(m);
    Browser& b = page.browser;
    NPP_t npp = {nullptr, nullptr};
    // An error the module would hardly choose itself, so seeing it again shows that it came from
    // the browser.
    b.urlResult = NPERR_INVALID_URL;
    CHECK_EQ(NPN_GetURL(&npp, "javascript:x()", "_top"), NPERR_INVALID_URL);
    REQUIRE(b.urls.size() == 1u);
    CHECK(b.urls[0].npp == &npp);
    CHECK_EQ(b.urls[0].url, std::string("javascript:x()"));
    CHECK_EQ(b.urls[0].target, std::string("_top"));
    b.setValueResult = 7;
    int token = 0;
    CHECK_EQ(NPN_SetValue(&npp, NPPVpluginTransparentBool, &token), 7);
    CHECK(b.setValues.back().value == &token);
    void* block = NPN_MemAlloc(5);
    CHECK_EQ(b.BlockSize(block), 5);
    NPN_MemFree(block);
    CHECK_EQ(b.LiveBlocks(), 0u);
    b.refuseMemAlloc = true;
    CHECK(NPN_MemAlloc(5) == nullptr);
    b.refuseCreateObject = true;
    CHECK(NPN_CreateObject(&npp, &ScriptablePluginNPClass) == nullptr);
    // An integer identifier has no text name, so the answer is null.
    CHECK(NPN_UTF8FromIdentifier(b.IntIdentifier(3)) == nullptr);
    NPUTF8* name = NPN_UTF8FromIdentifier(b.StringIdentifier("gzip64"));
    CHECK_EQ(std::string(name), std::string("gzip64"));
    // The name is a block from the browser's allocator and must go back through NPN_MemFree, not
    // free.
    NPN_MemFree(name);
    CHECK(b.problems.empty());
}

// With no storage for the object, the handler still answers no error but hands out null. A second
// request with storage back must succeed, so the failed one may not leave the instance unusable.
void ScriptableAllocateOutOfMemory(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // A non-null starting value that is never followed: finding null afterwards proves that the
    // handler wrote it.
    NPObject* object = reinterpret_cast<NPObject*>(1);
    {
        // Letting 0 requests through fails the first one. The inner scope ends the override before
        // the object is asked for again.
        FailingCoreMalloc failing(0);
        CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginScriptableNPObject, &object),
                 NPERR_NO_ERROR);
    }
    CHECK(object == nullptr);
    object = page.host.ScriptableObject(&npp);
    REQUIRE(object != nullptr);
    page.browser.ReleaseObject(object);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(page.browser.LeakReport(), std::string());
}

void Gzip64OutOfMemory(const PluginModule& m) {
    Page page(m);
    Element e(page);
    NPObject* object = e.object;
    // The blocks gzip64 takes, in order: the compressor, then zlib's first
    // two (the text goes straight into the browser's block). Each one
    // missing refuses the call untouched.
    const struct {
        // How many core requests succeed before the refusal. With 0 the compressor itself is
        // missing and nothing has been printed; with 1 it exists, the line is printed, and zlib's
        // first block is refused.
        int letThrough;
        const char* printed;
    } failures[] = {
        {0, ""},
        {1, "GZip called!\n"},
        {2, "GZip called!\n"},
    };
    for (const auto& f : failures) {
        // Made anew in each round, so the count of requests starts again and the previous round's
        // refusal is gone.
        FailingCoreMalloc failing(f.letThrough);
        Call c = Gzip64(page, object, "abc", 3);
        // Without this check a call that failed for some other reason, before reaching the chosen
        // request, would look like a pass.
        CHECK(failing.Fired());
        CHECK(!c.answered);
        CHECK(IsUntouched(c.result));
        CHECK_EQ(c.printed, std::string(f.printed));
    }
    {
        // The compressor cannot have storage: a failure, not an empty success.
        CoreMallocOverride noLargeBlocks(NoLargeBlocks);
        Call c = Gzip64(page, object, "abc", 3);
        CHECK(!c.answered);
        CHECK(IsUntouched(c.result));
        // Nothing to compress still answers an empty string.
        Call z = Gzip64(page, object, "abc", 0);
        CHECK(z.answered);
        CHECK_EQ(z.result.type, NPVariantType_String);
        // A count of 0 needs no large block, so the call succeeds under the same override that has
        // just refused "abc".
        CHECK_EQ(z.result.value.stringValue.UTF8Length, 0u);
        page.browser.ReleaseVariantValue(&z.result);
    }
    // With the overrides out of scope the same object must work again: the refusals may leave no
    // lasting damage.
    Call ok = Gzip64(page, object, "abc", 3);
    CHECK(ok.answered);
    page.browser.ReleaseVariantValue(&ok.result);
}

void Gzip64EncoderRefuses(const PluginModule& m) {
    Page page(m);
    Element e(page);
    NPObject* object = e.object;
    Call ok = Gzip64(page, object, "abc", 3);
    CHECK(ok.answered);
    page.browser.ReleaseVariantValue(&ok.result);
    // A good call writes no debug line, so the one found further down must come from the refusal.
    CHECK(zidav::TakeDebugLines().empty());
    // Declared outside the scope so that the real encoder is back before the result is examined.
    Call c;
    {
        EncoderOverride refusing(RefusingEncoder);
        c = Gzip64(page, object, "abc", 3);
    }
    CHECK(!c.answered);
    CHECK(IsUntouched(c.result));
    CHECK_EQ(c.printed, std::string("GZip called!\n"));
    // The comparison is with the whole list, so a second line would fail as well as a missing one.
    CHECK(zidav::TakeDebugLines() == std::vector<std::u16string>{u"提供的输出缓冲区太小!"});
    CHECK_EQ(page.browser.LiveBlocks(), 0u);  // any block for the text was given back
}

// The browser's reference keeps the scriptable object alive after its element is destroyed, so
// Destroy has to clear the object's pointer to the plug-in or it would dangle. Reading the object
// stays valid until the ReleaseObject below.
void OwnerSetAndCleared(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    NPObject* object = page.host.ScriptableObject(&npp);
    REQUIRE(object != nullptr);
    ScriptablePluginObject* scriptable = Scriptable(object);
    CHECK(scriptable->Plugin() == npp.pdata);
    // Polymorphic: the NPObject part is not at the object's own address.
    CHECK(static_cast<void*>(object) != dynamic_cast<void*>(scriptable));
    CHECK(object->_class == &ScriptablePluginNPClass);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK(scriptable->Plugin() == nullptr);
    page.browser.ReleaseObject(object);
    CHECK_EQ(page.browser.LeakReport(), std::string());
}

// Three elements get ids 1, 2 and 3, then the middle one goes. Its id is not given out again, the
// last id stays 3, and the first and last entries are still a and c.
void RegistryHoldsLiveInstances(const PluginModule& m) {
    Page page(m);
    CHECK_EQ(g_lastPluginId, 0u);
    NPP_t a = {nullptr, nullptr}, b = {nullptr, nullptr}, c = {nullptr, nullptr};
    for (NPP_t* npp : {&a, &b, &c})
        REQUIRE(page.host.Embed(npp, {}) == NPERR_NO_ERROR);
    CHECK_EQ(page.host.Destroy(&b), NPERR_NO_ERROR);
    CHECK_EQ(g_lastPluginId, 3u);
    REQUIRE(PluginRegistry.size() == 2u);
    CHECK(PluginRegistry.First() == a.pdata && PluginRegistry.First()->GetId() == 1u);
    CHECK(PluginRegistry.Last() == c.pdata && PluginRegistry.Last()->GetId() == 3u);
    CHECK(PluginRegistry.Find(1) == a.pdata && PluginRegistry.Find(3) == c.pdata);
    CHECK(PluginRegistry.Find(2) == nullptr);
    CPlugin* plugin = static_cast<CPlugin*>(a.pdata);
    // Elements embedded without attributes have empty texts.
    CHECK(plugin->Attributes().onload.empty() && plugin->Attributes().onsizechanged.empty());
    CHECK_EQ(page.host.Destroy(&a), NPERR_NO_ERROR);
    CHECK_EQ(page.host.Destroy(&c), NPERR_NO_ERROR);
    CHECK(PluginRegistry.empty());
}

// The two attributes are treated differently: onload is stored with the id put in, so "x$FRAME$"
// becomes "x1" for the first element, while onsizechanged keeps its placeholder.
void AttributesKept(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {{"onsizechanged", "resized($FRAME$)"},
                                   {"onload", "x$FRAME$"}}) == NPERR_NO_ERROR);
    CPlugin* plugin = static_cast<CPlugin*>(npp.pdata);
    CHECK_EQ(std::string(plugin->Attributes().onload.c_str()), std::string("x1"));
    CHECK_EQ(std::string(plugin->Attributes().onsizechanged.c_str()),
             std::string("resized($FRAME$)"));
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

// Just the first placeholder is replaced: with id 12, "a$FRAME$b$FRAME$c" becomes "a12b$FRAME$c".
// The match is exact, so a missing end sign or lower case leaves the text alone, and the smallest
// int32_t checks the longest number.
void SubstitutionOfTheId(const PluginModule&) {
    struct Row {
        const char* text;
        int32_t id;
        const char* expected;
    } rows[] = {
        {"$FRAME$", 1, "1"},
        {"a$FRAME$b$FRAME$c", 12, "a12b$FRAME$c"},
        {"$FRAME$$FRAME$", 3, "3$FRAME$"},
        {"go($FRAME$)", -5, "go(-5)"},
        {"$FRAME$", INT32_MIN, "-2147483648"},
        {"$FRAME", 1, "$FRAME"},
        {"$frame$", 1, "$frame$"},
        {"", 1, ""},
    };
    for (const Row& row : rows) {
        zidav::NpText text;
        REQUIRE(text.Assign(row.text));
        // True is expected for texts without a placeholder too; having nothing to replace is not a
        // failure.
        CHECK(zidav::SubstituteFrameId(text, row.id));
        CHECK_EQ(std::string(text.c_str()), std::string(row.expected));
    }
}

// --- A browser whose entries throw C++ exceptions: each boundary catches ---

enum class Thrower {
    kNone,
    kGetURL,
    kGetValue,
    kUTF8
};
// Selects which browser entry throws; the others forward to the current Browser. Global because
// the NPAPI callbacks have no argument to carry it.
Thrower g_thrower = Thrower::kNone;

// The three entries throw different kinds: a runtime_error here, then a bad_alloc, then a plain
// int that a handler for std::exception would not catch.
NPError NP_CALLBACK ThrowingGetURL(NPP npp, const char* url, const char* target) {
    if (g_thrower == Thrower::kGetURL)
        throw std::runtime_error("browser failure in NPN_GetURL");
    return Browser::Current().GetURL(npp, url, target);
}
NPError NP_CALLBACK ThrowingGetValue(NPP npp, NPNVariable variable, void* value) {
    if (g_thrower == Thrower::kGetValue)
        throw std::bad_alloc();
    return Browser::Current().GetValue(npp, variable, value);
}
NPUTF8* NP_CALLBACK ThrowingUTF8(NPIdentifier identifier) {
    if (g_thrower == Thrower::kUTF8)
        throw 42;
    return Browser::Current().UTF8FromIdentifier(identifier);
}

// Lets exceptions start in browser callbacks below NPP_New and a script call. The module must turn
// them into its normal failure answers and undo what it had begun.
void ExceptionsStopAtEntries(const PluginModule& m) {
    Browser browser;
    Host host(m, browser);
    REQUIRE(host.GetEntryPoints() == NPERR_NO_ERROR);
    Browser::FillFuncs(&host.table, 0);
    // Replaced after FillFuncs, which would overwrite them, and before initialize, when the module
    // takes its copy of the table.
    host.table.geturl = ThrowingGetURL;
    host.table.getvalue = ThrowingGetValue;
    host.table.utf8fromidentifier = ThrowingUTF8;
    REQUIRE(m.initialize(&host.table) == NPERR_NO_ERROR);

    NPP_t npp = {nullptr, nullptr};
    g_thrower = Thrower::kGetURL;
    // The onload attribute is needed to make NPP_New call geturl at all. The failed instance must
    // be gone from both the NPP and the registry.
    CHECK_EQ(host.Embed(&npp, {{"onload", "$FRAME$"}}), NPERR_GENERIC_ERROR);
    CHECK(npp.pdata == nullptr);
    CHECK(PluginRegistry.empty());
    g_thrower = Thrower::kGetValue;
    // A bad_alloc gets the out-of-memory answer, unlike the generic error for the runtime_error
    // above.
    CHECK_EQ(host.Embed(&npp, {}), NPERR_OUT_OF_MEMORY_ERROR);
    CHECK(npp.pdata == nullptr);
    CHECK(PluginRegistry.empty());
    CHECK_EQ(browser.LeakReport(), std::string());

    // The element and its object are made with a browser that behaves, so the throw below meets a
    // working instance.
    g_thrower = Thrower::kNone;
    REQUIRE(host.Embed(&npp, {}) == NPERR_NO_ERROR);
    NPObject* object = host.ScriptableObject(&npp);
    REQUIRE(object != nullptr);
    g_thrower = Thrower::kUTF8;
    NPVariant result = Untouched();
    NPVariant args[2] = {nphost::StringVariant("abc"), nphost::Int32Variant(3)};
    // The name lookup throws during the call, so the script sees a plain false and its result
    // variable stays as it was.
    CHECK(!browser.Invoke(object, browser.StringIdentifier("gzip64"), args, 2, &result));
    CHECK(IsUntouched(result));
    // Switched off before the cleanup, and so that the global does not carry over into a later
    // case.
    g_thrower = Thrower::kNone;
    browser.ReleaseObject(object);
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(browser.LeakReport(), std::string());
}

}  // namespace

const Case kNativeCases[] = {
    {"short_table_copy_is_null_beyond", ShortTableCopyIsNullBeyond},
    {"wrappers_without_table", WrappersWithoutTable},
    {"wrappers_pass_through", WrappersPassThrough},
    {"scriptable_allocate_out_of_memory", ScriptableAllocateOutOfMemory},
    {"gzip64_out_of_memory", Gzip64OutOfMemory},
    {"gzip64_encoder_refuses", Gzip64EncoderRefuses},
    {"owner_set_and_cleared", OwnerSetAndCleared},
    {"registry_holds_live_instances", RegistryHoldsLiveInstances},
    {"attributes_kept", AttributesKept},
    {"substitution_of_the_id", SubstitutionOfTheId},
    {"exceptions_stop_at_entries", ExceptionsStopAtEntries},
};
const std::size_t kNativeCaseCount = sizeof kNativeCases / sizeof kNativeCases[0];

}  // namespace npt
