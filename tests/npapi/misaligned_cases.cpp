// Every export, plug-in handler and class-record entry called on a stack that
// is not 16-byte aligned answers as on an aligned one: each realigns, or the
// module's tripwire would turn the answer into a failure.
#include "tests/npapi/misaligned_cases.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/npapi/capture.h"
#include "tests/platform/misaligned_call.h"
#include "tests/npapi/page.h"

namespace npt {
namespace {

// Calls fn (cdecl or stdcall) with these 32-bit arguments on a stack 4 bytes
// off alignment, through the shared thunk; the value fn left in eax.
template <class Fn>
uint32_t CallMisaligned(Fn* fn, std::initializer_list<uint32_t> args) {
    // The array behind the initializer list lives until the caller's full expression ends, so the
    // thunk can copy the words from it during the call.
    return static_cast<uint32_t>(zidav_call_misaligned(zidav::Code(fn), args.begin(),
                                                       static_cast<uint32_t>(args.size()), 4));
}

// A pointer as one argument word.
template <class T>
uint32_t Word(T* p) {
    return zidav::StackWord(p);
}

using nphost::Browser;
using nphost::Host;
using nphost::PluginModule;

// An NPError is 16 bits wide and comes back in ax. The upper half of eax may hold anything, so it
// is masked off before a comparison.
NPError AsError(uint32_t eax) {
    return static_cast<NPError>(eax & 0xFFFF);
}
// A bool comes back in al alone; testing the whole of eax could read leftover upper bits as true.
bool AsBool(uint32_t eax) {
    return (eax & 0xFF) != 0;
}

// Follows a browser's order: entry points, initialize, one element, shutdown. The exports are
// called through the thunk, while Embed and Destroy go through the host as ordinary calls.
void ExportsRealign(const PluginModule& m) {
    Browser browser;
    Host host(m, browser);
    // The export is called directly here, so the table's size has to be filled in by hand
    // beforehand.
    host.funcs.size = kPluginFuncsSize;
    CHECK_EQ(AsError(CallMisaligned(m.getEntryPoints, {Word(&host.funcs)})), NPERR_NO_ERROR);
    Browser::FillFuncs(&host.table, 0);
    CHECK_EQ(AsError(CallMisaligned(m.initialize, {Word(&host.table)})), NPERR_NO_ERROR);
    NPP_t npp = {nullptr, nullptr};
    REQUIRE(host.Embed(&npp, {}) == NPERR_NO_ERROR);
    // The first element after a start gets id 1, so asking for plug-in 1 must give the same
    // pointer that NPP_New stored in pdata.
    CHECK(CallMisaligned(m.getPlugin, {1}) == Word(npp.pdata));
    CHECK_EQ(host.Destroy(&npp), NPERR_NO_ERROR);
    CHECK_EQ(AsError(CallMisaligned(m.shutdown, {})), NPERR_NO_ERROR);
    CHECK_EQ(browser.LeakReport(), std::string());
}

// Makes one instance through newp, passes it to the other handlers and ends it through destroy.
// The order matters, since the handlers in between take the live NPP.
void HandlersRealign(const PluginModule& m) {
    Page page(m);
    const NPPluginFuncs& f = page.host.funcs;
    static char mimeType[] = "application/vellum";
    char name[] = "onload";
    char value[] = "$FRAME$";
    char* argn[] = {name};
    char* argv[] = {value};
    NPP_t npp = {nullptr, nullptr};
    // Seven words: MIME type, NPP, mode, one attribute, the name and value arrays, and no saved
    // data.
    CHECK_EQ(AsError(CallMisaligned(
                 f.newp, {Word(mimeType), Word(&npp), NP_EMBED, 1, Word(argn), Word(argv), 0})),
             NPERR_NO_ERROR);
    REQUIRE(npp.pdata != nullptr);
    // The single onload attribute must have led to one URL request, which shows that the work
    // inside NPP_New ran and not just its return.
    CHECK_EQ(page.browser.urls.size(), 1u);

    const char* pluginName = nullptr;
    CHECK_EQ(
        AsError(CallMisaligned(f.getvalue, {Word(&npp), NPPVpluginNameString, Word(&pluginName)})),
        NPERR_NO_ERROR);
    CHECK(pluginName != nullptr && std::string(pluginName) == "LumenPlugin");
    uint16_t streamType = 0;
    CHECK_EQ(
        AsError(CallMisaligned(f.newstream, {Word(&npp), Word(mimeType), 0, 0, Word(&streamType)})),
        NPERR_NO_ERROR);
    CHECK_EQ(AsError(CallMisaligned(f.destroystream, {Word(&npp), 0, 0})), NPERR_NO_ERROR);
    CHECK_EQ(AsError(CallMisaligned(f.setvalue, {Word(&npp), 0, 0})), NPERR_NO_ERROR);
    // The site and two 64-bit numbers.
    CHECK_EQ(AsError(CallMisaligned(f.clearsitedata, {0, 0, 0, 0, 0})), NPERR_NO_ERROR);
    // The handlers whose answers do not tell: they must not fault either.
    CHECK_EQ(CallMisaligned(f.writeready, {Word(&npp), 0}), 0u);
    CHECK_EQ(CallMisaligned(f.write, {Word(&npp), 0, 0, 0, 0}), 0u);
    // The answer is a bool, so the low byte alone is compared, unlike the 32-bit counts of
    // writeready and write above.
    CHECK_EQ(CallMisaligned(f.gotfocus, {Word(&npp), 0}) & 0xFF, 0u);
    CHECK_EQ(CallMisaligned(f.getsiteswithdata, {}), 0u);
    // These handlers return nothing, so coming back at all is the test and eax is ignored.
    CallMisaligned(f.asfile, {Word(&npp), 0, 0});
    CallMisaligned(f.print, {Word(&npp), 0});
    CallMisaligned(f.urlnotify, {Word(&npp), 0, 0, 0});
    CallMisaligned(f.lostfocus, {Word(&npp)});
    CallMisaligned(f.urlredirectnotify, {Word(&npp), 0, 0, 0});
    int event = 0;
    // The event answer is a 16-bit integer, so AsError serves to cut it to size although it is no
    // error code.
    CHECK_EQ(AsError(CallMisaligned(f.event, {Word(&npp), Word(&event)})), 0);

    CHECK_EQ(AsError(CallMisaligned(f.destroy, {Word(&npp), 0})), NPERR_NO_ERROR);
    CHECK(npp.pdata == nullptr);
}

// Calls the entries of the NPClass record straight from the object, as a browser does when a
// script touches it.
void ClassRecordRealigns(const PluginModule& m) {
    Page page(m);
    Element e(page);
    NPClass* c = e.object->_class;
    NPIdentifier gzip64 = page.browser.StringIdentifier("gzip64");
    CHECK(AsBool(CallMisaligned(c->hasMethod, {Word(e.object), Word(gzip64)})));
    NPVariant args[2] = {nphost::StringVariant("abc", 3), nphost::Int32Variant(3)};
    NPVariant result = Untouched();
    StdoutCapture capture;
    const bool answered = AsBool(
        CallMisaligned(c->invoke, {Word(e.object), Word(gzip64), Word(args), 2, Word(&result)}));
    // Ending the capture here, before the checks, gives the text of this one call for an exact
    // comparison.
    const std::string printed = capture.Finish();
    CHECK(answered);
    CHECK_EQ(printed, std::string("GZip called!\n"));
    CHECK_EQ(Text(result), std::string("H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="));
    if (answered)
        page.browser.ReleaseVariantValue(&result);
    // The default answers are false either way; they must not fault.
    CHECK(!AsBool(CallMisaligned(c->hasProperty, {Word(e.object), Word(gzip64)})));
    CHECK(!AsBool(CallMisaligned(c->getProperty, {Word(e.object), Word(gzip64), Word(&result)})));
    CHECK(!AsBool(CallMisaligned(c->setProperty, {Word(e.object), Word(gzip64), Word(&result)})));
    CHECK(!AsBool(CallMisaligned(c->removeProperty, {Word(e.object), Word(gzip64)})));
    CHECK(!AsBool(CallMisaligned(c->enumerate, {Word(e.object), 0, 0})));
    CHECK(!AsBool(CallMisaligned(c->construct, {Word(e.object), 0, 0, Word(&result)})));
    {
        // What invokeDefault may print is not compared; the capture keeps it out of the run's
        // output.
        StdoutCapture quiet;
        CHECK(!AsBool(CallMisaligned(c->invokeDefault, {Word(e.object), 0, 0, Word(&result)})));
    }
    CallMisaligned(c->invalidate, {Word(e.object)});

    // An object of the class's own making, and its end.
    const uint32_t made = CallMisaligned(c->allocate, {Word(&e.npp), Word(c)});
    // The object came from the class's allocate and not from NPN_CreateObject, so it is ended by
    // the class's deallocate and not by a browser release.
    CHECK(made != 0);
    if (made != 0)
        CallMisaligned(c->deallocate, {made});
}

}  // namespace

const Case kMisalignedCases[] = {
    {"exports_realign_the_stack", ExportsRealign},
    {"handlers_realign_the_stack", HandlersRealign},
    {"class_record_realigns_the_stack", ClassRecordRealigns},
};
// Taken from the table itself, so a new row is counted without a change here.
const std::size_t kMisalignedCaseCount = sizeof kMisalignedCases / sizeof kMisalignedCases[0];

}  // namespace npt
