// The registry in memory.
#include "activex/registrar/memory_registry.h"

#include <algorithm>

namespace zidav {
namespace {

// Calls `step` with each name of `path` in turn; stops at the first false.
template <typename Step>
bool EachName(const std::u16string& path, Step step) {
    // For u"A\\B" the step sees u"A", then u"B". An empty path still gives one call, with an empty
    // name, so it does not stand for the starting key.
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        if (!step(path.substr(start, end == std::u16string::npos ? end : end - start)))
            return false;
        if (end == std::u16string::npos)
            return true;
        start = end + 1;
    }
}

}  // namespace

MemoryKey& MakeKey(MemoryKey& key, const std::u16string& path) {
    MemoryKey* at = &key;
    EachName(path, [&](const std::u16string& name) {
        // The subscript adds an empty key where the name is missing and otherwise keeps the
        // existing one with its content and spelling.
        at = &at->subkeys[name];
        return true;
    });
    return *at;
}

const MemoryKey* FindKey(const MemoryKey& key, const std::u16string& path) {
    const MemoryKey* at = &key;
    const bool found = EachName(path, [&](const std::u16string& name) {
        // Uses find because a subscript would create the key being looked for.
        auto it = at->subkeys.find(name);
        if (it == at->subkeys.end())
            return false;
        at = &it->second;
        return true;
    });
    return found ? at : nullptr;
}

void SetValue(MemoryKey& key, const std::u16string& path, const std::u16string& name,
              const std::u16string& text) {
    // Replaces a value of any type, and does not go through the beforeWrite hook.
    MakeKey(key, path).values[name] = MemoryValue{true, text};
}

std::optional<std::u16string> MemoryRegistry::Value(RegistryRoot root, const std::u16string& path,
                                                    const std::u16string& name) const {
    const MemoryKey* key = Find(root, path);
    if (key == nullptr)
        return std::nullopt;
    auto it = key->values.find(name);
    // A value of another type looks absent here, whereas ReadValue reports it as kOther.
    if (it == key->values.end() || !it->second.isString)
        return std::nullopt;
    return it->second.text;
}

bool MemoryRegistry::operator==(const MemoryRegistry& o) const {
    // Map equality compares names with the string's own ==, so keys spelled in different case make
    // two registries unequal although lookups treat them alike.
    return std::equal(std::begin(roots), std::end(roots), std::begin(o.roots));
}

HRESULT MemoryRegistry::BeforeWrite(RegistryRoot root, const std::u16string& path) const {
    // An unset hook must be tested for, as calling an empty std::function throws.
    return beforeWrite ? beforeWrite(root, path) : S_OK;
}

MemoryKey* MemoryRegistry::FindMutable(RegistryRoot root, const std::u16string& path) {
    return const_cast<MemoryKey*>(Find(root, path));
}

MemoryKey* MemoryRegistry::Parent(RegistryRoot root, const std::u16string& path,
                                  std::u16string& leaf) {
    // u"A\\B\\C" gives the leaf u"C" and the parent at u"A\\B". A path of one name has the root
    // itself as parent, which Find could not return for an empty path.
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) {
        leaf = path;
        return &Root(root);
    }
    leaf = path.substr(slash + 1);
    return FindMutable(root, path.substr(0, slash));
}

// The registry in memory holds its names in standard containers: it serves
// the native tools and the tests, never the module, so running out of
// storage here is an answer only as far as the interpreter sees it.
HRESULT MemoryRegistry::KeyExists(RegistryRoot root, const char16_t* path, bool& exists) {
    exists = Find(root, path) != nullptr;
    return S_OK;
}

HRESULT MemoryRegistry::CreateKey(RegistryRoot root, const char16_t* path, bool& created) {
    created = false;
    HRESULT hr = BeforeWrite(root, path);
    if (FAILED(hr))
        return hr;
    std::u16string leaf;
    MemoryKey* parent = Parent(root, path, leaf);
    if (parent == nullptr)
        return kKeyNotFound;
    created = parent->subkeys.find(leaf) == parent->subkeys.end();
    parent->subkeys[leaf];
    return S_OK;
}

HRESULT MemoryRegistry::DeleteTree(RegistryRoot root, const char16_t* path) {
    HRESULT hr = BeforeWrite(root, path);
    if (FAILED(hr))
        return hr;
    std::u16string leaf;
    MemoryKey* parent = Parent(root, path, leaf);
    if (parent != nullptr)
        parent->subkeys.erase(leaf);
    return S_OK;
}

HRESULT MemoryRegistry::ReadValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                                  RegistryValueState& state, RegistryText& text) {
    state = RegistryValueState::kAbsent;
    text.Clear();
    const MemoryKey* key = Find(root, path);
    if (key == nullptr)
        return kKeyNotFound;
    auto it = key->values.find(name);
    if (it == key->values.end())
        return S_OK;
    if (!it->second.isString) {
        state = RegistryValueState::kOther;
        return S_OK;
    }
    const std::u16string& held = it->second.text;
    char16_t* room = text.Reserve(held.size());
    if (room == nullptr)
        return E_OUTOFMEMORY;
    std::copy(held.begin(), held.end(), room);
    state = RegistryValueState::kString;
    return S_OK;
}

HRESULT MemoryRegistry::SetStringValue(RegistryRoot root, const char16_t* path,
                                       const char16_t* name, const char16_t* text) {
    HRESULT hr = BeforeWrite(root, path);
    if (FAILED(hr))
        return hr;
    MemoryKey* key = FindMutable(root, path);
    if (key == nullptr)
        return kKeyNotFound;
    key->values[name] = MemoryValue{true, text};
    return S_OK;
}

HRESULT MemoryRegistry::DeleteValue(RegistryRoot root, const char16_t* path, const char16_t* name) {
    HRESULT hr = BeforeWrite(root, path);
    if (FAILED(hr))
        return hr;
    MemoryKey* key = FindMutable(root, path);
    if (key == nullptr)
        return kKeyNotFound;
    key->values.erase(name);
    return S_OK;
}

HRESULT MemoryRegistry::QueryKeyContent(RegistryRoot root, const char16_t* path, bool& hasSubkeys,
                                        bool& hasNamedValues) {
    const MemoryKey* key = Find(root, path);
    if (key == nullptr)
        return kKeyNotFound;
    hasSubkeys = !key->subkeys.empty();
    hasNamedValues = std::any_of(key->values.begin(), key->values.end(),
                                 [](const auto& value) { return !value.first.empty(); });
    return S_OK;
}

}  // namespace zidav
