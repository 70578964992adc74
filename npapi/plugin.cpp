// Plug-in instances: ids, the registry, attributes, the onload step and the
// scriptable object they hand out.
#include "plugin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "npn_gate.h"
#include "scriptable_object.h"

PluginMap PluginRegistry;
uint32_t g_lastPluginId = 0;

namespace {
const char kPlaceholder[] = "$FRAME$";
const std::size_t kPlaceholderLength = sizeof kPlaceholder - 1;

ScriptablePluginObject* ScriptableFrom(NPObject* object) {
    return static_cast<ScriptablePluginObject*>(static_cast<ScriptablePluginObjectBase*>(object));
}
}  // namespace

CPlugin::CPlugin(NPP instance) : npp(instance) {
    id = ++g_lastPluginId;
    PluginRegistry[id] = this;
}

CPlugin::~CPlugin() {
    auto it = PluginRegistry.find(id);
    if (it != PluginRegistry.end() && it->second == this)
        PluginRegistry.erase(it);
}

void CPlugin::SetTag(int32_t value) {
    tag = value;
}

uint32_t CPlugin::GetId() {
    return id;
}

void CPlugin::SetAttributes(const PluginAttributes& given) {
    PluginAttributes copy = given;
    attributes.onload.swap(copy.onload);
    attributes.onsizechanged.swap(copy.onsizechanged);
}

void CPlugin::OnCreated() {
    NPN_GetValue(npp, NPNVPluginElementNPObject, &elementObject);
    if (onloadDone)
        return;
    onloadDone = true;
    if (!attributes.onload.empty())
        NPN_GetURL(npp, attributes.onload.c_str(), "_self");
}

NPObject* CPlugin::GetScriptableObject() {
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
        ScriptableFrom(scriptableObject)->SetPlugin(nullptr);
        NPN_ReleaseObject(scriptableObject);
        scriptableObject = nullptr;
    }
}

void SubstituteFrameId(NpText& text, int32_t id) {
    const std::size_t at = text.find(kPlaceholder);
    if (at == NpText::npos)
        return;
    // Room for head, at most 11 characters of id, tail and the NUL.
    const std::size_t size = text.size() + 16;
    zidav::CoreText buffer(static_cast<char*>(CoreMalloc(size)));
    if (!buffer)
        throw std::bad_alloc();
    std::memset(buffer.get(), 0, size);
    std::snprintf(buffer.get(), size, "%.*s%d%s", static_cast<int>(at), text.c_str(),
                  static_cast<int>(id), text.c_str() + at + kPlaceholderLength);
    text.assign(buffer.get());
}
