// The module file's path and the type library's fallback path beside it.
#include "activex/comserver/module_path.h"

namespace zidav {

HRESULT GetModulePath(HMODULE module, std::wstring* path) {
    constexpr DWORD kCapacity = MAX_PATH;  // 260
    wchar_t buffer[kCapacity];
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(module, buffer, kCapacity);
    if (n == 0) {
        DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (n >= kCapacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    path->assign(buffer, n);
    return S_OK;
}

std::wstring TypeLibFallbackPath(const std::wstring& path) {
    std::size_t dot = path.find_last_of(L'.');
    std::size_t sep = path.find_last_of(L"\\/");
    std::wstring base = path;
    if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep))
        base.resize(dot);
    return base + L".tlb";
}

}  // namespace zidav
