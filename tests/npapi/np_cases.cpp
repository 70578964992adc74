// The NPAPI cases, driven by the stand-in browser through the module's exports.
#include "tests/npapi/np_cases.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "tests/npapi/capture.h"
#include "tests/npapi/page.h"
#include "core/gzip_compressor.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace npt {
namespace {

using nphost::Attribute;
using nphost::Browser;
using nphost::Host;
using nphost::PluginModule;

const char kAbc3[] = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";
const char kGzipLine[] = "GZip called!\n";
const char kDefaultLine[] = "ScriptablePluginObject default method called!\n";

// What gzip64 must give for these bytes, from the core itself.
std::string Gzip64Of(const std::string& bytes) {
    // Empty input stands for empty text, not for the encoding of an empty gzip member. The rows of
    // Gzip64CountTypes that expect nothing compressed, and count 0 in Gzip64MultiByteCut, rely on
    // this.
    if (bytes.empty())
        return std::string();
    GZipCompressor compressor(-1, 0);
    compressor.Compress(reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()));
    // Base64 turns each started group of three bytes into four characters. The 32 characters of
    // kAbc3 end in one pad and so hold 23 bytes: (23 + 2) / 3 is 8 groups, 8 * 4 is 32.
    uint32_t textLen = 4 * ((compressor.GetLength() + 2) / 3);
    // One character more than the text needs leaves room for a NUL behind it; the resize below
    // cuts the string back to the length the encoder leaves in textLen.
    std::string text(textLen + 1, '\0');
    // The fallback contains a space and parentheses, which no Base64 text has, so a refusal here
    // shows up as a failed comparison in the calling case and cannot match a real result.
    if (Base64Encode(compressor.GetData(), compressor.GetLength(), &text[0], &textLen) != 0)
        return "(encoder refused)";
    text.resize(textLen);
    return text;
}

// --- entry points ---

// NP_GetEntryPoints by the size the browser declares: 80 and longer tables
// (84 from browsers built with later NPAPI headers, ending in didComposite)
// are filled in their first 80 bytes and keep every byte past them; a shorter
// one is refused untouched.
void EntryPointsBySize(const PluginModule& m) {
#if defined(_WIN64)
    // The table is two 16-bit fields and 19 pointers. With 4-byte pointers that is 4 + 19 * 4 = 80
    // bytes; with 8-byte pointers the two fields are padded to 8, giving 8 + 19 * 8 = 160.
    CHECK_EQ(kPluginFuncsSize, 160);
#elif defined(_WIN32)
    CHECK_EQ(kPluginFuncsSize, 80);
#endif
    // A made-up address that is compared but not called here. The module is expected to fill the
    // other function entries and leave setwindow as the browser had it, so this value must come
    // back unchanged.
    const auto setwindow =
        reinterpret_cast<NPP_SetWindowProcPtr>(static_cast<uintptr_t>(0x12345678));
    const struct {
        // Being relative, the rows hold for both pointer sizes: they declare 80, 84, 88, 76 and 0
        // bytes in the 32-bit layout, and 160, 164, 168, 156 and 0 in the 64-bit one.
        int delta;  // the declared size less ours
        NPError expected;
    } rows[] = {{0, NPERR_NO_ERROR},
                {4, NPERR_NO_ERROR},
                {8, NPERR_NO_ERROR},
                {-4, NPERR_INVALID_FUNCTABLE_ERROR},
                {-static_cast<int>(kPluginFuncsSize), NPERR_INVALID_FUNCTABLE_ERROR}};
    for (const auto& row : rows) {
        const uint16_t size = static_cast<uint16_t>(kPluginFuncsSize + row.delta);
        // Room past the declared size too, all of it patterned.
        std::vector<unsigned char> table(sizeof(NPPluginFuncs) + 16, 0x5A);
        // The bytes behind the struct hold their own index (80 to 95 in the 32-bit layout), so a
        // write there shows up even if it uses the 0x5A pattern or shifts the bytes along.
        for (std::size_t i = sizeof(NPPluginFuncs); i < table.size(); ++i)
            table[i] = static_cast<unsigned char>(i);
        // The size is the first field of the table, so it goes to offset 0. Copying bytes keeps
        // the buffer a plain byte array that can be compared whole afterwards.
        std::memcpy(table.data(), &size, sizeof size);
        std::memcpy(table.data() + offsetof(NPPluginFuncs, setwindow), &setwindow,
                    sizeof setwindow);
        // Taken after size and setwindow are in place, so that a refused call can be held against
        // exactly what the module was given.
        const std::vector<unsigned char> before = table;
        const std::string what = "size " + std::to_string(size) + ": ";
        const NPError r = m.getEntryPoints(reinterpret_cast<NPPluginFuncs*>(table.data()));
        if (r != row.expected)
            Fail(__FILE__, __LINE__, what + "answered " + Show(r));
        // A refusal must leave all bytes alone, the declared size included. The remaining checks
        // read a filled table, so refused rows stop here.
        if (row.expected != NPERR_NO_ERROR) {
            if (table != before)
                Fail(__FILE__, __LINE__, what + "refused, but wrote to the table");
            continue;
        }
        if (!std::equal(table.begin() + sizeof(NPPluginFuncs), table.end(),
                        before.begin() + sizeof(NPPluginFuncs)))
            Fail(__FILE__, __LINE__, what + "wrote past the known size of its table");
        NPPluginFuncs f;
        std::memcpy(&f, table.data(), sizeof f);
        // The module writes back its own size: a browser that declared 84 or 88 bytes reads 80
        // afterwards in the 32-bit layout, which tells it where the known entries end.
        CHECK_EQ(f.size, kPluginFuncsSize);
        CHECK_EQ(f.version, 24);
        CHECK(f.setwindow == setwindow);
        CHECK(f.newp != nullptr && f.destroy != nullptr && f.newstream != nullptr &&
              f.destroystream != nullptr);
        CHECK(f.asfile != nullptr && f.writeready != nullptr && f.write != nullptr &&
              f.print != nullptr);
        CHECK(f.event != nullptr && f.urlnotify != nullptr && f.getvalue != nullptr &&
              f.setvalue != nullptr);
        CHECK(f.gotfocus != nullptr && f.lostfocus != nullptr && f.urlredirectnotify != nullptr);
        CHECK(f.clearsitedata != nullptr && f.getsiteswithdata != nullptr);
        // This is the one entry expected to be null in a filled table; it is a data pointer for
        // Java, not a function the browser calls.
        CHECK(f.javaClass == nullptr);
    }
    CHECK_EQ(m.getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

// A page in a browser of the later headers: an 84-byte table, then the whole
// road from onload to gzip64.
void PageWithLaterTable(const PluginModule& m) {
    // The page is made with false and started by hand two lines below, because funcsSize has to be
    // changed before Start runs.
    Page page(m, false);
    page.host.funcsSize = static_cast<uint16_t>(kPluginFuncsSize + 4);
    REQUIRE(page.host.Start() == NPERR_NO_ERROR);
    Element e(page, {{"onload", "javascript:ready($FRAME$)"}});
    REQUIRE(page.browser.urls.size() == 1u);
    CHECK_EQ(page.browser.urls[0].url, std::string("javascript:ready(1)"));
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
    CHECK(c.answered);
    CHECK_EQ(Text(c.result), std::string(kAbc3));
    // The characters of the result lie in a block from the browser's allocator, as Gzip64Abc3
    // checks, so they go back through the browser. Cases that expect LiveBlocks to be 0 depend on
    // each answered text being released like this.
    page.browser.ReleaseVariantValue(&c.result);
}

// Shutdown without an earlier initialize succeeds and a null table is refused. Neither may leave a
// trace that keeps the ordinary start of a Page from working afterwards.
void InitializeNull(const PluginModule& m) {
    CHECK_EQ(m.shutdown(), NPERR_NO_ERROR);
    CHECK_EQ(m.initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    // The module is as it was: the next table is the first copy.
    Page page(m);
    CHECK_EQ(m.shutdown(), NPERR_NO_ERROR);
}

// The high byte of the version is the major number and only that decides: 256 is 1 * 256 + 0 and
// is refused, while 255 is 0 * 256 + 255 and is accepted although its minor number is as high as
// it can be.
void InitializeVersions(const PluginModule& m) {
    Browser browser;
    NPNetscapeFuncs refused, accepted;
    // The two tables carry different flavours, 1 for the refused and 0 for the accepted, so the
    // browser can tell later through which table a call came.
    Browser::FillFuncs(&refused, 1);
    refused.version = 256;  // major version 1
    CHECK_EQ(m.initialize(&refused), NPERR_INCOMPATIBLE_VERSION_ERROR);
    Browser::FillFuncs(&accepted, 0);
    accepted.version = 255;  // major 0, minor 255
    CHECK_EQ(m.initialize(&accepted), NPERR_NO_ERROR);

    // The host is put together by hand because the case has already called initialize itself, with
    // tables of its own.
    Host host(m, browser);
    REQUIRE(host.GetEntryPoints() == NPERR_NO_ERROR);
    NPP_t npp = {nullptr, nullptr};
    CHECK_EQ(host.Embed(&npp, {{"onload", "$FRAME$"}}), NPERR_NO_ERROR);
    CHECK_EQ(browser.urls.size(), 1u);
    // Only flavour 0 may appear. A 1 would mean that the module kept entries from the table it had
    // refused.
    CHECK(browser.FlavoursCalled() == std::set<int>{0});
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(m.shutdown(), NPERR_NO_ERROR);
}

void InitializeTwiceKeepsFirst(const PluginModule& m) {
    Page page(m);  // flavour 0 first
    auto second = std::make_unique<NPNetscapeFuncs>();
    // Flavour 1 marks the second table. The module answers it with success but must go on using
    // the first, which the flavour check near the end of the case shows.
    Browser::FillFuncs(second.get(), 1);
    CHECK_EQ(m.initialize(second.get()), NPERR_NO_ERROR);
    // The module copied the first table: its memory may go.
    std::memset(&page.host.table, 0, sizeof page.host.table);
    second.reset();

    Element e(page, {{"onload", "javascript:ready($FRAME$)"}});
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
    CHECK(c.answered);
    CHECK_EQ(Text(c.result), std::string(kAbc3));
    CHECK_EQ(page.browser.urls.size(), 1u);
    CHECK(page.browser.FlavoursCalled() == std::set<int>{0});
    page.browser.ReleaseVariantValue(&c.result);
    // The script's reference goes before the instance here, the usual order;
    // ObjectOutlivesInstance covers the opposite one.
    e.ReleaseObject();
    CHECK_EQ(e.Destroy(), NPERR_NO_ERROR);
    CHECK_EQ(m.shutdown(), NPERR_NO_ERROR);
}

// A browser table shorter than the module's copy: no read past it, and the
// missing entries are not called.
void ShortTable(const PluginModule& m, std::size_t size, bool expectUrl) {
    Browser browser;
    NPNetscapeFuncs full;
    Browser::FillFuncs(&full, 0);
    // The two 16-bit header fields must exist even when the declared size is 0, since the module
    // has to read the size to learn that nothing follows. Size 0 therefore still gets a 4-byte
    // block.
    const std::size_t room = size < 4 ? 4 : size;
    std::unique_ptr<unsigned char[]> table(new unsigned char[room]);
    // The heap block holds exactly this many bytes, so a read beyond it leaves the allocation
    // instead of landing on valid entries of the full table.
    std::memcpy(table.get(), &full, room);
    const uint16_t declared = static_cast<uint16_t>(size);
    std::memcpy(table.get(), &declared, sizeof declared);
    CHECK_EQ(m.initialize(reinterpret_cast<NPNetscapeFuncs*>(table.get())), NPERR_NO_ERROR);
    // Freed before the first instance exists, so anything the module does from here on has to come
    // from its own copy.
    table.reset();

    Host host(m, browser);
    REQUIRE(host.GetEntryPoints() == NPERR_NO_ERROR);
    NPP_t npp = {nullptr, nullptr};
    // Embedding must succeed however little of the table is there; missing browser functions cost
    // the instance features, not its creation.
    CHECK_EQ(host.Embed(&npp, {{"onload", "$FRAME$"}}), NPERR_NO_ERROR);
    CHECK_EQ(browser.urls.size(), expectUrl ? 1u : 0u);
    CHECK(browser.setValues.empty());          // setvalue is missing
    CHECK(browser.getValueVariables.empty());  // getvalue is missing
    // Starts as a recognisable non-null value, so the null check below proves that the module
    // cleared it and did not just leave it alone.
    NPObject* object = reinterpret_cast<NPObject*>(static_cast<uintptr_t>(0x5A5A5A5A));
    CHECK_EQ(host.funcs.getvalue(&npp, NPPVpluginScriptableNPObject, &object), NPERR_GENERIC_ERROR);
    CHECK(object == nullptr);  // retainobject is missing
    // The instance is registered under id 1 and reachable through getPlugin even though the
    // browser offers next to nothing.
    INPPlugin* plugin = m.getPlugin(1);
    REQUIRE(plugin != nullptr);
    CHECK_EQ(plugin->GetId(), 1u);
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK(m.getPlugin(1) == nullptr);
    CHECK_EQ(browser.LeakReport(), std::string());
    CHECK(browser.problems.empty());
}

// The table ends right before getvalue. geturl lies inside it, so the onload request is expected,
// while getvalue, setvalue and retainobject are missing.
void ShortTableThroughMemflush(const PluginModule& m) {
    ShortTable(m, offsetof(NPNetscapeFuncs, getvalue), true);
}
// Only the header is left: 4 bytes with 4-byte pointers, 8 with 8-byte ones because of the padding
// before geturl.
void ShortTableHeaderOnly(const PluginModule& m) {
    ShortTable(m, offsetof(NPNetscapeFuncs, geturl), false);
}
// One byte short of a whole geturl pointer, 7 bytes in the 32-bit layout and 15 in the 64-bit one.
// An entry that is only partly there has to count as missing; calling it would mean jumping to an
// address with one byte made up.
void ShortTablePartialEntry(const PluginModule& m) {
    ShortTable(m, offsetof(NPNetscapeFuncs, geturl) + sizeof(void*) - 1, false);
}
// Here even the header lies outside the declared size. Initialize is still expected to succeed,
// with all entries treated as missing.
void ShortTableEmpty(const PluginModule& m) {
    ShortTable(m, 0, false);
}

void LongerBrowserTable(const PluginModule& m) {
    // Browsers of later NPAPI versions declare more entries than the copy holds.
    Browser browser;
    // Six pointers' worth of zero bytes stand behind the known entries, and the size field
    // declares them too. The module has to limit its copy to its own struct and still accept the
    // table.
    std::vector<unsigned char> table(sizeof(NPNetscapeFuncs) + 6 * sizeof(void*), 0);
    NPNetscapeFuncs full;
    Browser::FillFuncs(&full, 0);
    std::memcpy(table.data(), &full, sizeof full);
    const uint16_t size = static_cast<uint16_t>(table.size());
    std::memcpy(table.data(), &size, sizeof size);
    CHECK_EQ(m.initialize(reinterpret_cast<NPNetscapeFuncs*>(table.data())), NPERR_NO_ERROR);
    Host host(m, browser);
    REQUIRE(host.GetEntryPoints() == NPERR_NO_ERROR);
    NPP_t npp = {nullptr, nullptr};
    CHECK_EQ(host.Embed(&npp, {{"onload", "$FRAME$"}}), NPERR_NO_ERROR);
    CHECK_EQ(browser.urls.size(), 1u);
    // setvalue sits behind getvalue in the table, so this request shows that the later known
    // entries were copied as well, where ShortTable expects none.
    CHECK_EQ(browser.setValues.size(), 1u);
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
}

void GetValueNameDescriptionXEmbed(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    const char* name = nullptr;
    const char* again = nullptr;
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    CHECK_EQ(name, std::string("LumenPlugin"));
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginNameString, &again), NPERR_NO_ERROR);
    CHECK(name == again);  // the module's own constant
    const char* description = nullptr;
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginDescriptionString, &description),
             NPERR_NO_ERROR);
    CHECK_EQ(description, std::string("LumenPlugin plugin."));
    // The answer is a one-byte boolean. Three patterned bytes behind it would show a module that
    // wrote a whole int through the pointer.
    unsigned char xembed[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginNeedsXEmbed, xembed), NPERR_NO_ERROR);
    CHECK_EQ(xembed[0], 1);
    CHECK(xembed[1] == 0xAA && xembed[2] == 0xAA && xembed[3] == 0xAA);  // one byte only
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

void GetValueOtherVariables(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // These variables are refused and the caller's value stays as it was. That differs from a
    // refused request for the scriptable object, which sets the pointer to null, as ShortTable
    // checks.
    for (int variable : {3, 0, 13, 100}) {
        void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));
        CHECK_EQ(page.host.funcs.getvalue(&npp, static_cast<NPPVariable>(variable), &value),
                 NPERR_GENERIC_ERROR);
        CHECK(value == reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A)));
    }
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

void GetValueWithoutInstance(const PluginModule& m) {
    Page page(m);
    NPP_t empty = {nullptr, nullptr};
    // 1, 2, 14 and 15 are the name, the description, the XEmbed flag and the scriptable object,
    // which a live instance answers; 3 and 0 it refuses with NPERR_GENERIC_ERROR. Without an
    // instance all six give the same error, so the instance is checked before the variable.
    for (int variable : {1, 2, 14, 15, 3, 0}) {
        void* value = nullptr;
        CHECK_EQ(page.host.funcs.getvalue(&empty, static_cast<NPPVariable>(variable), &value),
                 NPERR_INVALID_INSTANCE_ERROR);
        CHECK_EQ(page.host.funcs.getvalue(nullptr, static_cast<NPPVariable>(variable), &value),
                 NPERR_INVALID_INSTANCE_ERROR);
        CHECK(value == nullptr);
    }
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    const char* name = nullptr;
    // A destroyed instance is treated like one that was never made, even for the name, which is a
    // constant and would need no instance.
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginNameString, &name),
             NPERR_INVALID_INSTANCE_ERROR);
}

// Follows the reference count of one object. The instance holds 1 and each request adds 1 for the
// caller, so three requests give 4; Destroy takes it to 3 and the loop at the end to 0.
void ScriptableSameObjectMoreReferences(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // Counted after the embedding, because the element object the browser gives the instance is
    // already among the live objects by then.
    const std::size_t before = page.browser.LiveObjects();
    NPObject* first = page.host.ScriptableObject(&npp);
    REQUIRE(first != nullptr);
    CHECK_EQ(page.browser.RefCount(first), 2u);  // the instance's and ours
    NPObject* second = page.host.ScriptableObject(&npp);
    CHECK(second == first);
    CHECK_EQ(page.browser.RefCount(first), 3u);
    NPObject* third = page.host.ScriptableObject(&npp);
    CHECK(third == first);
    CHECK_EQ(page.browser.RefCount(first), 4u);
    CHECK_EQ(page.browser.LiveObjects(), before + 1);  // created once
    // In NPClass, enumerate came with structure version 2 and construct with version 3. Declaring
    // 3 tells the browser that both fields exist and may be read.
    CHECK_EQ(first->_class->structVersion, 3u);
    CHECK(first->_class->allocate != nullptr && first->_class->deallocate != nullptr);
    CHECK(first->_class->construct != nullptr && first->_class->enumerate != nullptr);

    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(page.browser.RefCount(first), 3u);  // the instance's reference went
    for (int i = 0; i < 3; ++i)
        page.browser.ReleaseObject(first);
    CHECK(!page.browser.IsLive(first));  // deallocated through the class record
}

void ScriptableCreationFails(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    page.browser.refuseCreateObject = true;
    NPObject* object = reinterpret_cast<NPObject*>(static_cast<uintptr_t>(0x5A5A5A5A));
    // A browser that cannot create the object still gets NPERR_NO_ERROR, with a null object. The
    // error code alone therefore does not tell a caller whether it received one.
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
    CHECK(object == nullptr);
    // The next request tries again.
    page.browser.refuseCreateObject = false;
    CHECK_EQ(page.host.funcs.getvalue(&npp, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
    REQUIRE(object != nullptr);
    // The failed attempt left no count behind: the new object has one reference for the instance
    // and one for the caller, like any first request.
    CHECK_EQ(page.browser.RefCount(object), 2u);
    page.browser.ReleaseObject(object);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

// The reference the browser is handed with the scriptable object, by what
// the browser's table holds at retainobject (each in a freshly loaded module,
// which keeps the first table it is given). A retainobject that takes the
// reference but answers null still gets the object, with that reference. A
// table that ends before it (116 bytes, 232 in the 64-bit layout) gets an
// error and no object: with no reference of its own, the browser's release
// would free the object under the instance and the next request would hand
// out freed memory.
void ScriptableByRetainObject(const PluginModule& m, std::size_t tableSize, bool answersNull) {
#if defined(_WIN64)
    CHECK_EQ(offsetof(NPNetscapeFuncs, retainobject), 232u);
#elif defined(_WIN32)
    CHECK_EQ(offsetof(NPNetscapeFuncs, retainobject), 116u);
#endif
    // A table that ends exactly at the offset of retainobject does not contain it, hence the
    // strict comparison: 116 > 116 is false, while the full struct size is larger and gives true.
    const bool handedOut = tableSize > offsetof(NPNetscapeFuncs, retainobject);
    Browser browser;
    // The element object is not the subject; with the table cut before
    // retainobject, releaseobject is missing too and it could not go back.
    browser.provideElement = false;
    NPNetscapeFuncs table;
    Browser::FillFuncs(&table, 0);
    // Only the declared size is cut; the memory behind it still holds a working retainobject. A
    // module that ignored the size would hand the object out and fail the checks for the cut
    // table.
    table.size = static_cast<uint16_t>(tableSize);
    REQUIRE(m.initialize(&table) == NPERR_NO_ERROR);
    Host host(m, browser);
    REQUIRE(host.GetEntryPoints() == NPERR_NO_ERROR);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // Switched on only after the embedding, so that it bears on the requests for the scriptable
    // object alone.
    browser.retainAnswersNull = answersNull;
    const std::size_t before = browser.LiveObjects();
    NPObject* first = nullptr;
    // The second request is the one that matters after the browser has released its reference: it
    // must find the same object, still alive, and count up to 2 again.
    for (int request = 1; request <= 2; ++request) {
        NPObject* object = reinterpret_cast<NPObject*>(static_cast<uintptr_t>(0x5A5A5A5A));
        const NPError answer = host.funcs.getvalue(&npp, NPPVpluginScriptableNPObject, &object);
        if (!handedOut) {
            CHECK_EQ(answer, NPERR_GENERIC_ERROR);
            CHECK(object == nullptr);
            CHECK_EQ(browser.LiveObjects(), before);  // none made
            continue;
        }
        CHECK_EQ(answer, NPERR_NO_ERROR);
        REQUIRE(object != nullptr);
        CHECK(first == nullptr || object == first);
        first = object;
        // The instance's reference and the browser's; the browser's goes back.
        CHECK_EQ(browser.RefCount(object), 2u);
        browser.ReleaseObject(object);
        CHECK(browser.IsLive(object));
    }
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
    // Both browser references have gone back by now, so releasing the instance's own one in
    // Destroy has to free the object and bring the count back to where it started.
    CHECK_EQ(browser.LiveObjects(), before);
    CHECK_EQ(browser.LeakReport(), std::string());
    CHECK(browser.problems.empty());
}

void ScriptableRetainAnswersNull(const PluginModule& m) {
    ScriptableByRetainObject(m, sizeof(NPNetscapeFuncs), true);
}
void ScriptableWithoutRetainObject(const PluginModule& m) {
    ScriptableByRetainObject(m, offsetof(NPNetscapeFuncs, retainobject), false);
}
// --- instances, ids, onload ---

void IdsNeverReused(const PluginModule& m) {
    // The first instance is destroyed before the other two are made, which would free its id if
    // ids were reused. They are expected to get 2 and 3, and id 1 stays without an instance.
    Page page(m);
    NPP_t a = {nullptr, nullptr}, b = {nullptr, nullptr}, c = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&a, {{"onload", "$FRAME$"}}) == NPERR_NO_ERROR);
    REQUIRE(m.getPlugin(1) != nullptr);
    CHECK_EQ(m.getPlugin(1)->GetId(), 1u);
    CHECK_EQ(page.host.Destroy(&a), NPERR_NO_ERROR);
    REQUIRE(page.host.Embed(&b, {{"onload", "$FRAME$"}}) == NPERR_NO_ERROR);
    REQUIRE(page.host.Embed(&c, {{"onload", "$FRAME$"}}) == NPERR_NO_ERROR);
    REQUIRE(page.browser.urls.size() == 3u);
    // The whole onload text is the placeholder, so the requested URL is nothing but the instance's
    // id.
    CHECK_EQ(page.browser.urls[0].url, std::string("1"));
    CHECK_EQ(page.browser.urls[1].url, std::string("2"));
    CHECK_EQ(page.browser.urls[2].url, std::string("3"));
    CHECK(m.getPlugin(1) == nullptr);
    REQUIRE(m.getPlugin(2) != nullptr && m.getPlugin(3) != nullptr);
    CHECK_EQ(m.getPlugin(2)->GetId(), 2u);
    CHECK_EQ(m.getPlugin(3)->GetId(), 3u);
    CHECK_EQ(page.host.Destroy(&b), NPERR_NO_ERROR);
    CHECK_EQ(page.host.Destroy(&c), NPERR_NO_ERROR);
}

// What becomes of onload: embedded after `before` other instances, an
// instance with these attributes asks the browser, once, to load url in its
// own frame ("#" standing for its id), or asks nothing when url is null.
void OnloadSubstitution(const PluginModule& m) {
    const struct {
        const char* what;
        // Instances embedded first, without attributes, to push the id of the tested one beyond
        // the row's own position.
        int before;
        std::vector<Attribute> attributes;
        const char* url;
    } rows[] = {
        {"frame alone", 0, {{"onload", "$FRAME$"}}, "#"},
        {"first occurrence only", 2, {{"onload", "go($FRAME$, '$FRAME$');"}}, "go(#, '$FRAME$');"},
        {"no placeholder", 0, {{"onload", "javascript:go()"}}, "javascript:go()"},
        {"lower-case placeholder", 0, {{"onload", "x$frame$y"}}, "x$frame$y"},
        {"placeholder cut short", 0, {{"onload", "$FRAME"}}, "$FRAME"},
        {"placeholder with a space", 0, {{"onload", "$ FRAME$"}}, "$ FRAME$"},
        {"name in mixed case", 0, {{"OnLoad", "javascript:x($FRAME$)"}}, nullptr},
        {"name in capitals or with a space",
         0,
         {{"ONLOAD", "$FRAME$"}, {"onload ", "$FRAME$"}},
         nullptr},
        {"no attributes", 0, {}, nullptr},
        {"empty onload", 0, {{"onload", ""}}, nullptr},
        {"other attributes only",
         0,
         {{"src", "$FRAME$"}, {"onsizechanged", "resized($FRAME$)"}},
         nullptr},
        {"last occurrence wins",
         0,
         {{"onload", "first($FRAME$)"}, {"onload", "second($FRAME$)"}},
         "second(#)"},
    };
    // Declared outside the loop because a new Page does not restart the ids. The first row uses id
    // 1; the second embeds two others as 2 and 3, so its own instance is 4.
    uint32_t embedded = 0;  // the module is fresh for the case: ids count from 1
    for (const auto& row : rows) {
        Page page(m);
        std::vector<NPP_t> others(static_cast<std::size_t>(row.before), NPP_t{nullptr, nullptr});
        for (NPP_t& other : others) {
            REQUIRE(page.host.Embed(&other, {}) == NPERR_NO_ERROR);
            ++embedded;
        }
        // Taken after the other instances are in place, so that only requests made by the tested
        // instance are counted.
        const std::size_t urlsBefore = page.browser.urls.size();
        NPP_t npp = {nullptr, nullptr};
        REQUIRE(page.host.Embed(&npp, row.attributes) == NPERR_NO_ERROR);
        const uint32_t id = ++embedded;
        const std::size_t asked = page.browser.urls.size() - urlsBefore;
        if (row.url == nullptr) {
            if (asked != 0)
                Fail(__FILE__, __LINE__, std::string(row.what) + ": asked for a URL");
        } else if (asked != 1) {
            Fail(__FILE__, __LINE__,
                 std::string(row.what) + ": " + std::to_string(asked) + " URL requests");
        } else {
            std::string expected = row.url;
            // For the second row the expected text go(#, '$FRAME$'); becomes go(4, '$FRAME$');,
            // with the second placeholder left in place because the module replaces only the first
            // one.
            const std::size_t at = expected.find('#');
            if (at != std::string::npos)
                expected.replace(at, 1, std::to_string(id));
            const nphost::UrlRequest& request = page.browser.urls.back();
            // The target and the NPP are compared too: a right URL loaded in another frame, or on
            // behalf of another instance, would still be wrong.
            if (request.url != expected || request.target != "_self" || request.npp != &npp)
                Fail(__FILE__, __LINE__,
                     std::string(row.what) + ": " + Show(request.url) + " in " +
                         Show(request.target) + ", not " + Show(expected) + " in \"_self\"");
        }
        CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
        for (NPP_t& other : others)
            CHECK_EQ(page.host.Destroy(&other), NPERR_NO_ERROR);
        CHECK_EQ(page.browser.urls.size(), urlsBefore + asked);  // once in the instance's life
    }
}

void NullAttributesSkipped(const PluginModule& m) {
    Page page(m);
    char onload[] = "onload";
    char src[] = "src";
    char frame[] = "a$FRAME$";
    char other[] = "b";
    NPP_t a = {nullptr, nullptr}, b = {nullptr, nullptr}, c = {nullptr, nullptr},
          d = {nullptr, nullptr};
    {
        // Of the four pairs only the second is complete. The last one repeats onload with a null
        // value and must be skipped, not taken as the last occurrence that wins; otherwise the
        // request for a1 would be lost.
        char* argn[] = {nullptr, onload, src, onload};
        char* argv[] = {other, frame, nullptr, nullptr};
        REQUIRE(page.host.EmbedRaw(&a, 4, argn, argv) == NPERR_NO_ERROR);
    }
    {
        char* argn[] = {onload};
        char* argv[] = {nullptr};
        REQUIRE(page.host.EmbedRaw(&b, 1, argn, argv) == NPERR_NO_ERROR);
    }
    // Null arrays with a count of 2 must be noticed before any element is read.
    REQUIRE(page.host.EmbedRaw(&c, 2, nullptr, nullptr) == NPERR_NO_ERROR);
    {
        // A negative count reads no attribute.
        char* argn[] = {onload};
        char* argv[] = {frame};
        REQUIRE(page.host.EmbedRaw(&d, -1, argn, argv) == NPERR_NO_ERROR);
    }
    REQUIRE(page.browser.urls.size() == 1u);
    // The only request comes from the first instance, whose id is 1, so a$FRAME$ turns into a1.
    // The other three are created all the same and have their pdata.
    CHECK_EQ(page.browser.urls[0].url, std::string("a1"));
    for (NPP_t* npp : {&a, &b, &c, &d}) {
        CHECK(npp->pdata != nullptr);
        CHECK_EQ(page.host.Destroy(npp), NPERR_NO_ERROR);
    }
}

void OnloadReachesRegisteredInstance(const PluginModule& m) {
    Page page(m);
    INPPlugin* seen = nullptr;
    uint32_t seenId = 0;
    // Runs inside Embed, at the moment the module asks for the URL. A script started by onload may
    // call back with its id at once, so the instance has to be registered before the request is
    // made.
    page.browser.onGetURL = [&](const nphost::UrlRequest& request) {
        seen = m.getPlugin(static_cast<uint32_t>(std::stoul(request.url)));
        if (seen != nullptr)
            seenId = seen->GetId();
    };
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {{"onload", "$FRAME$"}}) == NPERR_NO_ERROR);
    CHECK(seen != nullptr);
    CHECK_EQ(seenId, 1u);
    CHECK(seen == m.getPlugin(1));
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

void GetPluginBeforeAndAfterDestroy(const PluginModule& m) {
    Page page(m);
    // Ids start at 1, so 0 finds nothing, neither here nor as a leftover default entry in the
    // registry.
    CHECK(m.getPlugin(0) == nullptr);
    CHECK(m.getPlugin(1) == nullptr);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    INPPlugin* plugin = m.getPlugin(1);
    REQUIRE(plugin != nullptr);
    CHECK(static_cast<void*>(plugin) == npp.pdata);  // INPPlugin is the first base
    CHECK_EQ(plugin->GetId(), 1u);
    // Setting a tag, twice and once negative, must change neither the id nor the entry under which
    // the instance is found.
    plugin->SetTag(42);
    plugin->SetTag(-7);
    CHECK_EQ(plugin->GetId(), 1u);
    CHECK(m.getPlugin(1) == plugin);
    CHECK(m.getPlugin(2) == nullptr);
    CHECK(m.getPlugin(0xFFFFFFFFu) == nullptr);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK(m.getPlugin(1) == nullptr);
}

void DestroyTwice(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // The module has no data to save for a later instance. It leaves the caller's pointer alone,
    // so a browser has to initialise it itself before the call.
    NPSavedData* saved = reinterpret_cast<NPSavedData*>(static_cast<uintptr_t>(0x5A5A5A5A));
    CHECK_EQ(page.host.funcs.destroy(&npp, &saved), NPERR_NO_ERROR);
    // With pdata cleared, the second destroy of the same NPP is answered as a call without an
    // instance and does not free anything again.
    CHECK(npp.pdata == nullptr);
    CHECK(saved == reinterpret_cast<NPSavedData*>(static_cast<uintptr_t>(0x5A5A5A5A)));
    CHECK_EQ(page.host.funcs.destroy(&npp, &saved), NPERR_INVALID_INSTANCE_ERROR);
    CHECK_EQ(page.host.funcs.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
}

void WindowlessAndElementObject(const PluginModule& m) {
    Page page(m);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // A new instance makes exactly one setvalue call, asking for windowless mode. The boolean
    // travels in the pointer itself, so false arrives as null.
    REQUIRE(page.browser.setValues.size() == 1u);
    CHECK(page.browser.setValues[0].npp == &npp);
    CHECK_EQ(page.browser.setValues[0].variable, static_cast<int>(NPPVpluginWindowBool));
    CHECK(page.browser.setValues[0].value == nullptr);  // false
    // 16 is NPNVPluginElementNPObject, the page element that holds the plugin. The instance asks
    // for it once and keeps the reference it receives until Destroy, which is why the count goes
    // from 2 to 1.
    CHECK(page.browser.getValueVariables == std::vector<int>{16});
    NPObject* element = page.browser.ElementOf(&npp);
    REQUIRE(element != nullptr);
    CHECK_EQ(page.browser.RefCount(element), 2u);  // the browser's and the instance's
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(page.browser.RefCount(element), 1u);
}

void BrowserRefusalsIgnored(const PluginModule& m) {
    Page page(m);
    // The URL request, the windowless request and the element are all refused. None of them is
    // essential: the instance must be created and give out its scriptable object regardless.
    page.browser.urlResult = NPERR_INVALID_URL;
    page.browser.setValueResult = NPERR_GENERIC_ERROR;
    page.browser.provideElement = false;
    NPP_t npp = {nullptr, nullptr};
    CHECK_EQ(page.host.Embed(&npp, {{"onload", "$FRAME$"}}), NPERR_NO_ERROR);
    CHECK_EQ(page.browser.urls.size(), 1u);
    CHECK(npp.pdata != nullptr);
    NPObject* object = page.host.ScriptableObject(&npp);
    CHECK(object != nullptr);
    if (object != nullptr)
        page.browser.ReleaseObject(object);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
}

void OtherHandlers(const PluginModule& m) {
    Page page(m);
    const NPPluginFuncs& f = page.host.funcs;
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(page.host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // newstream is expected to accept the stream without choosing a type, so the pattern survives
    // and the browser's own default stays in force.
    uint16_t stype = 0x5A5A;
    char mime[] = "application/vellum";
    CHECK_EQ(f.newstream(&npp, mime, nullptr, 0, &stype), NPERR_NO_ERROR);
    CHECK_EQ(stype, 0x5A5A);
    CHECK_EQ(f.destroystream(&npp, nullptr, 0), NPERR_NO_ERROR);
    f.asfile(&npp, nullptr, "file");
    // Both stream calls answer 0: the plugin is ready for no bytes and takes none of the four
    // offered.
    CHECK_EQ(f.writeready(&npp, nullptr), 0);
    char data[4] = {1, 2, 3, 4};
    CHECK_EQ(f.write(&npp, nullptr, 0, 4, data), 0);
    f.print(&npp, nullptr);
    f.urlnotify(&npp, "url", 0, nullptr);
    int token = 0;
    CHECK_EQ(f.setvalue(&npp, NPNVWindowNPObject, &token), NPERR_NO_ERROR);
    CHECK_EQ(f.gotfocus(&npp, NPFocusNext), 0);
    f.lostfocus(&npp);
    f.urlredirectnotify(&npp, "url", 302, nullptr);
    CHECK_EQ(f.clearsitedata("site", 0, 0), NPERR_NO_ERROR);
    CHECK(f.getsiteswithdata() == nullptr);
    // Events: every event of a live instance is left to the browser.
    struct {
        // Laid out like the NPEvent of Windows, a 16-bit code followed by two pointer-wide
        // parameters, because the event entry takes an untyped pointer.
        uint16_t event;
        uintptr_t wParam, lParam;
    } mouse = {0x0201, 0, 0}, key = {0x0100, 'A', 0};
    CHECK_EQ(f.event(&npp, &mouse), 0);
    CHECK_EQ(f.event(&npp, &key), 0);
    // The return value serves two purposes: 0 says that the event was not handled, and a refusal
    // returns the NPError number in the same place. A null event on a live instance is refused
    // like a missing instance.
    CHECK_EQ(f.event(&npp, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    NPP_t none = {nullptr, nullptr};
    CHECK_EQ(f.event(&none, &mouse), NPERR_INVALID_INSTANCE_ERROR);
    CHECK_EQ(page.host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(f.event(&npp, &mouse), NPERR_INVALID_INSTANCE_ERROR);
}

// --- the scriptable object ---

void Gzip64Abc3(const PluginModule& m) {
    Page page(m);
    Element e(page);
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
    CHECK(c.answered);
    CHECK_EQ(c.printed, std::string(kGzipLine));
    REQUIRE(c.result.type == NPVariantType_String);
    CHECK_EQ(c.result.value.stringValue.UTF8Length, 32u);
    CHECK_EQ(Text(c.result), std::string(kAbc3));
    CHECK_EQ(c.result.value.stringValue.UTF8Characters[32], '\0');  // behind UTF8Length
    // 32 characters and the NUL make 33 bytes. The browser knows the size of the block only if it
    // came from its own allocator.
    CHECK_EQ(page.browser.BlockSize(c.result.value.stringValue.UTF8Characters),
             33);  // NPN_MemAlloc'd
    // Ties Gzip64Of to the fixed text, so that the following cases can use it as the reference for
    // other inputs.
    CHECK_EQ(Gzip64Of("abc"), std::string(kAbc3));
    page.browser.ReleaseVariantValue(&c.result);
}

// The text fills the browser's block exactly, NUL included, for every pad
// case and for a member longer than its text (random bytes).
void Gzip64TextFillsTheBlock(const PluginModule& m) {
    Page page(m);
    Element e(page);
    std::string random(70000, 'x');
    // A fixed seed makes the bytes the same in each run. The generator's upper bits are used
    // because the low bits of such a sequence repeat after short periods.
    unsigned seed = 5;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    for (const std::string& text : {std::string("a"), std::string("ab"), std::string("abcd"),
                                    std::string(5000, 'z'), random}) {
        const std::string expected = Gzip64Of(text);
        Call c = Invoke(
            page, e.object, "gzip64",
            {nphost::StringVariant(text), nphost::Int32Variant(static_cast<int32_t>(text.size()))});
        CHECK(c.answered);
        REQUIRE(c.result.type == NPVariantType_String);
        const uint32_t length = c.result.value.stringValue.UTF8Length;
        CHECK_EQ(length, static_cast<uint32_t>(expected.size()));
        CHECK_EQ(Text(c.result), expected);
        CHECK_EQ(c.result.value.stringValue.UTF8Characters[length], '\0');
        // The block must be the text and one NUL, with no slack. An estimate that is too large for
        // some pad case would pass the text comparison but fail here.
        CHECK_EQ(page.browser.BlockSize(c.result.value.stringValue.UTF8Characters),
                 static_cast<int>(length) + 1);
        page.browser.ReleaseVariantValue(&c.result);
    }
    // Apart from the results released in the loop, this also covers the name text the module
    // obtains from the browser for each call.
    CHECK_EQ(page.browser.LiveBlocks(), 0u);
}

void Gzip64CountTypes(const PluginModule& m) {
    Page page(m);
    Element e(page);
    const std::string text = "abcdef";
    // An object without a class. It serves only as a count of the wrong type, so nothing may be
    // called on it.
    NPObject dummy = {nullptr, 0};
    NPVariant object;
    object.type = NPVariantType_Object;
    object.value.objectValue = &dummy;
    // NaN, the infinities and 1e30 have no 64-bit integer value. The rows expect a count of 0 for
    // them, and so an empty text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The compressed field is the part of the text that the count selects. A double is cut towards
    // zero and keeps its low 32 bits: -3.9 becomes -3, read as 4294967293, more than the six bytes
    // and so the whole text, while 4294967298 leaves 2 and selects ab.
    struct Row {
        const char* what;
        NPVariant count;
        std::string compressed;
    } rows[] = {
        {"Int32 3", nphost::Int32Variant(3), "abc"},
        {"Int32 0", nphost::Int32Variant(0), ""},
        {"Int32 100 (beyond the text)", nphost::Int32Variant(100), text},
        {"Int32 -1 (4294967295)", nphost::Int32Variant(-1), text},
        {"Double 3.9", nphost::DoubleVariant(3.9), "abc"},
        {"Double -3.9 (low 32 bits of -3)", nphost::DoubleVariant(-3.9), text},
        {"Double -1.0", nphost::DoubleVariant(-1.0), text},
        {"Double 0.5", nphost::DoubleVariant(0.5), ""},
        {"Double -0.5", nphost::DoubleVariant(-0.5), ""},
        {"Double 2^32 + 2 (low 32 bits)", nphost::DoubleVariant(4294967298.0), "ab"},
        {"Double NaN", nphost::DoubleVariant(nan), ""},
        {"Double +inf", nphost::DoubleVariant(inf), ""},
        {"Double -inf", nphost::DoubleVariant(-inf), ""},
        {"Double 1e30 (beyond 64 bits)", nphost::DoubleVariant(1e30), ""},
        {"String \"3\"", nphost::StringVariant("3"), ""},
        {"Bool true", nphost::BoolVariant(true), ""},
        {"Null", nphost::NullVariant(), ""},
        {"Void", nphost::VoidVariant(), ""},
        {"Object", object, ""},
    };
    for (const Row& row : rows) {
        Call c = Invoke(page, e.object, "gzip64", {nphost::StringVariant(text), row.count});
        if (!c.answered || Text(c.result) != Gzip64Of(row.compressed) || c.printed != kGzipLine)
            Fail(__FILE__, __LINE__,
                 std::string("count ") + row.what + ": answered " + Show(c.answered) + ", result " +
                     Show(Text(c.result)) + ", expected " + Show(Gzip64Of(row.compressed)) +
                     ", printed " + Show(c.printed));
        // A refused call leaves the result as it was, so there is a string to release only after
        // an answer.
        if (c.answered)
            page.browser.ReleaseVariantValue(&c.result);
    }
}

void Gzip64ArgumentCounts(const PluginModule& m) {
    Page page(m);
    Element e(page);
    // The count is required: without it the call is refused and does not fall back to the length
    // of the text. The line is printed all the same, so it comes before the check of the
    // arguments.
    Call one = Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc")});
    CHECK(!one.answered);
    CHECK(IsUntouched(one.result));
    CHECK_EQ(one.printed, std::string(kGzipLine));
    Call none = Invoke(page, e.object, "gzip64", {});
    CHECK(!none.answered);
    CHECK(IsUntouched(none.result));
    CHECK_EQ(none.printed, std::string(kGzipLine));
    // Arguments beyond the second are ignored, whatever they hold.
    Call three = Invoke(
        page, e.object, "gzip64",
        {nphost::StringVariant("abc"), nphost::Int32Variant(3), nphost::StringVariant("extra")});
    CHECK(three.answered);
    CHECK_EQ(Text(three.result), std::string(kAbc3));
    page.browser.ReleaseVariantValue(&three.result);
}

void Gzip64MultiByteCut(const PluginModule& m) {
    Page page(m);
    Element e(page);
    const std::string euro = "\xE2\x82\xAC";  // one character, three bytes
    // The count is in bytes, not characters: 1 and 2 cut through the euro sign and compress the
    // incomplete sequence as it stands, 3 takes all of it, and 4 is limited to the three bytes
    // present.
    for (int count = 0; count <= 4; ++count) {
        Call c = Invoke(page, e.object, "gzip64",
                        {nphost::StringVariant(euro), nphost::Int32Variant(count)});
        CHECK(c.answered);
        CHECK_EQ(Text(c.result), Gzip64Of(euro.substr(0, static_cast<std::size_t>(count))));
        page.browser.ReleaseVariantValue(&c.result);
    }
    const std::string chinese = "敏捷的棕色狐狸";
    // Four bytes are the first character, three bytes long, and the first byte of the second.
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant(chinese), nphost::Int32Variant(4)});
    CHECK_EQ(Text(c.result), Gzip64Of(chinese.substr(0, 4)));
    page.browser.ReleaseVariantValue(&c.result);
}

void Gzip64ReadsOnlyTheText(const PluginModule& m) {
    Page page(m);
    Element e(page);
    // Exactly the text's bytes, no NUL behind them.
    const std::string text = "The quick brown fox";
    // The block is exactly 19 bytes long, and the count of -1 asks for 4294967295. The module has
    // to limit that to UTF8Length; looking for a NUL or trusting the count would read past the
    // allocation.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    Call c = Invoke(page, e.object, "gzip64",
                    {nphost::StringVariant(exact.get(), static_cast<uint32_t>(text.size())),
                     nphost::Int32Variant(-1)});
    CHECK_EQ(Text(c.result), Gzip64Of(text));
    page.browser.ReleaseVariantValue(&c.result);
    // UTF8Length, not a NUL, ends the text.
    Call d = Invoke(page, e.object, "gzip64",
                    {nphost::StringVariant("abcdef", 3), nphost::Int32Variant(10)});
    CHECK_EQ(Text(d.result), std::string(kAbc3));
    page.browser.ReleaseVariantValue(&d.result);
    // An empty string, and one without characters.
    for (NPVariant empty : {nphost::StringVariant("", 0), nphost::StringVariant(nullptr, 0)}) {
        // An empty text is a valid answer, not a refusal. The script receives a string of length 0
        // with a block of its own, one byte holding the NUL, and not a null pointer.
        Call z = Invoke(page, e.object, "gzip64", {empty, nphost::Int32Variant(3)});
        CHECK(z.answered);
        CHECK_EQ(z.result.type, NPVariantType_String);
        CHECK_EQ(z.result.value.stringValue.UTF8Length, 0u);
        REQUIRE(z.result.value.stringValue.UTF8Characters != nullptr);
        CHECK_EQ(z.result.value.stringValue.UTF8Characters[0], '\0');
        CHECK_EQ(page.browser.BlockSize(z.result.value.stringValue.UTF8Characters), 1);
        page.browser.ReleaseVariantValue(&z.result);
    }
}

void Gzip64RefusesWhatItCannotUse(const PluginModule& m) {
    Page page(m);
    Element e(page);
    // args[0] that is no string.
    for (NPVariant notText :
         {nphost::Int32Variant(3), nphost::NullVariant(), nphost::DoubleVariant(1.5)}) {
        // Numbers and null are not converted to text. The call is refused without writing to the
        // result, even though the count is valid.
        Call c = Invoke(page, e.object, "gzip64", {notText, nphost::Int32Variant(3)});
        CHECK(!c.answered);
        CHECK(IsUntouched(c.result));
        CHECK_EQ(c.printed, std::string(kGzipLine));
    }
    // The browser has no memory for the result.
    page.browser.refuseMemAlloc = true;
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
    CHECK(!c.answered);
    CHECK(IsUntouched(c.result));
    CHECK_EQ(c.printed, std::string(kGzipLine));
    page.browser.refuseMemAlloc = false;
    // A call that fails halfway must give back what it had already obtained from the browser, the
    // name text included.
    CHECK_EQ(page.browser.LiveBlocks(), 0u);
}

void GzipReturnsNullObject(const PluginModule& m) {
    Page page(m);
    Element e(page);
    for (const std::vector<NPVariant>& args :
         {std::vector<NPVariant>{},
          std::vector<NPVariant>{nphost::StringVariant("abc"), nphost::Int32Variant(3)}}) {
        // The answer is an object variant with a null pointer, whatever the arguments are, so
        // there is nothing to release. Unlike gzip64, this method prints nothing.
        Call c = Invoke(page, e.object, "gzip", args);
        CHECK(c.answered);
        CHECK_EQ(c.result.type, NPVariantType_Object);
        CHECK(c.result.value.objectValue == nullptr);
        CHECK_EQ(c.printed, std::string());
    }
}

void NamesAndProperties(const PluginModule& m) {
    Page page(m);
    Element e(page);
    Browser& b = page.browser;
    // Near misses in case, length and trailing space, and the empty name. The comparison must be
    // exact over the whole name, so that neither a prefix nor a longer name reaches a method.
    for (const char* name :
         {"GZIP64", "Gzip64", "GZip", "GZIP", "gzip64 ", "gzip6", "gzip644", "", "toString"}) {
        Call c =
            Invoke(page, e.object, name, {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
        if (c.answered || !IsUntouched(c.result) || !c.printed.empty())
            Fail(__FILE__, __LINE__,
                 std::string("name ") + Show(name) + " was answered or printed " + Show(c.printed));
        // hasMethod says yes to names that Invoke refuses a moment earlier, so its answer does not
        // tell which methods exist.
        CHECK(b.HasMethod(e.object, name));
    }
    CHECK(b.HasMethod(e.object, "gzip64"));
    CHECK(b.HasMethod(e.object, "gzip"));
    // An integer identifier has no text: refused.
    NPVariant result = Untouched();
    NPVariant args[2] = {nphost::StringVariant("abc"), nphost::Int32Variant(3)};
    // An identifier made from a number reaches the module without a name to compare, and has to be
    // turned down before any text is read.
    CHECK(!b.Invoke(e.object, b.IntIdentifier(0), args, 2, &result));
    CHECK(IsUntouched(result));
    CHECK(e.object->_class->hasMethod(e.object, b.IntIdentifier(7)));

    // The class record is used directly here, so that the object's own entries give the answers.
    NPClass* k = e.object->_class;
    NPIdentifier gzip64 = b.StringIdentifier("gzip64");
    for (const char* name : {"gzip64", "gzip", "length"})
        CHECK(!b.HasProperty(e.object, name));
    CHECK(!k->getProperty(e.object, gzip64, &result));
    NPVariant value = nphost::Int32Variant(1);
    CHECK(!k->setProperty(e.object, gzip64, &value));
    CHECK(!k->removeProperty(e.object, gzip64));
    NPIdentifier* ids = nullptr;
    // An arbitrary value that must survive: a refused enumeration may set neither the list nor the
    // count, or a caller might try to free a list it never got.
    uint32_t count = 77;
    CHECK(!k->enumerate(e.object, &ids, &count));
    CHECK(ids == nullptr && count == 77);
    CHECK(!k->construct(e.object, args, 2, &result));
    CHECK(IsUntouched(result));
    // Invalidate must not make the object unusable; the default call below is made on the same
    // object and still has to print its line.
    k->invalidate(e.object);

    // Calling the object itself.
    StdoutCapture capture;
    const bool answered = b.InvokeDefault(e.object, args, 2, &result);
    CHECK_EQ(capture.Finish(), std::string(kDefaultLine));
    CHECK(!answered);
    CHECK(IsUntouched(result));
}

void NameTextsHandedBack(const PluginModule& m) {
    Page page(m);
    Element e(page);
    const std::size_t before = page.browser.BlocksEverAllocated();
    for (const char* name : {"gzip", "nothing", "GZIP64"}) {
        // None of the three calls produces a string: gzip answers a null object and the other
        // names are refused. Any block still live afterwards would be the text of the name.
        Call c = Invoke(page, e.object, name, {});
        CHECK_EQ(page.browser.LiveBlocks(), 0u);
    }
    CHECK(page.browser.BlocksEverAllocated() >= before + 3);  // asked for each name, freed each
}

void ObjectOutlivesInstance(const PluginModule& m) {
    Page page(m);
    Element e(page);
    // The instance goes first, while the script still holds the object. The object's methods must
    // therefore not reach back into the instance.
    CHECK_EQ(e.Destroy(), NPERR_NO_ERROR);
    REQUIRE(page.browser.IsLive(e.object));
    CHECK_EQ(page.browser.RefCount(e.object), 1u);  // the script's
    // A browser may call this when the instance has gone although scripts still hold the object.
    // Both methods must keep working afterwards.
    e.object->_class->invalidate(e.object);
    CHECK(page.browser.HasMethod(e.object, "gzip64"));
    Call c =
        Invoke(page, e.object, "gzip64", {nphost::StringVariant("abc"), nphost::Int32Variant(3)});
    CHECK(c.answered);
    CHECK_EQ(Text(c.result), std::string(kAbc3));
    page.browser.ReleaseVariantValue(&c.result);
    Call g = Invoke(page, e.object, "gzip", {});
    CHECK(g.answered);
    // Gives back the last reference, and only this frees the object.
    e.ReleaseObject();
    CHECK(!page.browser.IsLive(e.object));
}

void ManyCallsLeaveNothing(const PluginModule& m) {
    Page page(m);
    // Kept across the rounds, so the inputs go on growing. Each round adds 150 letters and 22
    // three-byte characters, 216 bytes, which makes 648 at the end.
    std::string text;
    for (int round = 0; round < 3; ++round) {
        Element e(page, {{"onload", "javascript:ready($FRAME$)"}});
        for (int i = 0; i < 150; ++i) {
            text += static_cast<char>('a' + i % 26);
            if (i % 7 == 0)
                text += "敏";
            // Every eleventh call takes the whole text through -1. The others take the first i
            // bytes, which may end in the middle of a three-byte character.
            Call c =
                Invoke(page, e.object, "gzip64",
                       {nphost::StringVariant(text), nphost::Int32Variant(i % 11 == 0 ? -1 : i)});
            CHECK(c.answered);
            page.browser.ReleaseVariantValue(&c.result);
            // Alternates between a method that answers and a name that is refused; together with
            // the gzip64 call lacking its count, the refusal paths run as often as the successful
            // ones.
            Call g = Invoke(page, e.object, i % 2 ? "gzip" : "other", {});
            Call one = Invoke(page, e.object, "gzip64", {nphost::StringVariant(text)});
            CHECK(!one.answered);
        }
        // A late request still returns the object the element got at the start, with one more
        // reference, which has to go back before the round can end clean.
        NPObject* again = page.host.ScriptableObject(&e.npp);
        CHECK(again == e.object);
        page.browser.ReleaseObject(again);
        e.ReleaseObject();
        CHECK_EQ(e.Destroy(), NPERR_NO_ERROR);
        CHECK_EQ(page.browser.LiveBlocks(), 0u);
    }
    CHECK_EQ(page.browser.urls.size(), 3u);
    // The three rounds share one module, so the third instance has id 3, and each round made a
    // single URL request.
    CHECK_EQ(page.browser.urls[2].url, std::string("javascript:ready(3)"));
    CHECK_EQ(m.shutdown(), NPERR_NO_ERROR);
}

}  // namespace

// The case functions have internal linkage, so a new one is reachable only through an entry here.
// ShortTable and ScriptableByRetainObject take further parameters and appear through small
// wrappers with the common signature. The sizes in the first name are those of the 32-bit layout.
const Case kNpapiCases[] = {
    {"entry_points_by_size_80_84_88_76_0_null", EntryPointsBySize},
    {"page_with_later_table", PageWithLaterTable},
    {"initialize_null", InitializeNull},
    {"initialize_versions_256_255", InitializeVersions},
    {"initialize_twice_keeps_first", InitializeTwiceKeepsFirst},
    {"short_table_through_memflush", ShortTableThroughMemflush},
    {"short_table_header_only", ShortTableHeaderOnly},
    {"short_table_partial_entry", ShortTablePartialEntry},
    {"short_table_empty", ShortTableEmpty},
    {"longer_browser_table", LongerBrowserTable},
    {"getvalue_name_description_xembed", GetValueNameDescriptionXEmbed},
    {"getvalue_other_variables", GetValueOtherVariables},
    {"getvalue_without_instance", GetValueWithoutInstance},
    {"scriptable_same_object_more_references", ScriptableSameObjectMoreReferences},
    {"scriptable_creation_fails", ScriptableCreationFails},
    {"scriptable_retain_answers_null", ScriptableRetainAnswersNull},
    {"scriptable_without_retainobject", ScriptableWithoutRetainObject},
    {"ids_never_reused", IdsNeverReused},
    {"onload_substitution", OnloadSubstitution},
    {"null_attributes_skipped", NullAttributesSkipped},
    {"onload_reaches_registered_instance", OnloadReachesRegisteredInstance},
    {"getplugin_before_and_after_destroy", GetPluginBeforeAndAfterDestroy},
    {"destroy_twice", DestroyTwice},
    {"windowless_and_element_object", WindowlessAndElementObject},
    {"browser_refusals_ignored", BrowserRefusalsIgnored},
    {"other_handlers", OtherHandlers},
    {"gzip64_abc_3", Gzip64Abc3},
    {"gzip64_text_fills_the_block", Gzip64TextFillsTheBlock},
    {"gzip64_count_types", Gzip64CountTypes},
    {"gzip64_argument_counts", Gzip64ArgumentCounts},
    {"gzip64_multibyte_cut", Gzip64MultiByteCut},
    {"gzip64_reads_only_the_text", Gzip64ReadsOnlyTheText},
    {"gzip64_refuses_what_it_cannot_use", Gzip64RefusesWhatItCannotUse},
    {"gzip_returns_null_object", GzipReturnsNullObject},
    {"names_and_properties", NamesAndProperties},
    {"name_texts_handed_back", NameTextsHandedBack},
    {"object_outlives_instance", ObjectOutlivesInstance},
    {"many_calls_leave_nothing", ManyCallsLeaveNothing},
};
// Computed from the array, so it follows when entries are added or removed.
const std::size_t kNpapiCaseCount = sizeof kNpapiCases / sizeof kNpapiCases[0];

}  // namespace npt
