// The platform half of the text seam: the conversions proper, for text that
// is known to be non-empty. Each platform file defines both; they may throw
// std::bad_alloc, which text_seam.cpp turns into its answer. They answer
// S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a conversion that failed.
#pragma once
#include <string>

#include "hresult.h"

namespace zidav {

// text (not empty, up to its first NUL) into narrow, in the thread's code page.
HRESULT NarrowText(const char16_t* text, std::string& narrow);
// n bytes (0 < n <= INT_MAX) into wide.
HRESULT WidenText(const char* bytes, int n, std::u16string& wide);

}  // namespace zidav
