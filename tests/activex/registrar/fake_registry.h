// An in-memory registry for the interpreter's tests: case-insensitive names
// like the real one, and a failure injected at the Nth write.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "registrar.h"

// What an injected failure answers (E_ACCESSDENIED, a plausible registry error).
#define FAKE_E_INJECTED ((HRESULT)0x80070005u)
// What the fake answers for a key that is not there.
#define FAKE_E_NOT_FOUND ((HRESULT)0x80070002u)

struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct FakeValue {
    bool isString = true;
    std::u16string text;
    bool operator==(const FakeValue& o) const { return isString == o.isString && text == o.text; }
};

struct FakeKey {
    std::map<std::u16string, FakeKey, NoCaseLess> subkeys;
    std::map<std::u16string, FakeValue, NoCaseLess> values;  // u"" is the default value
    bool operator==(const FakeKey& o) const { return subkeys == o.subkeys && values == o.values; }
};

class FakeRegistry : public RegistryBackend {
public:
    FakeRegistry();

    // Writes are CreateKey, DeleteTree, SetStringValue and DeleteValue, counted
    // from 1; write `failAt` fails once with FAKE_E_INJECTED and changes nothing.
    int writes = 0;
    int failAt = 0;

    // Helpers for setting up and checking; paths as the interpreter names them.
    FakeKey& Root(RegistryRoot root) { return roots[static_cast<int>(root)]; }
    const FakeKey* Find(RegistryRoot root, const std::u16string& path) const;
    FakeKey& Make(RegistryRoot root, const std::u16string& path);
    std::optional<std::u16string> Value(RegistryRoot root, const std::u16string& path,
                                        const std::u16string& name) const;
    bool operator==(const FakeRegistry& o) const;
    // One line per key and value, for readable failure messages.
    std::string Dump() const;

    HRESULT KeyExists(RegistryRoot root, const std::u16string& path, bool& exists) override;
    HRESULT CreateKey(RegistryRoot root, const std::u16string& path, bool& created) override;
    HRESULT DeleteTree(RegistryRoot root, const std::u16string& path) override;
    HRESULT ReadValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                      RegistryValueState& state, std::u16string& text) override;
    HRESULT SetStringValue(RegistryRoot root, const std::u16string& path,
                           const std::u16string& name, const std::u16string& text) override;
    HRESULT DeleteValue(RegistryRoot root, const std::u16string& path,
                        const std::u16string& name) override;
    HRESULT QueryKeyContent(RegistryRoot root, const std::u16string& path, bool& hasSubkeys,
                            bool& hasNamedValues) override;

private:
    bool Write();  // false when this write is the injected failure
    FakeKey* FindMutable(RegistryRoot root, const std::u16string& path);
    // The parent key of `path` (null when absent) and the last name in it.
    FakeKey* Parent(RegistryRoot root, const std::u16string& path, std::u16string& leaf);

    FakeKey roots[4];
};

std::string Narrow(const std::u16string& s);
