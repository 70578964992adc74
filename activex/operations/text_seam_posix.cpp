// Text conversion off Windows: iconv, with a per-thread code page standing in
// for the thread's ANSI code page.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "activex/operations/text_convert.h"
#include "activex/operations/text_seam.h"
#include "core/unique_handle.h"

namespace zidav {
namespace {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char kUtf16[] = "UTF-16LE";
#else
const char kUtf16[] = "UTF-16BE";
#endif

// What Windows writes for a character or byte that the code page cannot carry.
const char kDefaultChar = '?';

thread_local unsigned g_codePage = 1252;

// An open iconv descriptor; iconv_open answers (iconv_t)-1 for none.
struct IconvTraits {
    static iconv_t Invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }
    static void Close(iconv_t cd) noexcept { iconv_close(cd); }
};
using Converter = UniqueHandle<iconv_t, IconvTraits>;

// A descriptor between UTF-16 and codePage, in the direction asked; none when
// iconv knows the code page by none of its names.
Converter OpenConverter(unsigned codePage, bool toCodePage) {
    auto open = [toCodePage](const char* name) {
        return Converter(toCodePage ? iconv_open(name, kUtf16) : iconv_open(kUtf16, name));
    };
    char name[16];
    std::snprintf(name, sizeof name, "CP%u", codePage);
    Converter converter = open(name);
    if (!converter && codePage == 936)
        converter = open("GBK");
    if (!converter && codePage == 65001)
        converter = open("UTF-8");
    return converter;
}

// Runs in through cd, handing what it gives to emit. Input the code page
// cannot take is skipped one unit of unitSize bytes at a time, each skipped
// unit giving the default character; returns false only for an iconv
// failure that is not about the input.
template <typename Emit, typename EmitDefault>
bool Convert(iconv_t cd, const char* in, size_t inLeft, size_t unitSize, Emit emit,
             EmitDefault emitDefault) {
    char chunk[4096];
    char* inPos = const_cast<char*>(in);
    for (;;) {
        char* outPos = chunk;
        size_t outLeft = sizeof chunk;
        const size_t r = inLeft != 0 ? iconv(cd, &inPos, &inLeft, &outPos, &outLeft)
                                     : iconv(cd, nullptr, nullptr, &outPos, &outLeft);
        const int error = r == static_cast<size_t>(-1) ? errno : 0;
        emit(chunk, static_cast<size_t>(outPos - chunk));
        if (error == 0) {
            if (inLeft == 0 && outPos == chunk)
                return true;
            continue;
        }
        if (error == E2BIG)
            continue;
        if ((error == EILSEQ || error == EINVAL) && inLeft != 0) {
            // Unconvertible, or cut off at the end: one default character per unit.
            emitDefault();
            const size_t skip = inLeft < unitSize ? inLeft : unitSize;
            inPos += skip;
            inLeft -= skip;
            continue;
        }
        return false;
    }
}
}  // namespace

// Converts twice: once to count, once into storage of exactly that size.
HRESULT NarrowText(const char16_t* text, CoreChars<char>& narrow) noexcept {
    const size_t length = std::char_traits<char16_t>::length(text);
    const char* in = reinterpret_cast<const char*>(text);
    size_t count = 0;
    {
        const Converter converter = OpenConverter(g_codePage, true);
        if (!converter || !Convert(
                              converter.get(), in, length * sizeof(char16_t), sizeof(char16_t),
                              [&](const char*, size_t n) { count += n; }, [&] { ++count; }))
            return E_INVALIDARG;
    }
    char* room = narrow.Reserve(count);
    if (room == nullptr)
        return E_OUTOFMEMORY;
    size_t at = 0;
    const Converter converter = OpenConverter(g_codePage, true);
    const bool done =
        converter && Convert(
                         converter.get(), in, length * sizeof(char16_t), sizeof(char16_t),
                         [&](const char* p, size_t n) {
                             std::memcpy(room + at, p, n);
                             at += n;
                         },
                         [&] { room[at++] = kDefaultChar; });
    if (!done || at != count)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT WidenText(const char* bytes, int n, CoreChars<char16_t>& wide) noexcept {
    size_t units = 0;
    {
        const Converter converter = OpenConverter(g_codePage, false);
        if (!converter || !Convert(
                              converter.get(), bytes, static_cast<size_t>(n), 1,
                              [&](const char*, size_t count) { units += count / sizeof(char16_t); },
                              [&] { ++units; }))
            return E_INVALIDARG;
    }
    char16_t* room = wide.Reserve(units);
    if (room == nullptr)
        return E_OUTOFMEMORY;
    size_t at = 0;
    const Converter converter = OpenConverter(g_codePage, false);
    const bool done = converter && Convert(
                                       converter.get(), bytes, static_cast<size_t>(n), 1,
                                       [&](const char* p, size_t count) {
                                           const size_t k = count / sizeof(char16_t);
                                           std::memcpy(room + at, p, k * sizeof(char16_t));
                                           at += k;
                                       },
                                       [&] { room[at++] = static_cast<char16_t>(kDefaultChar); });
    if (!done || at != units)
        return E_INVALIDARG;
    return S_OK;
}

bool SetNativeCodePage(unsigned codePage) {
    if (!OpenConverter(codePage, true) || !OpenConverter(codePage, false))
        return false;
    g_codePage = codePage;
    return true;
}

// The native stand-in converts through iconv, which it does not count on
// for one unit per byte: the conversion takes its own path.
bool SingleByteCodePage() noexcept {
    return false;
}

bool WidenSingleByte(const unsigned char*, uint32_t, char16_t*) noexcept {
    return false;
}

}  // namespace zidav
