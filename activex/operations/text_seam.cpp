// What both platforms' conversions share: the empty and null cases, the size
// limits, the causes of failure, and leaving the output untouched on failure.
#include "text_seam.h"

#include <climits>
#include <string>

#include "text_convert.h"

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

// Text whose units are all below 0x80 is its own ANSI form, one byte per
// unit, in every code page that Windows makes a thread's ANSI code page: the
// single-byte ones (874, 1250 to 1258) and UTF-8 (65001, where the system's
// is set so) are ASCII from 0x00 to 0x7F, and so are the double-byte ones
// (932, 936, 949, 950), whose lead bytes are 0x81 and above only, so that a
// byte below 0x80 is always a character of its own (932 maps 0x5C to U+005C,
// which Japanese fonts merely draw as a yen sign). Such text needs no
// conversion call, and IsAsciiText says which text it is.
bool IsAsciiText(const char16_t* text, size_t& length) noexcept {
    char16_t seen = 0;
    const char16_t* p = text;
    for (; *p != 0; ++p)
        seen |= *p;
    length = static_cast<size_t>(p - text);
    return seen < 0x80;
}

bool IsAsciiBytes(const unsigned char* bytes, size_t n) noexcept {
    unsigned char seen = 0;
    for (size_t i = 0; i < n; ++i)
        seen |= bytes[i];
    return seen < 0x80;
}

Outcome WideToAnsi(const char16_t* text, CoreChars<char>& out) noexcept {
    if (text == nullptr || *text == 0) {
        out.Clear();
        return Succeeded();
    }
    size_t length = 0;
    const bool ascii = IsAsciiText(text, length);
    if (length > static_cast<size_t>(INT_MAX))
        return kTooLargeOutcome;
    CoreChars<char> narrow;
    if (ascii) {
        char* room = narrow.Reserve(length);
        if (room == nullptr)
            return {E_OUTOFMEMORY, Cause::kOutOfMemory};
        for (size_t i = 0; i < length; ++i)
            room[i] = static_cast<char>(text[i]);
        out.Swap(narrow);
        return Succeeded();
    }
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
    if (IsAsciiBytes(bytes, n)) {  // its own UTF-16, unit for byte (see above)
        char16_t* room = wide.Reserve(n);
        if (room == nullptr)
            return {E_OUTOFMEMORY, Cause::kOutOfMemory};
        for (uint32_t i = 0; i < n; ++i)
            room[i] = bytes[i];
        out.Swap(wide);
        return Succeeded();
    }
    const Outcome converted = ConversionOutcome(
        WidenText(reinterpret_cast<const char*>(bytes), static_cast<int>(n), wide));
    if (FAILED(converted.hr))
        return converted;
    out.Swap(wide);
    return Succeeded();
}

}  // namespace zidav
