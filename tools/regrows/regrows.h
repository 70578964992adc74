// The module's COM registration computed off-line: the registry scripts, the
// type library's and the proxy/stub's entries, as rows of a Windows Installer
// Registry table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "activex/registrar/memory_registry.h"
#include "activex/registrar/registrar.h"

namespace zidav {

// What the interface definition declares, as far as registration needs it.
struct IdlInterface {
    std::string name;
    std::string iid;  // braced, upper case
    bool dispinterface = false;
    bool dual = false;
    bool oleautomation = false;
    bool inLibrary = false;  // named inside the library block, so in the type library
    int methods = 0;         // declared in its own body, not inherited
};

struct IdlLibrary {
    std::string name;
    std::string libid;  // braced, upper case
    std::string version;
};

struct IdlContent {
    IdlLibrary library;
    std::vector<IdlInterface> interfaces;  // in the order they are defined
};

// Reads the interfaces and the library from IDL text. False, with `error`
// set, when the text has no library or a definition lacks its uuid.
bool ScanIdl(const std::string& text, IdlContent& content, std::string& error);

// Where the rows put the installed file's path and its folder: texts that no
// script or definition holds, replaced by Windows Installer references when
// the rows are written.
inline constexpr char16_t kModuleToken[] = u"\x7fMODULE\x7f";
inline constexpr char16_t kFolderToken[] =
    u"\x7f"
    u"FOLDER\x7f";

// What a registration adds that no script holds: the type library's entries
// (RegisterTypeLib) and then the merged proxy/stub's (NdrDllRegisterProxy),
// whose interface entries replace the type library's where both write.
// `libFlags` is the library's LIBFLAGS as RegisterTypeLib writes them;
// `platform` the subkey that names the file: "win32" for the 32-bit module,
// "win64" for the 64-bit one. Without `helpDir` the rows leave HELPDIR to
// the other module's registration: RegisterTypeLib writes it only when it
// creates the key, so the module registered first names its folder there.
void AddTypeLibrary(MemoryKey& classes, const IdlContent& idl, unsigned libFlags,
                    const std::u16string& platform = u"win32", bool helpDir = true);
void AddProxyStub(MemoryKey& classes, const IdlContent& idl);

// The keys below HKEY_CLASSES_ROOT in `registered` that applying the scripts
// again deletes before it writes them (ForceRemove), topmost only: `apply`
// runs the scripts in register mode over a copy of `registered` that holds a
// marker key below every key, and the keys whose marker is gone are the
// answer. False when `apply` fails.
template <typename Apply>
bool ForceRemovedKeys(const MemoryRegistry& registered, Apply apply,
                      std::vector<std::u16string>& keys);

// Options for writing the Registry table.
struct RowOptions {
    std::string component;       // Component_ of every row
    std::string fileKey;         // File key of the module: [#fileKey]
    std::string folderProperty;  // property holding the module's folder without its last '\'
    std::string keyPrefix;       // put before every key, e.g. "Software\Classes\"
    std::string idPrefix;        // row identifiers are idPrefix + a number
};

// The rows, in IDT form, of every value below `root` and of every key that
// has neither values nor subkeys (Name "*": made on install, removed on
// uninstall). Rows use the root that follows ALLUSERS (-1). Key, name and
// value are Formatted text: '[' and ']' are escaped, a value starting with
// '#' gets a second one. False, with `error` set, for text that the table
// cannot carry (non-ASCII, tabs, line ends).
bool WriteRegistryRows(const MemoryKey& root, const RowOptions& options, bool withHeader,
                       std::string& out, std::string& error);

// The RemoveRegistry rows, in IDT form, that delete each of `keys` with its
// subtree on install (Name "-"), as ForceRemove does before regsvr32 writes.
bool WriteRemoveRows(const std::vector<std::u16string>& keys, const RowOptions& options,
                     std::string& out, std::string& error);

// A key name that no script writes.
inline constexpr char16_t kMarker[] = u"\x7fmarker\x7f";

namespace detail {
void AddMarkers(MemoryKey& key);
void CollectUnmarked(const MemoryKey& registered, const MemoryKey& probe,
                     const std::u16string& path, std::vector<std::u16string>& keys);
}  // namespace detail

template <typename Apply>
bool ForceRemovedKeys(const MemoryRegistry& registered, Apply apply,
                      std::vector<std::u16string>& keys) {
    MemoryRegistry probe = registered;
    for (auto& sub : probe.Root(RegistryRoot::kClassesRoot).subkeys)
        detail::AddMarkers(sub.second);
    if (!apply(probe))
        return false;
    keys.clear();
    detail::CollectUnmarked(registered.Root(RegistryRoot::kClassesRoot),
                            probe.Root(RegistryRoot::kClassesRoot), u"", keys);
    return true;
}

// The module's scripts name only HKEY_CLASSES_ROOT, the one root the rows
// carry: a write hook for a MemoryRegistry that refuses the others with
// E_INVALIDARG.
HRESULT ClassesRootOnly(RegistryRoot root, const std::u16string& path);

}  // namespace zidav
