// Platform seam of the control's operations: text in the thread's ANSI code page.
#pragma once
#include <cstddef>
#include <cstdint>

#include "activex/operations/outcome.h"
#include "core/core_chars.h"

namespace zidav {

// True when text, up to its first NUL, has no unit above 0x7F, and so is
// the same bytes in every ANSI code page; length receives its length.
bool IsAsciiText(const char16_t* text, size_t& length) noexcept;
// True when none of the n bytes is above 0x7F.
bool IsAsciiBytes(const unsigned char* bytes, size_t n) noexcept;
// Widens n ASCII bytes to the n UTF-16 units at out.
void WidenAscii(const unsigned char* bytes, size_t n, char16_t* out) noexcept;
// True when the thread's code page has one byte per character, so that n
// bytes are n UTF-16 units.
bool SingleByteCodePage() noexcept;
// In such a code page: converts n bytes (0 < n <= INT_MAX) into the n units
// at out, as AnsiToWide does. False when the conversion fails or gives
// another count; out then holds nothing that counts.
bool WidenSingleByte(const unsigned char* bytes, uint32_t n, char16_t* out) noexcept;

// Converts text, up to its first NUL, to the calling thread's ANSI code
// page; characters the code page lacks become its default character. A null
// text is the empty text. Text that IsAsciiText takes is copied unit for
// byte, without a conversion call (AnsiToWide does the same for bytes that
// IsAsciiBytes takes). S_OK with out set; on failure out is unchanged:
//   E_OUTOFMEMORY (kOutOfMemory)        storage cannot be had;
//   E_INVALIDARG  (kTooLarge)           a length past the signed 32-bit range;
//   E_INVALIDARG  (kTextNotConvertible) the conversion itself failed.
Outcome WideToAnsi(const char16_t* text, CoreChars<char>& out) noexcept;

// Converts exactly n bytes (NUL bytes included) from the calling thread's
// ANSI code page to UTF-16. S_OK with out set (n == 0 gives an empty
// string); the failures as above, and E_POINTER (kUnexpected) for null
// bytes with n > 0; out is unchanged on failure.
Outcome AnsiToWide(const unsigned char* bytes, uint32_t n, CoreChars<char16_t>& out) noexcept;

#ifndef _WIN32
// Test hook of the native build, which has no thread code page of its own:
// makes codePage (a Windows code page number, such as 1252 or 936) the
// calling thread's ANSI code page. Returns false, changing nothing, when
// iconv knows no such code page. A thread starts with 1252.
bool SetNativeCodePage(unsigned codePage);
#endif

}  // namespace zidav
