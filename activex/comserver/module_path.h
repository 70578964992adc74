// The module file's path, as the registration steps read it.
#pragma once

#include <windows.h>

#include <string>

namespace zidav {

// The module file's full path, read into 260 characters: 0x8007007A when the
// path fills them, the system error when there is no path.
HRESULT GetModulePath(HMODULE module, std::wstring* path);

// Where the type library is looked for when the module file holds none: the
// path with its extension replaced by ".tlb", or ".tlb" appended.
std::wstring TypeLibFallbackPath(const std::wstring& path);

}  // namespace zidav
