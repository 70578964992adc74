// Plug-in instances, their process-wide ids and registry.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "inpplugin.h"
#include "np_alloc.h"
#include "np_types.h"

// A byte string in the face's memory.
using NpText = std::basic_string<char, std::char_traits<char>, zidav::NpAllocator<char>>;

// The element's attributes that the instance keeps.
struct PluginAttributes {
    NpText onload;         // after the id has taken the place of the first "$FRAME$"
    NpText onsizechanged;  // kept for the instance's life; nothing reads it
};

// One per embedding element, owned by its NPP from NPP_New to NPP_Destroy.
// INPPlugin is its first and only base, so both pointers are one address.
class CPlugin final : public INPPlugin {
public:
    // Takes the next id and enters the instance in PluginRegistry; throws
    // std::bad_alloc when the registry entry cannot be had.
    explicit CPlugin(NPP instance);
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;
    // Leaves PluginRegistry.
    ~CPlugin();

    void SetTag(int32_t value) override;
    uint32_t GetId() override;

    // Copies both texts; throws std::bad_alloc when memory runs out.
    void SetAttributes(const PluginAttributes& given);
    // Takes the element object; asks the browser, once, to load onload in
    // the element's own frame.
    void OnCreated();
    // The scriptable object, made on the first request, with one more
    // reference for the caller; null when the browser could not make it.
    NPObject* GetScriptableObject();
    // Releases what the instance holds from the browser.
    void Shutdown();

    const PluginAttributes& Attributes() const { return attributes; }

private:
    NPP npp;
    NPObject* elementObject = nullptr;
    NPObject* scriptableObject = nullptr;
    int32_t tag = 0;
    PluginAttributes attributes;
    bool onloadDone = false;
    uint32_t id;
};

// The live instances by id. Holds no ownership.
using PluginMap = std::map<uint32_t, CPlugin*, std::less<uint32_t>,
                           zidav::NpAllocator<std::pair<const uint32_t, CPlugin*>>>;
extern PluginMap PluginRegistry;
// The last id given; ids count from 1 and are never reused while loaded.
extern uint32_t g_lastPluginId;

// Puts id, as a signed decimal number, in place of the first "$FRAME$" in
// text; later occurrences stay. Throws std::bad_alloc when memory runs out,
// leaving text as it was.
void SubstituteFrameId(NpText& text, int32_t id);
