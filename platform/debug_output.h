// The debugger-output seam of both faces: OutputDebugStringW on Windows, kept
// lines natively.
#pragma once
#include <string>
#include <vector>

namespace zidav {

// The one diagnostic line of both faces, "the output buffer provided is too
// small", written when a result does not fit the block made for it.
inline constexpr char16_t kBufferTooSmall[] = u"提供的输出缓冲区太小!";

// Hands one line, without a line break, to the debugger output. Never fails
// the caller: a lost diagnostic line is no failure.
void DebugOutput(const char16_t* line) noexcept;

#if !defined(_WIN32)
// Test seam of the native build: the lines sent so far, oldest first; forgets them.
std::vector<std::u16string> TakeDebugLines();
#endif

}  // namespace zidav
