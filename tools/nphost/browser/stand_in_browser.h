// A stand-in browser: the browser side of NPAPI with real semantics, for
// nphost and the NPAPI tests. Its function table reaches whichever Browser is
// current, so a module that keeps its first table keeps working across tests.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "npapi/np_types.h"

namespace zidav::nphost {

// One call of NPN_GetURL as the browser received it.
struct UrlRequest {
    NPP npp;
    std::string url;
    std::string target;
};

// One call of NPN_SetValue.
struct SetValueCall {
    NPP npp;
    int variable;
    void* value;
};

class Browser {
public:
    // The new browser becomes the current one (one at a time).
    Browser();
    // Releases the browser's own references (the element objects) and stops
    // being current. Objects and blocks that the plug-in left stay behind and
    // show in LeakReport() before this.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    static Browser& Current();

    // Fills a browser function table with size = sizeof(NPNetscapeFuncs) and
    // NPAPI version 0.27. flavour 0 and 1 are two tables with the same
    // behaviour whose entries note which table was called (FlavoursCalled).
    static void FillFuncs(NPNetscapeFuncs* funcs, int flavour = 0);
    const std::set<int>& FlavoursCalled() const { return flavours; }

    // --- Identifiers: interned for the browser's life, UTF-8 text ---
    NPIdentifier StringIdentifier(const char* name);
    NPIdentifier IntIdentifier(int32_t value);
    // NPN_UTF8FromIdentifier: a copy in NPN_MemAlloc memory that the caller
    // frees with NPN_MemFree; null for an integer identifier.
    NPUTF8* UTF8FromIdentifier(NPIdentifier identifier);

    // --- Objects: reference counts, allocate and deallocate through the class record ---
    NPObject* CreateObject(NPP npp, NPClass* aClass);
    NPObject* RetainObject(NPObject* object);
    void ReleaseObject(NPObject* object);
    bool IsLive(const NPObject* object) const {
        return objects.count(const_cast<NPObject*>(object)) != 0;
    }
    // The count of a live object; 0 for one that is gone.
    uint32_t RefCount(const NPObject* object) const;
    std::size_t LiveObjects() const { return objects.size(); }
    // The element object of an instance (made on the plug-in's first request
    // for variable 16; the browser keeps one reference itself), or null.
    NPObject* ElementOf(NPP npp) const;

    // --- Memory: NPN_MemAlloc blocks, tracked ---
    void* MemAlloc(uint32_t size);
    void MemFree(void* block);
    std::size_t LiveBlocks() const { return blocks.size(); }
    // The size of a live block at exactly this address, or -1.
    int64_t BlockSize(const void* block) const;
    std::size_t BlocksEverAllocated() const { return blocksEver; }
    // NPN_ReleaseVariantValue: frees a string's block, releases an object.
    void ReleaseVariantValue(NPVariant* variant);

    // --- The rest of what the plug-in may call ---
    NPError GetURL(NPP npp, const char* url, const char* target);
    NPError GetValue(NPP npp, NPNVariable variable, void* value);
    NPError SetValue(NPP npp, NPPVariable variable, void* value);

    // --- Script calls on an object, as a page script makes them ---
    bool HasMethod(NPObject* object, const char* name);
    bool HasProperty(NPObject* object, const char* name);
    bool Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result);
    bool InvokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount,
                       NPVariant* result);

    // Objects and blocks still alive besides the browser's own element
    // objects, as one line; empty when there are none.
    std::string LeakReport() const;

    // --- Switches that make the browser refuse ---
    bool refuseCreateObject = false;  // NPN_CreateObject answers null
    bool refuseMemAlloc = false;      // NPN_MemAlloc answers null
    bool provideElement = true;       // NPN_GetValue(16) stores an element object
    bool retainAnswersNull = false;   // NPN_RetainObject counts the reference, answers null
    NPError urlResult = NPERR_NO_ERROR;
    NPError setValueResult = NPERR_NO_ERROR;
    // Called from within NPN_GetURL, after recording.
    std::function<void(const UrlRequest&)> onGetURL;

    // --- Records ---
    std::vector<UrlRequest> urls;
    std::vector<SetValueCall> setValues;
    std::vector<int> getValueVariables;
    // Things a plug-in must not do (freeing an unknown block, releasing a
    // dead object, an unknown identifier); empty when all was well.
    std::vector<std::string> problems;

    void NoteFlavour(int flavour) { flavours.insert(flavour); }

private:
    struct Identifier {
        bool isString;
        std::string text;
        int32_t value;
    };

    NPObject* MakeElement(NPP npp);
    const Identifier* Find(NPIdentifier identifier);

    std::map<std::string, std::unique_ptr<Identifier>> stringIds;
    std::map<int32_t, std::unique_ptr<Identifier>> intIds;
    std::set<NPObject*> objects;
    std::map<NPP, NPObject*> elements;
    std::map<void*, uint32_t> blocks;
    std::size_t blocksEver = 0;
    std::set<int> flavours;
};

// Variants as a page script passes them. The text stays the caller's.
NPVariant StringVariant(const char* chars, uint32_t length);
NPVariant StringVariant(const std::string& text);
NPVariant Int32Variant(int32_t value);
NPVariant DoubleVariant(double value);
NPVariant BoolVariant(bool value);
NPVariant NullVariant();
NPVariant VoidVariant();

// An element attribute; either text may be null.
struct Attribute {
    const char* name;
    const char* value;
};

}  // namespace zidav::nphost
