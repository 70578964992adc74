// The plug-in module as the linked NPAPI face (native builds).
#include "tools/nphost/browser/plugin_host.h"

namespace zidav::nphost {

// Fills the module table with the NPAPI functions linked into the program, so loading cannot fail
// and there is no library to free. Agreement of exports holds trivially, and discovery gives up at
// once with a reason in skipped.
bool LoadPluginModule(const std::string&, LookUp, PluginModule* module, std::string*) {
    module->getEntryPoints = NP_GetEntryPoints;
    module->initialize = NP_Initialize;
    module->shutdown = NP_Shutdown;
    module->getPlugin = GetPlugin;
    module->handle = nullptr;
    return true;
}

void UnloadPluginModule(PluginModule* module) {
    *module = PluginModule();
}

bool ExportsAgree(const PluginModule&, std::string*) {
    return true;
}

bool DiscoverPlugin(const std::string&, DiscoveredPlugin*, std::vector<std::string>* skipped) {
    skipped->push_back("plug-in discovery reads the Windows registry; this build has none");
    return false;
}

}  // namespace zidav::nphost
