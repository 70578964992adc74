// Interpreter of the registry scripts (REGISTRY resources) that the module
// applies to register and unregister itself; free of COM and of Windows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "activex/base/hresult.h"

#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#endif

// The answer to a script that does not parse, names an unknown variable or
// asks for something the interpreter does not do. Nothing is written then.
#define REGISTRAR_E_SYNTAX DISP_E_EXCEPTION

namespace zidav {

// Variables substituted for %NAME% before the script is parsed. Names are
// compared without regard to letter case; values are inserted as they stand.
using RegistrarVariables = std::vector<std::pair<std::u16string, std::u16string>>;

// The four top-level keys a script may name (HKCR or HKEY_CLASSES_ROOT, ...).
enum class RegistryRoot {
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kUsers
};

// Whether a value exists and whether it holds a string.
enum class RegistryValueState {
    kAbsent,
    kString,
    kOther
};

// The registry as the interpreter sees it. A key is named by its root and a
// path of names joined by '\' below that root (never empty: a root itself is
// never created, deleted or given values). A value name of u"" is the key's
// default value. Every operation answers an HRESULT and must not throw.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    // S_OK and `exists`; a failure only when the question could not be asked.
    virtual HRESULT KeyExists(RegistryRoot root, const std::u16string& path, bool& exists) = 0;
    // Opens the key, creating it when absent (its parent exists); `created`
    // tells which happened.
    virtual HRESULT CreateKey(RegistryRoot root, const std::u16string& path, bool& created) = 0;
    // Deletes the key with everything below it; S_OK when it was absent.
    virtual HRESULT DeleteTree(RegistryRoot root, const std::u16string& path) = 0;
    // Reads a value of an existing key: its state, and its text when a string.
    virtual HRESULT ReadValue(RegistryRoot root, const std::u16string& path,
                              const std::u16string& name, RegistryValueState& state,
                              std::u16string& text) = 0;
    // Sets a string value of an existing key.
    virtual HRESULT SetStringValue(RegistryRoot root, const std::u16string& path,
                                   const std::u16string& name, const std::u16string& text) = 0;
    // Deletes a value of an existing key; S_OK when it was absent.
    virtual HRESULT DeleteValue(RegistryRoot root, const std::u16string& path,
                                const std::u16string& name) = 0;
    // Whether an existing key has subkeys, and named values (the default
    // value does not count).
    virtual HRESULT QueryKeyContent(RegistryRoot root, const std::u16string& path, bool& hasSubkeys,
                                    bool& hasNamedValues) = 0;
};

// Applies a script in register mode (registerMode true) or remove mode.
//
// The whole script is parsed, with its variables substituted, before the
// registry is touched: REGISTRAR_E_SYNTAX for a malformed script or an
// unknown variable, and nothing is written.
//
// Register mode opens or creates every key named, deleting a ForceRemove
// key's old subtree first, and sets the default and named string values.
// When a step fails, what this call wrote is undone (keys it created are
// deleted, values it set get their previous string back or are deleted) and
// the failing step's HRESULT is returned. A subtree that ForceRemove deleted
// is not brought back.
//
// Remove mode deletes the named values listed, deletes ForceRemove keys
// with their subtrees, and deletes every other key that is left with no
// subkeys and no named values, unless it is marked NoRemove. Keys that are
// absent are skipped. It stops at the first failing step and returns it.
//
// S_OK on success, E_OUTOFMEMORY when memory ran out; never throws.
HRESULT RegistrarApply(const std::u16string& script, const RegistrarVariables& vars,
                       RegistryBackend& registry, bool registerMode);

// The variables both of the module's scripts receive: APPID; Module, the
// module path with every single quote doubled so that it can stand inside a
// script's quotes; Module_Raw, the path unchanged. May throw std::bad_alloc.
RegistrarVariables ModuleVariables(const std::u16string& appId, const std::u16string& modulePath);

}  // namespace zidav
