// The module file's path, as the registration steps read it.
#pragma once

#include <windows.h>

namespace zidav {

// A module path in a buffer of its own: at most 259 characters and the NUL,
// with room for the type library's ".tlb" beside it. Takes no storage.
struct ModulePath {
    static constexpr DWORD kCapacity = MAX_PATH;  // 260, as GetModuleFileNameW is given
    wchar_t text[kCapacity + 4] = {};
};

// The module file's full path, read into 260 characters: 0x8007007A when the
// path fills them, the system error when there is no path; *path unchanged
// on a failure.
HRESULT GetModulePath(HMODULE module, ModulePath* path);

// Where the type library is looked for when the module file holds none: the
// path with its extension replaced by ".tlb", or ".tlb" appended.
void TypeLibFallbackPath(ModulePath* path);

}  // namespace zidav
