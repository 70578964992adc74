// Plug-in instances: ids, the registry, attributes, the onload step and the
// scriptable object they hand out.
#include "npapi/plugin.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "npapi/npn_gate.h"
#include "npapi/scriptable_object.h"

PluginMap PluginRegistry;
// Counted up before use, so the first instance gets 1; 0 would come up only after the counter
// wraps.
uint32_t g_lastPluginId = 0;

namespace {
const char kPlaceholder[] = "$FRAME$";
// Without the NUL: 7 characters, the distance to skip in the text.
const std::size_t kPlaceholderLength = sizeof kPlaceholder - 1;

// The casts are unchecked, so object must come from NPN_CreateObject with ScriptablePluginNPClass.
ScriptablePluginObject* ScriptableFrom(NPObject* object) {
    return static_cast<ScriptablePluginObject*>(static_cast<ScriptablePluginObjectBase*>(object));
}
}  // namespace

CPlugin::CPlugin(NPP instance) : npp(instance) {
    id = ++g_lastPluginId;
    // From here on GetPlugin can find the instance, before its attributes are set and before
    // OnCreated has run.
    PluginRegistry.Add(this);
}

// Releases no browser object: Shutdown has to run first, as both NPP_New's cleanup and NPP_Destroy
// arrange.
CPlugin::~CPlugin() {
    PluginRegistry.Remove(this);
}

void CPlugin::SetTag(int32_t value) {
    tag = value;
}

uint32_t CPlugin::GetId() {
    return id;
}

// Swapping allocates nothing, so this cannot fail; given is left with the instance's former texts.
void CPlugin::TakeAttributes(PluginAttributes& given) noexcept {
    attributes.onload.Swap(given.onload);
    attributes.onsizechanged.Swap(given.onsizechanged);
}

void CPlugin::OnCreated() {
    NPN_GetValue(npp, NPNVPluginElementNPObject, &elementObject);
    if (onloadDone)
        return;
    // Set before the browser is called, so a nested or repeated OnCreated does not load the onload
    // URL again, even if NPN_GetURL fails.
    onloadDone = true;
    if (!attributes.onload.empty())
        NPN_GetURL(npp, attributes.onload.c_str(), "_self");
}

NPObject* CPlugin::GetScriptableObject() {
    // The caller's reference could not be taken: the browser would release
    // one it never got, and free the object under the instance.
    if (!zidav::BrowserCanRetain())
        return nullptr;
    // Made on first demand and then reused. The creating reference stays with the instance and
    // each successful call adds one for its caller: two after the first call, three after the
    // second. A failed creation is not remembered, so the next call tries again.
    if (scriptableObject == nullptr) {
        scriptableObject = NPN_CreateObject(npp, &ScriptablePluginNPClass);
        if (scriptableObject != nullptr)
            ScriptableFrom(scriptableObject)->SetPlugin(this);
    }
    if (scriptableObject == nullptr)
        return nullptr;
    // The object itself, whatever the browser's retainobject answers: the
    // reference it took is the caller's to release.
    NPN_RetainObject(scriptableObject);
    return scriptableObject;
}

void CPlugin::Shutdown() {
    if (elementObject != nullptr) {
        NPN_ReleaseObject(elementObject);
        elementObject = nullptr;
    }
    if (scriptableObject != nullptr) {
        // A page may still hold references after the instance is gone, so the object must lose its
        // pointer to the instance before the release.
        ScriptableFrom(scriptableObject)->SetPlugin(nullptr);
        NPN_ReleaseObject(scriptableObject);
        // Cleared so that a repeated Shutdown does not release the reference twice.
        scriptableObject = nullptr;
    }
}

// Replaces the first placeholder and leaves further ones alone: "f($FRAME$)" with id 12 becomes
// "f(12)". On failure text keeps its old content.
bool zidav::SubstituteFrameId(NpText& text, int32_t id) {
    const char* found = std::strstr(text.c_str(), kPlaceholder);
    if (found == nullptr)
        return true;
    const std::size_t at = static_cast<std::size_t>(found - text.c_str());
    // Room for head, at most 11 characters of id, tail and the NUL.
    const std::size_t size = text.size() + 16;
    zidav::CoreText buffer(static_cast<char*>(zidav::CoreMalloc(size)));
    if (!buffer)
        return false;
    // The id prints as signed: 4294967295, cast by NPP_New, appears as -1. The precision at stops
    // the first %s just before the placeholder.
    const int written =
        std::snprintf(buffer.get(), size, "%.*s%d%s", static_cast<int>(at), text.c_str(),
                      static_cast<int>(id), text.c_str() + at + kPlaceholderLength);
    zidav::NpText substituted;
    if (written < 0 || !substituted.Assign(buffer.get(), static_cast<std::size_t>(written)))
        return false;
    text.Swap(substituted);
    return true;
}

bool zidav::NpText::Assign(const char* text, std::size_t n) {
    // The largest size_t would wrap to a request for 0 bytes, with the copy then running far past
    // it.
    if (n + 1 == 0)
        return false;
    CoreText copy(static_cast<char*>(CoreMalloc(n + 1)));
    if (!copy)
        return false;
    if (n != 0)
        std::memcpy(copy.get(), text, n);
    copy.get()[n] = 0;
    // The old block is given up only once the copy is complete, so a failed Assign changes nothing
    // and text may point into the old block.
    block.reset(copy.release());
    length = n;
    return true;
}

void zidav::NpText::Swap(NpText& other) noexcept {
    char* mine = block.release();
    block.reset(other.block.release());
    other.block.reset(mine);
    std::swap(length, other.length);
}

// Links live in the plug-in itself, so entering needs no storage. The plug-in must not be in the
// list already.
void PluginMap::Add(CPlugin* plugin) noexcept {
    plugin->previous = last;
    plugin->next = nullptr;
    if (last != nullptr)
        last->next = plugin;
    else
        first = plugin;
    last = plugin;
    ++count;
}

void PluginMap::Remove(CPlugin* plugin) noexcept {
    // No predecessor is normal for the head alone; in any other plug-in it means there is nothing
    // to unlink.
    if (plugin->previous == nullptr && first != plugin)
        return;  // not entered
    if (plugin->previous != nullptr)
        plugin->previous->next = plugin->next;
    else
        first = plugin->next;
    if (plugin->next != nullptr)
        plugin->next->previous = plugin->previous;
    else
        last = plugin->previous;
    // Null links make a second Remove of the same plug-in stop at the check above.
    plugin->previous = plugin->next = nullptr;
    --count;
}

// Walks from oldest to newest; an id that was never given or whose instance is gone yields null.
CPlugin* PluginMap::Find(uint32_t id) const noexcept {
    for (CPlugin* p = first; p != nullptr; p = p->next) {
        if (p->id == id)
            return p;
    }
    return nullptr;
}
