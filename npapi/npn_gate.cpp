// Calls from the module to the browser: CNPApp's copy of the browser table and
// the wrappers over it.
#include "npapi/npn_gate.h"

#include <cstring>

#include "core/core_alloc.h"

CNPApp CNPApp::app;

CNPApp::~CNPApp() {
    zidav::CoreFree(netscapeFuncs);
    // With the pointer null, Find answers null again, so a wrapper called after this falls back to
    // its failure answer instead of reading the freed block.
    netscapeFuncs = nullptr;
}

bool CNPApp::SetNetscapeFuncs(const NPNetscapeFuncs* funcs) {
    // Success without a look at funcs: the entries the wrappers call through do not change once a
    // copy stands.
    if (netscapeFuncs != nullptr)
        return true;
    void* block = zidav::CoreMalloc(kNetscapeFuncsCopySize);
    if (block == nullptr)
        return false;
    // A short table fills just the front of the block. The zeroes behind it are the null entries
    // that Find's callers test for before calling.
    std::memset(block, 0, kNetscapeFuncsCopySize);

    // A browser table may be shorter than ours: read no byte beyond its size,
    // and no entry that it holds only in part.
    const std::size_t header = offsetof(NPNetscapeFuncs, geturl);
    std::size_t declared = funcs->size;
    // A longer table is cut here, or the memcpy below would write past the end of the block.
    if (declared > kNetscapeFuncsCopySize)
        declared = kNetscapeFuncsCopySize;
    // Rounds down to whole entries. With 4-byte pointers and a header of 4, a declared 23 becomes
    // 4 + 19 / 4 * 4 = 20, dropping the three bytes of a split entry. A size up to the header
    // passes unchanged and brings no entry along.
    if (declared > header)
        declared = header + (declared - header) / sizeof(void*) * sizeof(void*);
    std::memcpy(block, funcs, declared);
    // Set last, so a failed allocation leaves the pointer null and a later call can try again.
    netscapeFuncs = static_cast<NPNetscapeFuncs*>(block);
    return true;
}

namespace {
// The entry of the copy, or null when there is none.
template <class Entry>
Entry Find(Entry NPNetscapeFuncs::*member) {
    const NPNetscapeFuncs* funcs = CNPApp::Instance()->NetscapeFuncs();
    // Null covers both cases, no copy yet and an entry the browser did not supply, so callers need
    // one test.
    return funcs != nullptr ? funcs->*member : nullptr;
}
}  // namespace

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
    auto entry = Find(&NPNetscapeFuncs::getvalue);
    // The caller cannot tell a missing entry from a browser that itself answered
    // NPERR_GENERIC_ERROR.
    return entry != nullptr ? entry(instance, variable, value) : NPERR_GENERIC_ERROR;
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value) {
    auto entry = Find(&NPNetscapeFuncs::setvalue);
    return entry != nullptr ? entry(instance, variable, value) : NPERR_GENERIC_ERROR;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* target) {
    auto entry = Find(&NPNetscapeFuncs::geturl);
    return entry != nullptr ? entry(instance, url, target) : NPERR_GENERIC_ERROR;
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
    auto entry = Find(&NPNetscapeFuncs::createobject);
    // Null likewise stands for a missing entry as well as for a browser that made no object.
    return entry != nullptr ? entry(npp, aClass) : nullptr;
}

NPObject* NPN_RetainObject(NPObject* obj) {
    auto entry = Find(&NPNetscapeFuncs::retainobject);
    return entry != nullptr ? entry(obj) : nullptr;
}

void NPN_ReleaseObject(NPObject* obj) {
    auto entry = Find(&NPNetscapeFuncs::releaseobject);
    if (entry != nullptr)
        entry(obj);
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
    auto entry = Find(&NPNetscapeFuncs::utf8fromidentifier);
    return entry != nullptr ? entry(identifier) : nullptr;
}

void* NPN_MemAlloc(uint32_t size) {
    auto entry = Find(&NPNetscapeFuncs::memalloc);
    return entry != nullptr ? entry(size) : nullptr;
}

void NPN_MemFree(void* block) {
    auto entry = Find(&NPNetscapeFuncs::memfree);
    if (entry != nullptr)
        entry(block);
}

bool zidav::BrowserCanRetain() {
    return Find(&NPNetscapeFuncs::retainobject) != nullptr;
}
