// The other bitness's registry view on 64-bit Windows, where the module's
// twin (ZIDav.dll beside ZIDav64.dll) registers the same classes.
#pragma once

#include <windows.h>

#include "activex/base/handles_win32.h"
#include "core/core_block.h"

namespace zidav {

// The registry-view flag that reaches the other bitness's keys:
// KEY_WOW64_32KEY in a 64-bit module, KEY_WOW64_64KEY in a 32-bit one under
// WoW64, and 0 where there is no other view (32-bit Windows).
REGSAM OtherRegistryView();

// Opens Software\Classes\Interface of the mode's root (HKCU per user, else
// HKLM) in `view` (0: this module's own), for reading, writing and deleting
// below it; the registry's answer, and held empty on a failure.
LONG OpenInterfaceRoot(bool perUser, REGSAM view, UniqueHKey* held);

// Whether the twin registers this class in the other view: a class server
// other than this module. Where a root is not split by bitness (Wine's
// per-user classes) the other view shows this module's own entry, which does
// not count.
bool TwinRegistersClass(const CLSID& clsid, bool perUser);
// Whether the twin registers any of the module's classes.
bool TwinRegistered(bool perUser);

// The "{IID}" texts of the interfaces the module's type library describes
// (it has three), in storage of their own: the registration steps take none.
struct InterfaceIds {
    static constexpr unsigned kMax = 8;
    wchar_t text[kMax][40];
    unsigned count = 0;
};

// The other view's Interface keys for the interfaces of this module's type
// library. RegisterTypeLib writes them in both views (naming the type-library
// marshaler) and UnRegisterTypeLib removes them from both; saved before this
// module's type-library step and written back after it, the other view stays
// as it was: as the twin registered it, or, with no twin registered, without
// any key that names this library (no module of that bitness is there to
// marshal its interfaces), whichever module's steps came before. Other owners'
// keys there stay as they were. Per-user, nothing is saved or written back
// while the twin is not registered.
class TwinInterfaceKeys {
public:
    // Saves the keys named by `interfaceIds`, in one CoreMalloc block. A
    // failure to read them, or to hold what was read (E_OUTOFMEMORY), is the
    // answer, and nothing is saved.
    HRESULT Save(const InterfaceIds& interfaceIds, bool perUser) noexcept;
    // Puts every saved key back as it was, present or absent; answers the
    // first failure, after trying them all.
    HRESULT Restore() const noexcept;

private:
    bool forUser = false;
    CoreBlock<BYTE> saved;  // the keys as they stood, one after another
    size_t savedBytes = 0;
};

}  // namespace zidav
