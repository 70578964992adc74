// The one registry in memory: four roots of keys with typed values, names
// compared as the registry compares them. The installer's rows are computed
// on it and the interpreter's tests run against it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "activex/registrar/registrar.h"
#include "activex/registrar/registry_names.h"

namespace zidav {

// What the memory registry answers for a key that is not there, as the real
// one does: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
inline constexpr HRESULT kKeyNotFound = static_cast<HRESULT>(0x80070002u);

// A value: a string, or some other type whose content does not matter here.
struct MemoryValue {
    bool isString = true;
    std::u16string text;
    bool operator==(const MemoryValue& o) const { return isString == o.isString && text == o.text; }
};

// A key, with its names kept in the spelling first used.
struct MemoryKey {
    std::map<std::u16string, MemoryKey, NoCaseLess> subkeys;
    std::map<std::u16string, MemoryValue, NoCaseLess> values;  // u"" is the default value
    bool operator==(const MemoryKey& o) const { return subkeys == o.subkeys && values == o.values; }
};

// Creates the keys of `path` (names joined by '\') below `key` that are missing.
MemoryKey& MakeKey(MemoryKey& key, const std::u16string& path);
// The key at `path` below `key`, or null.
const MemoryKey* FindKey(const MemoryKey& key, const std::u16string& path);
// Sets a string value, creating the keys on the way.
void SetValue(MemoryKey& key, const std::u16string& path, const std::u16string& name,
              const std::u16string& text);

class MemoryRegistry : public RegistryBackend {
public:
    // Asked before every write (CreateKey, DeleteTree, SetStringValue,
    // DeleteValue) with the key it names; a failure it answers is the write's
    // answer, and nothing changes.
    using WriteHook = std::function<HRESULT(RegistryRoot root, const std::u16string& path)>;
    WriteHook beforeWrite;

    MemoryKey& Root(RegistryRoot root) { return roots[static_cast<int>(root)]; }
    const MemoryKey& Root(RegistryRoot root) const { return roots[static_cast<int>(root)]; }
    MemoryKey& Make(RegistryRoot root, const std::u16string& path) {
        return MakeKey(Root(root), path);
    }
    const MemoryKey* Find(RegistryRoot root, const std::u16string& path) const {
        return FindKey(Root(root), path);
    }
    // A string value, or nothing when the key or the value is absent or not a string.
    std::optional<std::u16string> Value(RegistryRoot root, const std::u16string& path,
                                        const std::u16string& name) const;
    // The same keys and values under every root (the hook does not count).
    bool operator==(const MemoryRegistry& o) const;

    HRESULT KeyExists(RegistryRoot root, const char16_t* path, bool& exists) override;
    HRESULT CreateKey(RegistryRoot root, const char16_t* path, bool& created) override;
    HRESULT DeleteTree(RegistryRoot root, const char16_t* path) override;
    HRESULT ReadValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                      RegistryValueState& state, RegistryText& text) override;
    HRESULT SetStringValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                           const char16_t* text) override;
    HRESULT DeleteValue(RegistryRoot root, const char16_t* path, const char16_t* name) override;
    HRESULT QueryKeyContent(RegistryRoot root, const char16_t* path, bool& hasSubkeys,
                            bool& hasNamedValues) override;

private:
    HRESULT BeforeWrite(RegistryRoot root, const std::u16string& path) const;
    MemoryKey* FindMutable(RegistryRoot root, const std::u16string& path);
    // The parent key of `path` (null when absent) and the last name in it.
    MemoryKey* Parent(RegistryRoot root, const std::u16string& path, std::u16string& leaf);

    MemoryKey roots[4];
};

}  // namespace zidav
