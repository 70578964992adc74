// The debugger-output seam of both faces: OutputDebugStringW on Windows, kept
// lines natively.
#pragma once
#include <string>
#include <vector>

namespace zidav {

// Hands one line, without a line break, to the debugger output. Never fails
// the caller: a lost diagnostic line is no failure.
void DebugOutput(const char16_t* line) noexcept;

#if !defined(_WIN32)
// Test seam of the native build: the lines sent so far, oldest first; forgets them.
std::vector<std::u16string> TakeDebugLines();
#endif

}  // namespace zidav
