// A registry that fails on purpose, for the interpreter's tests: it passes
// every call to the registry it wraps, counts the writes, and fails the Nth.
#pragma once

#include <string>

#include "activex/registrar/memory_registry.h"
#include "activex/registrar/registrar.h"

namespace zidav {

// What an injected failure answers (E_ACCESSDENIED, a plausible registry error).
#define FAKE_E_INJECTED ((HRESULT)0x80070005u)

class FailingRegistry : public RegistryBackend {
public:
    explicit FailingRegistry(RegistryBackend& wrapped) : inner(wrapped) {}

    // Writes are CreateKey, DeleteTree, SetStringValue and DeleteValue, counted
    // from 1; write `failAt` fails with FAKE_E_INJECTED and is not passed on.
    int writes = 0;
    int failAt = 0;

    HRESULT KeyExists(RegistryRoot root, const char16_t* path, bool& exists) override {
        return inner.KeyExists(root, path, exists);
    }
    HRESULT CreateKey(RegistryRoot root, const char16_t* path, bool& created) override {
        created = false;
        return Write() ? inner.CreateKey(root, path, created) : FAKE_E_INJECTED;
    }
    HRESULT DeleteTree(RegistryRoot root, const char16_t* path) override {
        return Write() ? inner.DeleteTree(root, path) : FAKE_E_INJECTED;
    }
    HRESULT ReadValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                      RegistryValueState& state, RegistryText& text) override {
        return inner.ReadValue(root, path, name, state, text);
    }
    HRESULT SetStringValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                           const char16_t* text) override {
        return Write() ? inner.SetStringValue(root, path, name, text) : FAKE_E_INJECTED;
    }
    HRESULT DeleteValue(RegistryRoot root, const char16_t* path, const char16_t* name) override {
        return Write() ? inner.DeleteValue(root, path, name) : FAKE_E_INJECTED;
    }
    HRESULT QueryKeyContent(RegistryRoot root, const char16_t* path, bool& hasSubkeys,
                            bool& hasNamedValues) override {
        return inner.QueryKeyContent(root, path, hasSubkeys, hasNamedValues);
    }

private:
    bool Write() { return ++writes != failAt; }

    RegistryBackend& inner;
};

// One line per key and value, for readable failure messages.
std::string Dump(const zidav::MemoryRegistry& registry);
std::string Narrow(const std::u16string& s);

}  // namespace zidav
