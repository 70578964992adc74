// Plug-in instances, their process-wide ids and registry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "npapi/inpplugin.h"
#include "npapi/np_alloc.h"
#include "npapi/np_types.h"

namespace zidav {
// A byte string in the face's memory. Nothing here throws: an operation that
// finds no storage answers false and leaves the text as it was, since an
// exception thrown for want of storage needs storage of its own (see
// docs/platform-notes.md).
class NpText {
public:
    NpText() = default;
    NpText(const NpText&) = delete;
    NpText& operator=(const NpText&) = delete;

    // Copies the n bytes at text (n == 0: the empty text).
    bool Assign(const char* text, std::size_t n);
    bool Assign(const char* text) { return Assign(text, std::strlen(text)); }
    void Swap(NpText& other) noexcept;

    const char* c_str() const { return block ? block.get() : ""; }
    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }

private:
    CoreText block;
    std::size_t length = 0;
};
}  // namespace zidav

// The element's attributes that the instance keeps.
struct PluginAttributes {
    zidav::NpText onload;         // after the id has taken the place of the first "$FRAME$"
    zidav::NpText onsizechanged;  // kept for the instance's life; nothing reads it
};

// One per embedding element, owned by its NPP from NPP_New to NPP_Destroy.
// INPPlugin is its first and only base, so both pointers are one address.
class CPlugin final : public INPPlugin {
public:
    // Takes the next id and enters the instance in PluginRegistry.
    explicit CPlugin(NPP instance);
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;
    // Leaves PluginRegistry.
    ~CPlugin();

    void SetTag(int32_t value) override;
    uint32_t GetId() override;

    // Takes both texts, leaving given empty.
    void TakeAttributes(PluginAttributes& given) noexcept;
    // Takes the element object; asks the browser, once, to load onload in
    // the element's own frame.
    void OnCreated();
    // The scriptable object, made on the first request, with one more
    // reference for the caller; null when the browser could not make it or
    // has no retainobject to take that reference with.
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
    // The neighbours in PluginRegistry, in the order of their ids.
    CPlugin* previous = nullptr;
    CPlugin* next = nullptr;
    friend class PluginMap;
};

// The live instances by id, in the order of their ids. Holds no ownership.
// The instances are linked through themselves, so that entering one takes
// no storage and cannot fail.
class PluginMap {
public:
    constexpr PluginMap() = default;
    PluginMap(const PluginMap&) = delete;
    PluginMap& operator=(const PluginMap&) = delete;

    // Enters plugin after every other (its id is the newest).
    void Add(CPlugin* plugin) noexcept;
    void Remove(CPlugin* plugin) noexcept;
    // The instance with this id, or null.
    CPlugin* Find(uint32_t id) const noexcept;

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    CPlugin* First() const { return first; }
    CPlugin* Last() const { return last; }

private:
    CPlugin* first = nullptr;
    CPlugin* last = nullptr;
    std::size_t count = 0;
};
extern PluginMap PluginRegistry;
// The last id given; ids count from 1 and are never reused while loaded.
extern uint32_t g_lastPluginId;

namespace zidav {
// Puts id, as a signed decimal number, in place of the first "$FRAME$" in
// text; later occurrences stay. False when memory runs out, leaving text as
// it was.
bool SubstituteFrameId(NpText& text, int32_t id);
}  // namespace zidav
