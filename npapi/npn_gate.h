// CNPApp, the module's copy of the browser function table, and the wrappers
// through which the module calls the browser.
#pragma once
#include <cstdint>

#include "npapi/np_types.h"

class CNPApp {
public:
    // The process-wide singleton. It exists from load to unload: made by
    // constant initialisation, so reaching it needs no once-guard, whose
    // run-time support allocates without checking.
    static CNPApp* Instance() { return &app; }

    CNPApp(const CNPApp&) = delete;
    CNPApp& operator=(const CNPApp&) = delete;
    // Frees the copy.
    virtual ~CNPApp();

    // Makes the copy of funcs on the first call; a later call keeps the copy
    // it finds. Only what funcs declares in its size is read, in whole
    // entries; the rest of the copy stays null. Returns false, leaving no
    // copy, when memory for it cannot be had.
    bool SetNetscapeFuncs(const NPNetscapeFuncs* funcs);

    // The copy, or null before the first successful SetNetscapeFuncs.
    const NPNetscapeFuncs* NetscapeFuncs() const { return netscapeFuncs; }

private:
    constexpr CNPApp() = default;

    static CNPApp app;
    NPNetscapeFuncs* netscapeFuncs = nullptr;
};

// Each wrapper calls its entry of the copy with its arguments unchanged and
// returns that result unchanged. An entry that the copy lacks (no copy yet, or
// a browser table too short to hold it) is not called: the wrapper answers
// NPERR_GENERIC_ERROR, null or nothing instead.
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value);
NPError NPN_GetURL(NPP instance, const char* url, const char* target);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* obj);
void NPN_ReleaseObject(NPObject* obj);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
void* NPN_MemAlloc(uint32_t size);
// The ninth wrapper: hands browser memory (a name text) back.
void NPN_MemFree(void* block);

namespace zidav {
// Whether the copy holds the browser's retainobject: without it the module
// cannot take a reference for a caller, so it hands out no object.
bool BrowserCanRetain();
}  // namespace zidav
