// Loading a plug-in module and driving it the way a browser does.
#pragma once
#include <string>
#include <vector>

#include "npapi/np_exports.h"
#include "npapi/np_types.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace zidav::nphost {

// How the exports are looked up in a loaded DLL.
enum class LookUp {
    kByName,
    kByOrdinal
};

// The four exports of a plug-in module.
struct PluginModule {
    NP_GetEntryPointsFunc getEntryPoints = nullptr;
    NP_InitializeFunc initialize = nullptr;
    NP_ShutdownFunc shutdown = nullptr;
    GetPluginFunc getPlugin = nullptr;
    void* handle = nullptr;  // the loaded library; null for the linked face
};

// Natively the face linked into this program (path is not used); on Windows
// LoadLibrary of path and GetProcAddress of NP_GetEntryPoints, NP_Initialize,
// NP_Shutdown and GetPlugin, by name or by the ordinals 1 to 4. False with a
// message in *error when the module or an export is missing.
bool LoadPluginModule(const std::string& path, LookUp lookUp, PluginModule* module,
                      std::string* error);
// Unloads what LoadPluginModule loaded (nothing for the linked face).
void UnloadPluginModule(PluginModule* module);
// Whether each export's ordinal names the same function as its name (always
// true for the linked face).
bool ExportsAgree(const PluginModule& module, std::string* error);

// A plug-in module found the way a Mozilla-family browser on Windows finds
// one: through the Path of a key under Software\MozillaPlugins.
struct DiscoveredPlugin {
    std::string path;  // the module file, as the key's Path names it (UTF-8)
    std::string key;   // where it was found, e.g. HKLM\Software\MozillaPlugins\@zidav/ZIDav
};
// Goes through the subkeys of HKCU\Software\MozillaPlugins, then of HKLM's,
// takes each one's Path (REG_SZ, or REG_EXPAND_SZ expanded) and reads the
// MIMEType value of that file's version information, in each language its
// Translation names. The first file whose MIMEType lists mimeType (types
// separated by "|", compared without regard to ASCII case) is the answer.
// False when there is none, with one line in *skipped for every key that was
// looked at and why it did not serve. Natively there is no registry: always
// false, with the reason in *skipped.
bool DiscoverPlugin(const std::string& mimeType, DiscoveredPlugin* found,
                    std::vector<std::string>* skipped);

// One module as a browser's plug-in host sees it.
class Host {
public:
    Host(const PluginModule& plugin, Browser& standIn) : module(plugin), browser(standIn) {}

    // NP_GetEntryPoints with a table of funcsSize bytes, then NP_Initialize
    // with the browser's flavour-0 table. The first failure's code.
    NPError Start();
    // Only the first half of Start: NP_GetEntryPoints with a table of
    // funcsSize bytes, for a case that hands over its own browser table.
    // Its first 80 bytes land in funcs; a plug-in that writes past them, or
    // answers with a size other than 80, is noted in the browser's problems.
    NPError GetEntryPoints();
    // NPP_New for "application/vellum", NP_EMBED, with these attributes.
    NPError Embed(NPP npp, const std::vector<Attribute>& attributes);
    // NPP_New with raw arrays and count, as they come.
    NPError EmbedRaw(NPP npp, int16_t argc, char** argn, char** argv);
    // NPP_GetValue(15): the scriptable object with the caller's reference.
    NPObject* ScriptableObject(NPP npp, NPError* result = nullptr);
    NPError Destroy(NPP npp);
    NPError Stop();

    const PluginModule& module;
    Browser& browser;
    // The size of the table that GetEntryPoints passes: this build's own by
    // default; browsers built with later NPAPI headers pass 84.
    uint16_t funcsSize = kPluginFuncsSize;
    NPPluginFuncs funcs{};
    NPNetscapeFuncs table{};
};

}  // namespace zidav::nphost
