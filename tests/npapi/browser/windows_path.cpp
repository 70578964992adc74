// Unix paths in the form Windows takes.
#include "windows_path.h"

#include <windows.h>

namespace zidav::nphost {

std::wstring WindowsPath(const std::string& path) {
    std::string p = path;
    // Wine maps Z: to the Unix root, so /tmp/a becomes Z:\tmp\a; a relative path gets no drive.
    if (!p.empty() && p[0] == '/')
        p = "Z:" + p;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    std::wstring wide(p.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    // n includes the terminator, dropped here; a failed conversion gives an empty string.
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

}  // namespace zidav::nphost
