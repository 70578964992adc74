// nphost's arguments on Windows: the wide command line as UTF-8, since the
// narrow one is in the ANSI code page.
#include "tools/nphost/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace zidav::nphost {

std::vector<std::string> CommandLineArguments(int, char**) {
    std::vector<std::string> args;
    int wargc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    for (int k = 1; wargv != nullptr && k < wargc; ++k) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, &s[0], n, nullptr, nullptr);
        s.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
        args.push_back(s);
    }
    LocalFree(wargv);
    return args;
}

}  // namespace zidav::nphost
