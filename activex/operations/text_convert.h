// The platform half of the text seam: the conversions proper, for text that
// is known to be non-empty. Each platform file defines both. They answer
// S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a conversion that failed, and
// throw nothing.
#pragma once
#include "activex/base/hresult.h"
#include "activex/operations/text_seam.h"

namespace zidav {

// text (not empty, up to its first NUL) into narrow, in the thread's code page.
HRESULT NarrowText(const char16_t* text, CoreChars<char>& narrow) noexcept;
// n bytes (0 < n <= INT_MAX) into wide.
HRESULT WidenText(const char* bytes, int n, CoreChars<char16_t>& wide) noexcept;

}  // namespace zidav
