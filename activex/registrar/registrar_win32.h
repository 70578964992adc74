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
// malformed script, E_OUTOFMEMORY; never throws. Its storage comes from the
// core's allocator (CoreMalloc).
//
// keepSharedKeys (remove mode): the keys of the classes root that the 32- and
// 64-bit registry views share (all but the CLSID subtree, e.g. ProgIDs) stay,
// for a twin module of the other bitness that still registers the class.
HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, bool registerMode, bool perUser,
                                   const RegistrarVariables& vars,
                                   bool keepSharedKeys = false) noexcept;

// The storage of the module's registration: the core's allocator.
const RegistrarStorage& ModuleStorage();

// The two halves of UpdateRegistryFromResource, for a caller that parses
// its scripts before it writes anything: loading resource `resourceId` and
// parsing it into `script` (which takes all the storage), and applying a
// parsed script to the real registry.
HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, const RegistrarVariables& vars,
                           ParsedScript& script) noexcept;
HRESULT ApplyRegistryScript(const ParsedScript& script, bool registerMode, bool perUser,
                            bool keepSharedKeys = false) noexcept;

// The real registry, for RegistrarApply. In per-user mode ClassesRoot keys
// go under HKEY_CURRENT_USER\Software\Classes. Only ReadValue takes storage
// (for the text it reads), so that what undoes a failed script cannot fail
// for want of it.
class Win32RegistryBackend : public RegistryBackend {
public:
    explicit Win32RegistryBackend(bool forUser, bool keepShared = false)
        : perUser(forUser), keepSharedKeys(keepShared) {}

    HRESULT KeyExists(RegistryRoot root, const char16_t* path, bool& exists) override;
    HRESULT CreateKey(RegistryRoot root, const char16_t* path, bool& created) override;
    HRESULT DeleteTree(RegistryRoot root, const char16_t* path) override;
    HRESULT ReadValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                      RegistryValueState& state, RegistryText& text) override;
    HRESULT SetStringValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                           const char16_t* text) override;
    HRESULT DeleteValue(RegistryRoot root, const char16_t* path, const char16_t* name) override;
    HRESULT QueryKeyContent(RegistryRoot root, const char16_t* path, bool& hasSubkeys,
                            bool& hasNamedValues) override;

private:
    bool perUser;
    bool keepSharedKeys;  // DeleteTree leaves classes-root keys outside CLSID
};

}  // namespace zidav
