// The plug-in module as a DLL: LoadLibrary and GetProcAddress, by name or ordinal.
#include "tools/nphost/browser/plugin_host.h"

#include <windows.h>

#include "core/unique_handle.h"
#include "tools/nphost/browser/windows_path.h"

namespace zidav::nphost {

namespace {
// Loads a plug-in DLL and finds its four exports through kExports, which pairs each name with its
// ordinal. LoadPluginModule fills a PluginModule only when all four are found and leaves the
// library's handle in it; ExportsAgree needs that handle, and UnloadPluginModule frees it and
// clears the pointers.
struct Export {
    const char* name;
    WORD ordinal;
};
const Export kExports[4] = {
    {"NP_GetEntryPoints", 1}, {"NP_Initialize", 2}, {"NP_Shutdown", 3}, {"GetPlugin", 4}};

void CloseLibrary(HMODULE library) {
    FreeLibrary(library);
}
using Library = UniqueNullHandle<HMODULE, &CloseLibrary>;

// GetProcAddress takes an ordinal in place of the name pointer, which is what MAKEINTRESOURCEA
// builds.
FARPROC Resolve(HMODULE library, const Export& e, LookUp lookUp) {
    return lookUp == LookUp::kByName ? GetProcAddress(library, e.name)
                                     : GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal));
}
}  // namespace

bool LoadPluginModule(const std::string& path, LookUp lookUp, PluginModule* module,
                      std::string* error) {
    *module = PluginModule();
    // Library owns the handle for now, so a missing export below unloads the DLL on return.
    Library library(LoadLibraryW(WindowsPath(path).c_str()));
    if (!library) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Same order as kExports: the indexes 0 to 3 used below rely on it.
    FARPROC found[4];
    for (int i = 0; i < 4; ++i) {
        found[i] = Resolve(library.get(), kExports[i], lookUp);
        if (found[i] == nullptr) {
            *error = std::string("no export ") + kExports[i].name + " (ordinal " +
                     std::to_string(kExports[i].ordinal) + ") in " + path;
            return false;
        }
    }
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    module->getEntryPoints =
        reinterpret_cast<NP_GetEntryPointsFunc>(reinterpret_cast<void*>(found[0]));
    module->initialize = reinterpret_cast<NP_InitializeFunc>(reinterpret_cast<void*>(found[1]));
    module->shutdown = reinterpret_cast<NP_ShutdownFunc>(reinterpret_cast<void*>(found[2]));
    module->getPlugin = reinterpret_cast<GetPluginFunc>(reinterpret_cast<void*>(found[3]));
    // From here the module owns the library, and the guard no longer frees it.
    module->handle = library.release();
    return true;
}

// Clearing the module afterwards makes a second call do nothing, and no pointer into the unloaded
// DLL stays behind.
void UnloadPluginModule(PluginModule* module) {
    if (module->handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(module->handle));
    *module = PluginModule();
}

bool ExportsAgree(const PluginModule& module, std::string* error) {
    auto library = static_cast<HMODULE>(module.handle);
    for (const Export& e : kExports) {
        FARPROC byName = GetProcAddress(library, e.name);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal));
        // Two failed lookups would compare equal, hence the separate test for null.
        if (byName == nullptr || byName != byOrdinal) {
            *error = std::string(e.name) + " is not ordinal " + std::to_string(e.ordinal);
            return false;
        }
    }
    return true;
}

}  // namespace zidav::nphost
