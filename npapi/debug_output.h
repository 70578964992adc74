// The debugger-output seam: OutputDebugStringW on Windows, a kept line natively.
#pragma once
#include <string>

// Sends text, one line without a line break, to the debugger output.
void DebugOutput(const wchar_t* text);

#if !defined(_WIN32)
// Test seam: the lines sent so far, each ending in "\n", and forgets them.
std::wstring TakeDebugOutput();
#endif
