// Text conversion on Windows: the thread's ANSI code page.
#include <windows.h>

#include "activex/operations/text_convert.h"

namespace zidav {
namespace {
// Both conversions below cast between char16_t and wchar_t pointers, which holds only while the
// two types have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "BSTR characters are 16-bit");

// The HRESULT for a conversion that answered 0.
HRESULT ConversionFailure() {
    // Read first, since a later system call could replace the thread's last error.
    const DWORD error = GetLastError();
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? E_OUTOFMEMORY
                                                                          : E_INVALIDARG;
}
}  // namespace

HRESULT NarrowText(const char16_t* text, CoreChars<char>& narrow) noexcept {
    const auto* wide = reinterpret_cast<const wchar_t*>(text);
    // Length -1: up to the first NUL, which the count includes.
    const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return ConversionFailure();
    // The reported size counts the NUL, while Reserve adds room for one itself: u"abc" gives size
    // 4, so 3 characters are reserved and the block still holds the 4 that the second call writes.
    char* room = narrow.Reserve(static_cast<size_t>(size - 1));
    if (room == nullptr)
        return E_OUTOFMEMORY;
    const int written =
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, room, size, nullptr, nullptr);
    if (written <= 0)
        return ConversionFailure();
    narrow.Truncate(static_cast<size_t>(written - 1));
    return S_OK;
}

HRESULT WidenText(const char* bytes, int n, CoreChars<char16_t>& wide) noexcept {
    // With an explicit length, NULs among the bytes are converted like the rest and no terminator
    // is added to the count, so size goes to Reserve whole. A length of 0 would fail here;
    // AnsiToWide answers that case itself.
    const int size = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, n, nullptr, 0);
    if (size <= 0)
        return ConversionFailure();
    char16_t* room = wide.Reserve(static_cast<size_t>(size));
    if (room == nullptr)
        return E_OUTOFMEMORY;
    const int written =
        MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, n, reinterpret_cast<wchar_t*>(room), size);
    if (written <= 0)
        return ConversionFailure();
    wide.Truncate(static_cast<size_t>(written));
    return S_OK;
}

bool SingleByteCodePage() noexcept {
    CPINFO info;
    return GetCPInfo(CP_THREAD_ACP, &info) && info.MaxCharSize == 1;
}

bool WidenSingleByte(const unsigned char* bytes, uint32_t n, char16_t* out) noexcept {
    const int count = static_cast<int>(n);
    return MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(bytes), count,
                               reinterpret_cast<wchar_t*>(out), count) == count;
}

}  // namespace zidav
