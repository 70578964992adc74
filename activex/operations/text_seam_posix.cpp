// Text conversion and debug output off Windows: iconv with a per-thread code
// page standing in for the thread's ANSI code page, and captured debug lines.
#include "text_seam.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <new>

namespace yrderuvi {
namespace {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char kUtf16[] = "UTF-16LE";
#else
const char kUtf16[] = "UTF-16BE";
#endif

// What Windows writes for a character or byte that the code page cannot carry.
const char kDefaultChar = '?';

thread_local unsigned g_codePage = 1252;

std::mutex g_linesLock;
std::vector<std::u16string> g_lines;

// An open iconv descriptor, closed on every path out.
class Converter {
public:
    Converter(unsigned codePage, bool toCodePage) {
        char name[16];
        std::snprintf(name, sizeof name, "CP%u", codePage);
        Open(name, toCodePage);
        if (!ok() && codePage == 936)
            Open("GBK", toCodePage);
        if (!ok() && codePage == 65001)
            Open("UTF-8", toCodePage);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok())
            iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd; }

private:
    void Open(const char* name, bool toCodePage) {
        cd = toCodePage ? iconv_open(name, kUtf16) : iconv_open(kUtf16, name);
    }
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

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

HRESULT WideToAnsi(const char16_t* text, std::string& out) {
    try {
        if (text == nullptr || *text == 0) {
            out.clear();
            return S_OK;
        }
        const size_t length = std::char_traits<char16_t>::length(text);
        if (length > static_cast<size_t>(INT_MAX))
            return E_INVALIDARG;
        Converter converter(g_codePage, true);
        if (!converter.ok())
            return E_FAIL;
        std::string narrow;
        const bool done = Convert(
            converter.get(), reinterpret_cast<const char*>(text), length * sizeof(char16_t),
            sizeof(char16_t), [&](const char* p, size_t n) { narrow.append(p, n); },
            [&] { narrow.push_back(kDefaultChar); });
        if (!done)
            return E_FAIL;
        if (narrow.size() > static_cast<size_t>(INT_MAX))
            return E_INVALIDARG;
        out.swap(narrow);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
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
        Converter converter(g_codePage, false);
        if (!converter.ok())
            return E_FAIL;
        std::u16string wide;
        const bool done = Convert(
            converter.get(), reinterpret_cast<const char*>(bytes), n, 1,
            [&](const char* p, size_t count) {
                const size_t units = count / sizeof(char16_t);
                const size_t at = wide.size();
                wide.resize(at + units);
                std::memcpy(&wide[at], p, units * sizeof(char16_t));
            },
            [&] { wide.push_back(static_cast<char16_t>(kDefaultChar)); });
        if (!done)
            return E_FAIL;
        out.swap(wide);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

void DebugOutput(const char16_t* message) {
    try {
        std::lock_guard<std::mutex> hold(g_linesLock);
        g_lines.emplace_back(message != nullptr ? message : u"");
    } catch (...) {
        // Like the debugger output, a line that cannot be kept is lost.
    }
}

bool SetNativeCodePage(unsigned codePage) {
    if (!Converter(codePage, true).ok() || !Converter(codePage, false).ok())
        return false;
    g_codePage = codePage;
    return true;
}

std::vector<std::u16string> TakeDebugLines() {
    std::lock_guard<std::mutex> hold(g_linesLock);
    std::vector<std::u16string> lines;
    lines.swap(g_lines);
    return lines;
}

}  // namespace yrderuvi
