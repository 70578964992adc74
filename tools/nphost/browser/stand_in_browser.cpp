// The stand-in browser's bookkeeping and its function table.
#include "tools/nphost/browser/stand_in_browser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zidav::nphost {

namespace {
// Plays the browser's side of NPAPI and keeps account of what a plug-in does with it. The plug-in
// calls plain functions, so the table's entries find their object through this pointer, which the
// constructor sets and the destructor clears; one Browser can exist at a time. Live objects and
// memory blocks are recorded when given out and struck off when released. Calls that name
// something unknown are noted in problems instead of being carried out, and LeakReport tells what
// remains at the end.
Browser* g_current = nullptr;

// The element objects the browser makes for variable 16: plain records of
// its own class, allocated and deallocated through that class.
struct ElementObject {
    // Must stay first: the plug-in sees a pointer to the header, and ElementDeallocate frees that
    // same address as the whole record.
    NPObject header;
    uint32_t magic;
};

// Class and reference count are left zero here; CreateObject sets them after the call.
NPObject* NP_CALLBACK ElementAllocate(NPP, NPClass*) {
    auto* element = static_cast<ElementObject*>(std::calloc(1, sizeof(ElementObject)));
    if (element == nullptr)
        return nullptr;
    element->magic = 0x454C454Du;
    return &element->header;
}

void NP_CALLBACK ElementDeallocate(NPObject* object) {
    std::free(object);
}

NPClass g_elementClass = {NP_CLASS_STRUCT_VERSION,
                          ElementAllocate,
                          ElementDeallocate,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

// The table's entries: each notes its table (F) and forwards to the same
// method of the current browser.
template <int F, auto Method>
struct Entry;
// Takes the return and argument types from the method pointer, so Call gets the exact signature
// that the table field expects. F makes a separate function per flavour, which lets a call tell
// which table it came through.
template <int F, class R, class... Args, R (Browser::*Method)(Args...)>
struct Entry<F, Method> {
    static R NP_CALLBACK Call(Args... args) {
        Browser& b = Browser::Current();
        b.NoteFlavour(F);
        return (b.*Method)(args...);
    }
};

template <int F>
void Fill(NPNetscapeFuncs* funcs) {
    // Entries not set below stay null.
    std::memset(funcs, 0, sizeof *funcs);
    funcs->size = static_cast<uint16_t>(sizeof *funcs);
    funcs->version = 27;
    funcs->geturl = Entry<F, &Browser::GetURL>::Call;
    funcs->memalloc = Entry<F, &Browser::MemAlloc>::Call;
    funcs->memfree = Entry<F, &Browser::MemFree>::Call;
    funcs->getvalue = Entry<F, &Browser::GetValue>::Call;
    funcs->setvalue = Entry<F, &Browser::SetValue>::Call;
    funcs->getstringidentifier = Entry<F, &Browser::StringIdentifier>::Call;
    funcs->getintidentifier = Entry<F, &Browser::IntIdentifier>::Call;
    funcs->utf8fromidentifier = Entry<F, &Browser::UTF8FromIdentifier>::Call;
    funcs->createobject = Entry<F, &Browser::CreateObject>::Call;
    funcs->retainobject = Entry<F, &Browser::RetainObject>::Call;
    funcs->releaseobject = Entry<F, &Browser::ReleaseObject>::Call;
    funcs->releasevariantvalue = Entry<F, &Browser::ReleaseVariantValue>::Call;
}

std::string Pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}
}  // namespace

Browser::Browser() {
    if (g_current != nullptr) {
        std::fprintf(stderr, "nphost: a second Browser while one is current\n");
        std::abort();
    }
    g_current = this;
}

// Drops the browser's own reference to each element; one that the plug-in still holds is not
// freed. g_current is cleared last, so the browser can still be reached during these releases.
Browser::~Browser() {
    for (auto& entry : elements)
        ReleaseObject(entry.second);
    elements.clear();
    if (g_current == this)
        g_current = nullptr;
}

// Ends the program when there is no browser, since a call from the plug-in has no object to act on
// and no list to note the problem in.
Browser& Browser::Current() {
    if (g_current == nullptr) {
        std::fprintf(stderr, "nphost: the plug-in called the browser while there was none\n");
        std::abort();
    }
    return *g_current;
}

void Browser::FillFuncs(NPNetscapeFuncs* funcs, int flavour) {
    if (flavour == 0)
        Fill<0>(funcs);
    else
        Fill<1>(funcs);
}

// --- Identifiers ---

NPIdentifier Browser::StringIdentifier(const char* name) {
    if (name == nullptr) {
        problems.push_back("NPN_GetStringIdentifier(null)");
        return nullptr;
    }
    // One Identifier per name, so equal names give the same pointer and a plug-in can compare
    // identifiers by address. The object is held by pointer and kept in the table, so the address
    // stays valid for later calls.
    auto& slot = stringIds[name];
    if (!slot)
        slot.reset(new Identifier{true, name, 0});
    return slot.get();
}

NPIdentifier Browser::IntIdentifier(int32_t value) {
    auto& slot = intIds[value];
    if (!slot)
        slot.reset(new Identifier{false, std::string(), value});
    return slot.get();
}

// Compares addresses without looking into the identifier, so a stray pointer is reported and never
// read.
const Browser::Identifier* Browser::Find(NPIdentifier identifier) {
    for (auto& entry : stringIds)
        if (entry.second.get() == identifier)
            return entry.second.get();
    for (auto& entry : intIds)
        if (entry.second.get() == identifier)
            return entry.second.get();
    problems.push_back("an identifier the browser never gave: " + Pointer(identifier));
    return nullptr;
}

NPUTF8* Browser::UTF8FromIdentifier(NPIdentifier identifier) {
    const Identifier* id = Find(identifier);
    // An integer identifier has no text and gives null without a note in problems.
    if (id == nullptr || !id->isString)
        return nullptr;
    // The caller frees the copy with NPN_MemFree. (No refusal switch here:
    // refuseMemAlloc is about the plug-in's own requests.)
    auto* text = static_cast<NPUTF8*>(std::malloc(id->text.size() + 1));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, id->text.c_str(), id->text.size() + 1);
    // Recorded like a block from MemAlloc, closing NUL included, so that MemFree accepts it and
    // LeakReport counts it if it is forgotten. "abc" is recorded as 4 bytes.
    blocks[text] = static_cast<uint32_t>(id->text.size() + 1);
    ++blocksEver;
    return text;
}

// --- Objects ---

NPObject* Browser::CreateObject(NPP npp, NPClass* aClass) {
    if (aClass == nullptr) {
        problems.push_back("NPN_CreateObject without a class");
        return nullptr;
    }
    if (refuseCreateObject)
        return nullptr;
    // A class without allocate gets a bare NPObject from malloc, matched by the plain free in
    // ReleaseObject.
    NPObject* object = aClass->allocate != nullptr
                           ? aClass->allocate(npp, aClass)
                           : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (object == nullptr)
        return nullptr;
    // Set after allocate returns, so whatever the class wrote in these two fields is replaced. The
    // one reference belongs to the caller.
    object->_class = aClass;
    object->referenceCount = 1;
    objects.insert(object);
    return object;
}

// Liveness is looked up by address before the count is touched, so a released object is noted, not
// changed.
NPObject* Browser::RetainObject(NPObject* object) {
    if (!IsLive(object)) {
        problems.push_back("NPN_RetainObject on an object that is not alive: " + Pointer(object));
        return object;
    }
    ++object->referenceCount;
    // The count has gone up even when the answer is null, so the reference still has to be
    // released.
    return retainAnswersNull ? nullptr : object;
}

void Browser::ReleaseObject(NPObject* object) {
    if (!IsLive(object)) {
        problems.push_back("NPN_ReleaseObject on an object that is not alive: " + Pointer(object));
        return;
    }
    // From 2 to 1 the object lives on; from 1 to 0 it is destroyed below.
    if (--object->referenceCount != 0)
        return;
    // Struck off before deallocate runs: should the class release the object again from there, it
    // is reported as not alive and not freed twice.
    objects.erase(object);
    NPClass* aClass = object->_class;
    if (aClass->deallocate != nullptr)
        aClass->deallocate(object);
    else
        std::free(object);
}

// Gives 0 for a dead object without reading its memory, so it can be asked after the last release.
uint32_t Browser::RefCount(const NPObject* object) const {
    return IsLive(object) ? object->referenceCount : 0;
}

// Only looks the element up; MakeElement is what creates it.
NPObject* Browser::ElementOf(NPP npp) const {
    auto it = elements.find(npp);
    return it != elements.end() ? it->second : nullptr;
}

NPObject* Browser::MakeElement(NPP npp) {
    // A reference to the map's slot, so the new element is stored by the assignment below. If
    // creation fails the slot stays null, and the next request tries again.
    NPObject*& element = elements[npp];
    if (element == nullptr) {
        // The switch is meant for objects the plug-in asks for, so it is lifted while the browser
        // makes its own and then put back.
        const bool refuse = refuseCreateObject;
        refuseCreateObject = false;
        element = CreateObject(npp, &g_elementClass);
        refuseCreateObject = refuse;
    }
    return element;
}

// --- Memory ---

void* Browser::MemAlloc(uint32_t size) {
    if (refuseMemAlloc)
        return nullptr;
    // A request for 0 bytes still gets a block of its own, so null keeps meaning refusal or lack
    // of memory. The recorded size is 0.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        return nullptr;
    // Fresh blocks are not zero: a plug-in must write what it hands back.
    std::memset(block, 0xA5, size);
    blocks[block] = size;
    ++blocksEver;
    return block;
}

void Browser::MemFree(void* block) {
    if (block == nullptr)
        return;
    // A block that was already freed is no longer in the table, so a second free ends here as
    // well.
    auto it = blocks.find(block);
    if (it == blocks.end()) {
        problems.push_back("NPN_MemFree of a block the browser never gave: " + Pointer(block));
        return;
    }
    blocks.erase(it);
    std::free(block);
}

// -1 means that the block is not outstanding; 0 is a real answer for a request of 0 bytes.
int64_t Browser::BlockSize(const void* block) const {
    auto it = blocks.find(const_cast<void*>(block));
    return it != blocks.end() ? static_cast<int64_t>(it->second) : -1;
}

// String characters must come from MemAlloc or UTF8FromIdentifier; others are noted by MemFree and
// not freed. The variant is void afterwards, so releasing it twice does no harm.
void Browser::ReleaseVariantValue(NPVariant* variant) {
    if (variant == nullptr)
        return;
    if (variant->type == NPVariantType_String)
        MemFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
    else if (variant->type == NPVariantType_Object && variant->value.objectValue != nullptr)
        ReleaseObject(variant->value.objectValue);
    *variant = VoidVariant();
}

// --- URL loads and values ---

NPError Browser::GetURL(NPP npp, const char* url, const char* target) {
    // Recorded before the hook runs, so the hook finds its own request as the last in urls. Null
    // arguments are kept as "(null)".
    urls.push_back(
        UrlRequest{npp, url != nullptr ? url : "(null)", target != nullptr ? target : "(null)"});
    if (onGetURL)
        onGetURL(urls.back());
    return urlResult;
}

NPError Browser::GetValue(NPP npp, NPNVariable variable, void* value) {
    // Noted before the variable is examined, so requests that are refused show up too.
    getValueVariables.push_back(variable);
    if (variable == NPNVPluginElementNPObject) {
        if (!provideElement)
            return NPERR_GENERIC_ERROR;
        // The element has one reference held by the browser; the plug-in gets a second one, taking
        // the count from 1 to 2, and must release it.
        NPObject* element = MakeElement(npp);
        if (element == nullptr)
            return NPERR_OUT_OF_MEMORY_ERROR;
        *static_cast<NPObject**>(value) = RetainObject(element);
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

NPError Browser::SetValue(NPP npp, NPPVariable variable, void* value) {
    // The value is kept as the raw pointer or number passed, without looking at what it points to.
    setValues.push_back(SetValueCall{npp, variable, value});
    return setValueResult;
}

// --- Script calls ---

bool Browser::HasMethod(NPObject* object, const char* name) {
    // A class may leave the function out, which counts as having no such method. The name goes
    // through StringIdentifier, so the plug-in sees the same identifier that it gets for that name
    // itself.
    return object->_class->hasMethod != nullptr &&
           object->_class->hasMethod(object, StringIdentifier(name));
}

bool Browser::HasProperty(NPObject* object, const char* name) {
    return object->_class->hasProperty != nullptr &&
           object->_class->hasProperty(object, StringIdentifier(name));
}

// Takes a ready identifier, so integer names can be used as well. False comes from the plug-in or
// from a class without invoke; in the second case result is untouched.
bool Browser::Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                     NPVariant* result) {
    return object->_class->invoke != nullptr &&
           object->_class->invoke(object, name, args, argCount, result);
}

bool Browser::InvokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount,
                            NPVariant* result) {
    return object->_class->invokeDefault != nullptr &&
           object->_class->invokeDefault(object, args, argCount, result);
}

std::string Browser::LeakReport() const {
    std::size_t strayObjects = 0;
    for (NPObject* object : objects) {
        bool own = false;
        // An element with count 1 is held by the browser alone and is no leak. At 2 the plug-in
        // has kept a reference, and the element counts as stray.
        for (auto& entry : elements)
            own = own || (entry.second == object && object->referenceCount == 1);
        if (!own)
            ++strayObjects;
    }
    if (strayObjects == 0 && blocks.empty())
        return std::string();
    return std::to_string(strayObjects) + " object(s) and " + std::to_string(blocks.size()) +
           " block(s) left behind";
}

// --- Variants ---

NPVariant StringVariant(const char* chars, uint32_t length) {
    // Borrows the characters: they must outlive the variant, and the length decides where they
    // end, not a NUL. Such a variant should not go to ReleaseVariantValue unless the characters
    // are a block the browser gave out.
    NPVariant v;
    v.type = NPVariantType_String;
    v.value.stringValue.UTF8Characters = chars;
    v.value.stringValue.UTF8Length = length;
    return v;
}

// Points into text, so the string must stay alive and unchanged while the variant is in use; a
// temporary would be gone after the full expression.
NPVariant StringVariant(const std::string& text) {
    return StringVariant(text.data(), static_cast<uint32_t>(text.size()));
}

NPVariant Int32Variant(int32_t value) {
    NPVariant v;
    v.type = NPVariantType_Int32;
    v.value.intValue = value;
    return v;
}

NPVariant DoubleVariant(double value) {
    NPVariant v;
    v.type = NPVariantType_Double;
    v.value.doubleValue = value;
    return v;
}

NPVariant BoolVariant(bool value) {
    NPVariant v;
    v.type = NPVariantType_Bool;
    v.value.boolValue = value;
    return v;
}

NPVariant NullVariant() {
    NPVariant v;
    v.type = NPVariantType_Null;
    // Null carries no value; the pointer is set so that the union does not hold leftover bytes.
    v.value.objectValue = nullptr;
    return v;
}

// Also the state in which ReleaseVariantValue leaves a variant, one that it passes over without
// freeing.
NPVariant VoidVariant() {
    NPVariant v;
    v.type = NPVariantType_Void;
    v.value.objectValue = nullptr;
    return v;
}

}  // namespace zidav::nphost
