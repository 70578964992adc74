// The in-memory registry of the interpreter's tests.
#include "fake_registry.h"

#include <vector>

namespace {

char16_t Fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
}

std::vector<std::u16string> Split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        parts.push_back(path.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos)
            return parts;
        start = end + 1;
    }
}

void DumpKey(const FakeKey& key, const std::string& path, std::string& out) {
    for (const auto& value : key.values) {
        out += path + " [" + Narrow(value.first) + "] = " +
               (value.second.isString ? "'" + Narrow(value.second.text) + "'" : "<other>") + "\n";
    }
    for (const auto& subkey : key.subkeys) {
        std::string child = path + "\\" + Narrow(subkey.first);
        out += child + "\n";
        DumpKey(subkey.second, child, out);
    }
}

}  // namespace

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

bool NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i]))
            return Fold(a[i]) < Fold(b[i]);
    }
    return a.size() < b.size();
}

FakeRegistry::FakeRegistry() = default;

bool FakeRegistry::Write() {
    ++writes;
    return writes != failAt;
}

FakeKey* FakeRegistry::FindMutable(RegistryRoot root, const std::u16string& path) {
    FakeKey* key = &Root(root);
    for (const auto& part : Split(path)) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end())
            return nullptr;
        key = &it->second;
    }
    return key;
}

const FakeKey* FakeRegistry::Find(RegistryRoot root, const std::u16string& path) const {
    return const_cast<FakeRegistry*>(this)->FindMutable(root, path);
}

FakeKey& FakeRegistry::Make(RegistryRoot root, const std::u16string& path) {
    FakeKey* key = &Root(root);
    for (const auto& part : Split(path))
        key = &key->subkeys[part];
    return *key;
}

FakeKey* FakeRegistry::Parent(RegistryRoot root, const std::u16string& path, std::u16string& leaf) {
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) {
        leaf = path;
        return &Root(root);
    }
    leaf = path.substr(slash + 1);
    return FindMutable(root, path.substr(0, slash));
}

std::optional<std::u16string> FakeRegistry::Value(RegistryRoot root, const std::u16string& path,
                                                  const std::u16string& name) const {
    const FakeKey* key = Find(root, path);
    if (key == nullptr)
        return std::nullopt;
    auto it = key->values.find(name);
    if (it == key->values.end() || !it->second.isString)
        return std::nullopt;
    return it->second.text;
}

bool FakeRegistry::operator==(const FakeRegistry& o) const {
    for (int i = 0; i < 4; ++i) {
        if (!(roots[i] == o.roots[i]))
            return false;
    }
    return true;
}

std::string FakeRegistry::Dump() const {
    static const char* const kNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
    std::string out;
    for (int i = 0; i < 4; ++i)
        DumpKey(roots[i], kNames[i], out);
    return out;
}

HRESULT FakeRegistry::KeyExists(RegistryRoot root, const std::u16string& path, bool& exists) {
    exists = FindMutable(root, path) != nullptr;
    return S_OK;
}

HRESULT FakeRegistry::CreateKey(RegistryRoot root, const std::u16string& path, bool& created) {
    created = false;
    if (!Write())
        return FAKE_E_INJECTED;
    std::u16string leaf;
    FakeKey* parent = Parent(root, path, leaf);
    if (parent == nullptr)
        return FAKE_E_NOT_FOUND;
    created = parent->subkeys.find(leaf) == parent->subkeys.end();
    parent->subkeys[leaf];
    return S_OK;
}

HRESULT FakeRegistry::DeleteTree(RegistryRoot root, const std::u16string& path) {
    if (!Write())
        return FAKE_E_INJECTED;
    std::u16string leaf;
    FakeKey* parent = Parent(root, path, leaf);
    if (parent != nullptr)
        parent->subkeys.erase(leaf);
    return S_OK;
}

HRESULT FakeRegistry::ReadValue(RegistryRoot root, const std::u16string& path,
                                const std::u16string& name, RegistryValueState& state,
                                std::u16string& text) {
    state = RegistryValueState::Absent;
    text.clear();
    FakeKey* key = FindMutable(root, path);
    if (key == nullptr)
        return FAKE_E_NOT_FOUND;
    auto it = key->values.find(name);
    if (it == key->values.end())
        return S_OK;
    state = it->second.isString ? RegistryValueState::String : RegistryValueState::Other;
    if (it->second.isString)
        text = it->second.text;
    return S_OK;
}

HRESULT FakeRegistry::SetStringValue(RegistryRoot root, const std::u16string& path,
                                     const std::u16string& name, const std::u16string& text) {
    if (!Write())
        return FAKE_E_INJECTED;
    FakeKey* key = FindMutable(root, path);
    if (key == nullptr)
        return FAKE_E_NOT_FOUND;
    key->values[name] = FakeValue{true, text};
    return S_OK;
}

HRESULT FakeRegistry::DeleteValue(RegistryRoot root, const std::u16string& path,
                                  const std::u16string& name) {
    if (!Write())
        return FAKE_E_INJECTED;
    FakeKey* key = FindMutable(root, path);
    if (key == nullptr)
        return FAKE_E_NOT_FOUND;
    key->values.erase(name);
    return S_OK;
}

HRESULT FakeRegistry::QueryKeyContent(RegistryRoot root, const std::u16string& path,
                                      bool& hasSubkeys, bool& hasNamedValues) {
    FakeKey* key = FindMutable(root, path);
    if (key == nullptr)
        return FAKE_E_NOT_FOUND;
    hasSubkeys = !key->subkeys.empty();
    hasNamedValues = false;
    for (const auto& value : key->values) {
        if (!value.first.empty())
            hasNamedValues = true;
    }
    return S_OK;
}
