// What the operations' tests need of the platform: the thread's ANSI code
// page and the debugger output, natively through the seam's hooks and on
// Windows through the real services.
#pragma once
#include <string>
#include <vector>

// Makes codePage (1252, 936 or 1256) the calling thread's ANSI code page.
// Returns false when the platform cannot.
bool UseCodePage(unsigned codePage);

// The debugger output lines seen since the last call, oldest first.
std::vector<std::u16string> TakeDebugOutput();

// message as TakeDebugOutput reports it: itself natively; on Windows as the
// process's ANSI code page carries it, which is how the debugger output
// passes it on.
std::u16string AsSeenInDebugOutput(const char16_t* message);
