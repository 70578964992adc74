// Text conversion and debug output on Windows: the thread's ANSI code page
// and OutputDebugStringW.
#include "text_seam.h"

#include <climits>
#include <new>

namespace yrderuvi {
namespace {
static_assert(sizeof(wchar_t) == sizeof(char16_t), "BSTR characters are 16-bit");

// The HRESULT for a conversion that answered 0.
HRESULT ConversionFailure() {
    const DWORD error = GetLastError();
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? E_OUTOFMEMORY
                                                                          : E_INVALIDARG;
}
}  // namespace

HRESULT WideToAnsi(const char16_t* text, std::string& out) {
    try {
        if (text == nullptr || *text == 0) {
            out.clear();
            return S_OK;
        }
        const auto* wide = reinterpret_cast<const wchar_t*>(text);
        // Length -1: up to the first NUL, which the count includes.
        const int size =
            WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return ConversionFailure();
        std::string narrow(static_cast<size_t>(size), '\0');
        const int written =
            WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, &narrow[0], size, nullptr, nullptr);
        if (written <= 0)
            return ConversionFailure();
        narrow.resize(static_cast<size_t>(written - 1));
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
        const auto* narrow = reinterpret_cast<const char*>(bytes);
        const int count = static_cast<int>(n);
        const int size = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, count, nullptr, 0);
        if (size <= 0)
            return ConversionFailure();
        std::u16string wide(static_cast<size_t>(size), u'\0');
        const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, count,
                                                reinterpret_cast<wchar_t*>(&wide[0]), size);
        if (written <= 0)
            return ConversionFailure();
        wide.resize(static_cast<size_t>(written));
        out.swap(wide);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

void DebugOutput(const char16_t* message) {
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(message != nullptr ? message : u""));
}

}  // namespace yrderuvi
