// Finding a plug-in module for a MIME type as a Mozilla-family browser on
// Windows does: keys under Software\MozillaPlugins name the files, and each
// file's version information declares its MIME types.
#include "tools/nphost/browser/plugin_host.h"

#include <windows.h>

#include "core/unique_handle.h"
#include "tools/nphost/browser/windows_path.h"

namespace zidav::nphost {

namespace {
// Searches the plug-in keys of the current user, then of the machine, for a module that declares a
// given MIME type. For each subkey DiscoverPlugin takes the file name from PathOf, the declared
// type lists from MimeTypesOf, and asks Lists whether one of them holds the type. The first match
// ends the search; a key that fails leaves a line in skipped, and the search goes on. Opened keys
// are held in Key, so early returns and continues close them too.
void CloseKey(HKEY key) {
    RegCloseKey(key);
}
using Key = UniqueNullHandle<HKEY, &CloseKey>;

const wchar_t kPluginsKey[] = L"Software\\MozillaPlugins";

// The key's Path as a file name, or empty when it has none that is text.
std::wstring PathOf(HKEY key) {
    DWORD type = 0, bytes = 0;
    // Asks for type and size first. Fewer bytes than one wchar_t cannot hold text and count as no
    // Path.
    if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes < sizeof(wchar_t))
        return std::wstring();
    // Room for a NUL that the value may lack.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    // If the value grew since the size was asked, this call fails and the key counts as having no
    // Path.
    if (RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &bytes) !=
        ERROR_SUCCESS)
        return std::wstring();
    // Cuts at the first NUL. "C:\a" stored with its NUL is 10 bytes: the buffer gets 6 characters
    // and the text ends up with 4.
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (type == REG_EXPAND_SZ && !text.empty()) {
        // The count returned includes the closing NUL, which is why it is taken off again after
        // the expansion.
        const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (n == 0)
            return std::wstring();
        std::wstring expanded(n, L'\0');
        // A different count means that the environment changed between the two calls, so the
        // result is dropped.
        if (ExpandEnvironmentStringsW(text.c_str(), &expanded[0], n) != n)
            return std::wstring();
        expanded.resize(n - 1);
        text = expanded;
    }
    return text;
}

// The MIMEType values of the file's version information, one per language
// that its Translation names; *why says what is missing when there are none.
std::vector<std::wstring> MimeTypesOf(const std::wstring& path, std::string* why) {
    std::vector<std::wstring> values;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        *why = "no version information (error " + std::to_string(GetLastError()) + ")";
        return values;
    }
    // The pointers that VerQueryValueW hands out below point into this buffer, so it must live
    // until the strings are copied.
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        *why = "version information unreadable";
        return values;
    }
    void* data = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &data, &length) ||
        data == nullptr || length < 4) {
        *why = "no Translation in its version information";
        return values;
    }
    const WORD* pairs = static_cast<const WORD*>(data);
    // Translation is an array of WORD pairs, language then code page, and length is in bytes. A
    // length of 8 gives 4 words and the rounds i = 0 and i = 2; an odd word at the end is ignored.
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
        wchar_t key[64];
        // The pair 0x0409, 0x04B0 gives \StringFileInfo\040904b0\MIMEType.
        swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\MIMEType", pairs[i], pairs[i + 1]);
        void* text = nullptr;
        UINT chars = 0;
        if (VerQueryValueW(info.data(), key, &text, &chars) && text != nullptr && chars > 0)
            values.emplace_back(static_cast<const wchar_t*>(text));
    }
    if (values.empty())
        *why = "no MIMEType in its version information";
    return values;
}

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether the "|"-separated list names the type, ASCII case ignored.
bool Lists(const std::wstring& list, const std::wstring& type) {
    std::size_t start = 0;
    // With "a|b" the items start at 0 and 2; start then becomes 4, past the size of 3, and the
    // loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(L'|', start);
        if (end == std::wstring::npos)
            end = list.size();
        // Comparing lengths first keeps a type from matching a longer one that merely begins with
        // it.
        if (end - start == type.size()) {
            bool same = true;
            for (std::size_t k = 0; k < type.size() && same; ++k)
                same = AsciiLower(list[start + k]) == AsciiLower(type[k]);
            if (same)
                return true;
        }
        start = end + 1;
    }
    return false;
}
}  // namespace

bool DiscoverPlugin(const std::string& mimeType, DiscoveredPlugin* found,
                    std::vector<std::string>* skipped) {
    const std::wstring type = Wide(mimeType);
    // The order matters: a user's own entry wins over one for the whole machine.
    const struct {
        HKEY root;
        const char* name;
    } roots[] = {{HKEY_CURRENT_USER, "HKCU"}, {HKEY_LOCAL_MACHINE, "HKLM"}};
    for (const auto& root : roots) {
        const std::string rootName = std::string(root.name) + "\\Software\\MozillaPlugins";
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root.root, kPluginsKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
            skipped->push_back(rootName + ": no such key");
            continue;
        }
        Key plugins(opened);
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            // Set anew in each round, because the call replaces it with the length of the name it
            // found.
            DWORD nameLength = 256;
            const LONG r = RegEnumKeyExW(plugins.get(), index, name, &nameLength, nullptr, nullptr,
                                         nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS)
                continue;  // a name too long for a plug-in key
            const std::string keyName = rootName + "\\" + Utf8(name);
            HKEY sub = nullptr;
            if (RegOpenKeyExW(plugins.get(), name, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
                skipped->push_back(keyName + ": cannot be opened");
                continue;
            }
            Key entry(sub);
            const std::wstring path = PathOf(entry.get());
            if (path.empty()) {
                skipped->push_back(keyName + ": no Path");
                continue;
            }
            std::string why;
            const std::vector<std::wstring> lists = MimeTypesOf(path, &why);
            for (const std::wstring& list : lists) {
                if (Lists(list, type)) {
                    found->path = Utf8(path);
                    found->key = keyName;
                    return true;
                }
            }
            // MimeTypesOf leaves its reason in why only when it found no list; otherwise the first
            // list is quoted to show what the file offers instead.
            if (!lists.empty())
                why = "declares MIMEType \"" + Utf8(lists.front()) + "\"";
            skipped->push_back(keyName + ": " + Utf8(path) + ": " + why);
        }
    }
    return false;
}

}  // namespace zidav::nphost
