// The debugger-output seam.
#include "debug_output.h"

#if defined(_WIN32)
#include <windows.h>

void DebugOutput(const wchar_t* text) {
    OutputDebugStringW(text);
}

#else

namespace {
std::wstring& Kept() {
    static std::wstring kept;
    return kept;
}
}  // namespace

void DebugOutput(const wchar_t* text) {
    try {
        Kept().append(text).append(L"\n");
    } catch (...) {
        // A lost diagnostic line is no failure of the caller.
    }
}

std::wstring TakeDebugOutput() {
    std::wstring lines;
    lines.swap(Kept());
    return lines;
}
#endif
