// The registry-script interpreter on the real Windows registry, fed from the
// module's REGISTRY resources.
#pragma once

#include <windows.h>

#include "activex/registrar/registrar.h"

namespace zidav {

// Applies REGISTRY resource `resourceId` of `module` (ANSI text, found
// whatever its language) in register or remove mode. In per-user mode the
// script's HKCR stands for HKEY_CURRENT_USER\Software\Classes instead of
// HKEY_CLASSES_ROOT. Answers S_OK, the system error of a missing resource or
// a failed registry call as HRESULT_FROM_WIN32, REGISTRAR_E_SYNTAX for a
// malformed script, E_OUTOFMEMORY; never throws.
//
// keepSharedKeys (remove mode): the keys of the classes root that the 32- and
// 64-bit registry views share (all but the CLSID subtree, e.g. ProgIDs) stay,
// for a twin module of the other bitness that still registers the class.
HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, bool registerMode, bool perUser,
                                   const RegistrarVariables& vars, bool keepSharedKeys = false);

// The real registry, for RegistrarApply. In per-user mode ClassesRoot keys
// go under HKEY_CURRENT_USER\Software\Classes.
class Win32RegistryBackend : public RegistryBackend {
public:
    explicit Win32RegistryBackend(bool forUser, bool keepShared = false)
        : perUser(forUser), keepSharedKeys(keepShared) {}

    HRESULT KeyExists(RegistryRoot root, const std::u16string& path, bool& exists) override;
    HRESULT CreateKey(RegistryRoot root, const std::u16string& path, bool& created) override;
    HRESULT DeleteTree(RegistryRoot root, const std::u16string& path) override;
    HRESULT ReadValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                      RegistryValueState& state, std::u16string& text) override;
    HRESULT SetStringValue(RegistryRoot root, const std::u16string& path,
                           const std::u16string& name, const std::u16string& text) override;
    HRESULT DeleteValue(RegistryRoot root, const std::u16string& path,
                        const std::u16string& name) override;
    HRESULT QueryKeyContent(RegistryRoot root, const std::u16string& path, bool& hasSubkeys,
                            bool& hasNamedValues) override;

private:
    // The predefined key and the full path below it for a script's key.
    HKEY Base(RegistryRoot root) const;
    std::wstring FullPath(RegistryRoot root, const std::u16string& path) const;

    bool perUser;
    bool keepSharedKeys;  // DeleteTree leaves classes-root keys outside CLSID
};

}  // namespace zidav
