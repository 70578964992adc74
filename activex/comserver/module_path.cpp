// The module file's path and the type library's fallback path beside it.
#include "activex/comserver/module_path.h"

#include <wchar.h>

namespace zidav {

HRESULT GetModulePath(HMODULE module, ModulePath* path) {
    wchar_t buffer[ModulePath::kCapacity];
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(module, buffer, ModulePath::kCapacity);
    if (n == 0) {
        DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (n >= ModulePath::kCapacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(path->text, buffer, n);
    path->text[n] = L'\0';
    return S_OK;
}

void TypeLibFallbackPath(ModulePath* path) {
    wchar_t* text = path->text;
    size_t n = wcslen(text);
    // The last dot counts when no separator follows it.
    for (size_t i = n; i > 0; --i) {
        const wchar_t c = text[i - 1];
        if (c == L'\\' || c == L'/')
            break;
        if (c == L'.') {
            n = i - 1;
            break;
        }
    }
    wmemcpy(text + n, L".tlb", 5);
}

}  // namespace zidav
