// Plug-in instances: ids, the registry, attributes, the onload step and the
// scriptable object they hand out.
#include "plugin.h"

#include <cstdio>
#include <cstring>
#include <memory>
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

CPlugin::CPlugin(NPP npp) : m_npp(npp) {
    m_id = ++g_lastPluginId;
    PluginRegistry[m_id] = this;
}

CPlugin::~CPlugin() {
    auto it = PluginRegistry.find(m_id);
    if (it != PluginRegistry.end() && it->second == this)
        PluginRegistry.erase(it);
}

void CPlugin::SetTag(int32_t tag) {
    m_tag = tag;
}

uint32_t CPlugin::GetId() {
    return m_id;
}

void CPlugin::SetAttributes(const PluginAttributes& attributes) {
    PluginAttributes copy = attributes;
    m_attributes.onload.swap(copy.onload);
    m_attributes.onsizechanged.swap(copy.onsizechanged);
}

void CPlugin::OnCreated() {
    NPN_GetValue(m_npp, NPNVPluginElementNPObject, &m_pElementObject);
    if (m_onloadDone)
        return;
    m_onloadDone = true;
    if (!m_attributes.onload.empty())
        NPN_GetURL(m_npp, m_attributes.onload.c_str(), "_self");
}

NPObject* CPlugin::GetScriptableObject() {
    if (m_pScriptableObject == nullptr) {
        m_pScriptableObject = NPN_CreateObject(m_npp, &ScriptablePluginNPClass);
        if (m_pScriptableObject != nullptr)
            ScriptableFrom(m_pScriptableObject)->SetPlugin(this);
    }
    if (m_pScriptableObject == nullptr)
        return nullptr;
    // Hand out only a reference that was taken.
    return NPN_RetainObject(m_pScriptableObject) != nullptr ? m_pScriptableObject : nullptr;
}

void CPlugin::Shutdown() {
    if (m_pElementObject != nullptr) {
        NPN_ReleaseObject(m_pElementObject);
        m_pElementObject = nullptr;
    }
    if (m_pScriptableObject != nullptr) {
        ScriptableFrom(m_pScriptableObject)->SetPlugin(nullptr);
        NPN_ReleaseObject(m_pScriptableObject);
        m_pScriptableObject = nullptr;
    }
}

void SubstituteFrameId(NpText& text, int32_t id) {
    const std::size_t at = text.find(kPlaceholder);
    if (at == NpText::npos)
        return;
    // Room for head, at most 11 characters of id, tail and the NUL.
    const std::size_t size = text.size() + 16;
    std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(NpMalloc(size)), NpFree);
    if (!buffer)
        throw std::bad_alloc();
    std::memset(buffer.get(), 0, size);
    std::snprintf(buffer.get(), size, "%.*s%d%s", static_cast<int>(at), text.c_str(),
                  static_cast<int>(id), text.c_str() + at + kPlaceholderLength);
    text.assign(buffer.get());
}
