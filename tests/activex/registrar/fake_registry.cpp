// The failure messages of the interpreter's tests.
#include "tests/activex/registrar/fake_registry.h"

namespace zidav {

namespace {

// Recurses depth first and hands the same out string down, so a key's values come before the lines
// of its subkeys. The top key gets no line of its own, only its values do.
void DumpKey(const MemoryKey& key, const std::string& path, std::string& out) {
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

// Each UTF-16 unit gives one char, so a surrogate pair shows as two question marks.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string Dump(const MemoryRegistry& registry) {
    static const char* const kNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
    std::string out;
    // i picks both the root and its label, so kNames must follow the numeric order of
    // RegistryRoot.
    for (int i = 0; i < 4; ++i)
        DumpKey(registry.Root(static_cast<RegistryRoot>(i)), kNames[i], out);
    return out;
}

}  // namespace zidav
