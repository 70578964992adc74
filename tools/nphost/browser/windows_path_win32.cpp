// Unix paths in the form Windows takes.
#include "tools/nphost/browser/windows_path.h"

#include <windows.h>

namespace zidav::nphost {

// Converts text between UTF-8 and wide characters through the Win32 calls, giving a rooted Unix
// path its Z: drive and backslashes first; a conversion that fails gives empty text.
std::wstring WindowsPath(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p[0] == '/')
        p = "Z:" + p;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    // UTF-8 text has no more UTF-16 units than bytes, so one more place for the terminator is
    // enough.
    std::wstring wide(p.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    // n counts the terminator, which is cut off here.
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

// Measures, then converts; the explicit length adds no terminator to the count.
std::wstring Wide(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], n,
                            nullptr, nullptr);
    return bytes;
}

}  // namespace zidav::nphost
