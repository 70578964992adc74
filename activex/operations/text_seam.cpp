// What both platforms' conversions share: the empty and null cases, the size
// limit, and leaving the output untouched on failure.
#include "text_seam.h"

#include <climits>

#include "text_convert.h"

namespace zidav {

HRESULT WideToAnsi(const char16_t* text, std::string& out) {
    try {
        if (text == nullptr || *text == 0) {
            out.clear();
            return S_OK;
        }
        std::string narrow;
        const HRESULT hr = NarrowText(text, narrow);
        if (FAILED(hr))
            return hr;
        out.swap(narrow);
        return S_OK;
    } catch (...) {
        return HResultFromCaught();
    }
}

HRESULT AnsiToWide(const unsigned char* bytes, uint32_t n, std::u16string& out) {
    try {
        if (n == 0) {
            out.clear();
            return S_OK;
        }
        if (bytes == nullptr)
            return E_POINTER;
        if (n > static_cast<uint32_t>(INT_MAX))
            return E_INVALIDARG;
        std::u16string wide;
        const HRESULT hr =
            WidenText(reinterpret_cast<const char*>(bytes), static_cast<int>(n), wide);
        if (FAILED(hr))
            return hr;
        out.swap(wide);
        return S_OK;
    } catch (...) {
        return HResultFromCaught();
    }
}

}  // namespace zidav
