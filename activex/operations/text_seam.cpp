// What both platforms' conversions share: the empty and null cases, the size
// limits, the causes of failure, and leaving the output untouched on failure.
#include "activex/operations/text_seam.h"

#include <climits>
#include <cstring>
#include <string>

#include "activex/operations/text_convert.h"

namespace zidav {
namespace {
const Outcome kTooLargeOutcome = {E_INVALIDARG, Cause::kTooLarge};
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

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
    // Eight bytes at a time: long outputs are scanned before they are widened.
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        seen |= word;
    }
    for (; i < n; ++i)
        seen |= bytes[i];
    return (seen & 0x8080808080808080u) == 0;
}

void WidenAscii(const unsigned char* bytes, size_t n, char16_t* out) noexcept {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t units = uint64_t{bytes[i]} | uint64_t{bytes[i + 1]} << 16 |
                               uint64_t{bytes[i + 2]} << 32 | uint64_t{bytes[i + 3]} << 48;
        if constexpr (kLittleEndian) {
            std::memcpy(out + i, &units, sizeof units);
        } else {
            for (size_t k = 0; k < 4; ++k)
                out[i + k] = bytes[i + k];
        }
    }
    for (; i < n; ++i)
        out[i] = bytes[i];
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
        WidenAscii(bytes, n, room);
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
