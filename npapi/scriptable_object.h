// The scriptable object behind the plug-in element: gzip64 and gzip.
#pragma once
#include <cstdint>

#include "npapi/np_types.h"

class CPlugin;

// Default answers for every class-record entry: false, nothing touched.
// Derives from the NPObject header, whose fields the browser sets and counts;
// since the class is polymorphic, the NPObject part is not at the object's
// own address, and conversions go through the class relation.
class ScriptablePluginObjectBase : public NPObject {
public:
    explicit ScriptablePluginObjectBase(NPP instance) : npp(instance) {}
    ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
    ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;
    virtual ~ScriptablePluginObjectBase();

    virtual void Invalidate();
    virtual bool HasMethod(NPIdentifier name);
    virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                        NPVariant* result);
    virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
    virtual bool HasProperty(NPIdentifier name);
    virtual bool GetProperty(NPIdentifier name, NPVariant* result);
    virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier name);
    virtual bool Enumerate(NPIdentifier** identifiers, uint32_t* count);
    virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

protected:
    NPP npp;  // the instance handle given to allocate; nothing reads it
};

// This system's answers: every name is a method; gzip64 and gzip are answered.
class ScriptablePluginObject : public ScriptablePluginObjectBase {
public:
    explicit ScriptablePluginObject(NPP instance) : ScriptablePluginObjectBase(instance) {}
    ~ScriptablePluginObject() override;

    // Sets or clears the owning instance (null at the instance's shutdown).
    void SetPlugin(CPlugin* owner) { plugin = owner; }
    CPlugin* Plugin() const { return plugin; }

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result) override;

private:
    // gzip64(text, count): base64 of the gzip member of the first count
    // UTF-8 bytes of text, as a browser string.
    bool Gzip64(const NPVariant* args, uint32_t argCount, NPVariant* result);

    CPlugin* plugin = nullptr;
};

// The one class record for the whole module, structVersion 3.
extern NPClass ScriptablePluginNPClass;

namespace zidav {
// Test seam: the base64 encoder gzip64 uses (Base64Encode unless replaced);
// returns the previous one. Not thread-safe; tests only.
using Base64EncodeFn = int (*)(const unsigned char* data, uint32_t len, char* text,
                               uint32_t* textLen);
Base64EncodeFn SetBase64EncoderForTest(Base64EncodeFn fn);
}  // namespace zidav
