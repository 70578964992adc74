// The debugger-output seam on Windows.
#include "platform/debug_output.h"

#include <windows.h>

void zidav::DebugOutput(const char16_t* line) noexcept {
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(line));
}
