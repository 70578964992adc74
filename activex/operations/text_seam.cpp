// What both platforms' conversions share: the empty and null cases, the size
// limits, the causes of failure, and leaving the output untouched on failure.
#include "activex/operations/text_seam.h"

#include <climits>
#include <string>

#include "activex/operations/text_convert.h"

namespace zidav {
namespace {
const Outcome kTooLargeOutcome = {E_INVALIDARG, Cause::kTooLarge};

// The cause of a platform conversion's failure.
Outcome ConversionOutcome(HRESULT hr) {
    if (SUCCEEDED(hr))
        return Succeeded();
    return {hr, hr == E_OUTOFMEMORY ? Cause::kOutOfMemory : Cause::kTextNotConvertible};
}
}  // namespace

Outcome WideToAnsi(const char16_t* text, CoreChars<char>& out) noexcept {
    if (text == nullptr || *text == 0) {
        out.Clear();
        return Succeeded();
    }
    if (std::char_traits<char16_t>::length(text) > static_cast<size_t>(INT_MAX))
        return kTooLargeOutcome;
    CoreChars<char> narrow;
    const Outcome converted = ConversionOutcome(NarrowText(text, narrow));
    if (FAILED(converted.hr))
        return converted;
    if (narrow.size() > static_cast<size_t>(INT_MAX))
        return kTooLargeOutcome;
    out.Swap(narrow);
    return Succeeded();
}

Outcome AnsiToWide(const unsigned char* bytes, uint32_t n, CoreChars<char16_t>& out) noexcept {
    if (n == 0) {
        out.Clear();
        return Succeeded();
    }
    if (bytes == nullptr)
        return {E_POINTER, Cause::kUnexpected};
    if (n > static_cast<uint32_t>(INT_MAX))
        return kTooLargeOutcome;
    CoreChars<char16_t> wide;
    const Outcome converted = ConversionOutcome(
        WidenText(reinterpret_cast<const char*>(bytes), static_cast<int>(n), wide));
    if (FAILED(converted.hr))
        return converted;
    out.Swap(wide);
    return Succeeded();
}

}  // namespace zidav
