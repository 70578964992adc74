// Driving a loaded plug-in module as a browser does.
#include "plugin_host.h"

namespace zidav::nphost {

NPError Host::GetEntryPoints() {
    // Starts from a cleared table, so no entry from an earlier call survives; size is set before
    // the module sees it.
    funcs = NPPluginFuncs();
    funcs.size = kPluginFuncsSize;
    return module.getEntryPoints(&funcs);
}

NPError Host::Start() {
    // Entry points come first; if they fail, initialize is not called and that error is returned.
    const NPError result = GetEntryPoints();
    if (result != NPERR_NO_ERROR)
        return result;
    Browser::FillFuncs(&table, 0);
    return module.initialize(&table);
}

NPError Host::Embed(NPP npp, const std::vector<Attribute>& attributes) {
    // These arrays only borrow the attributes' strings; the casts fit NPAPI's char** parameters,
    // and an empty list is passed as null pointers with a count of 0.
    std::vector<char*> names, values;
    for (const Attribute& a : attributes) {
        names.push_back(const_cast<char*>(a.name));
        values.push_back(const_cast<char*>(a.value));
    }
    return EmbedRaw(npp, static_cast<int16_t>(attributes.size()),
                    names.empty() ? nullptr : names.data(),
                    values.empty() ? nullptr : values.data());
}

NPError Host::EmbedRaw(NPP npp, int16_t argc, char** argn, char** argv) {
    // Writable storage, because newp takes a non-const char*.
    static char mimeType[] = "application/vellum";
    return funcs.newp(mimeType, npp, NP_EMBED, argc, argn, argv, nullptr);
}

NPObject* Host::ScriptableObject(NPP npp, NPError* result) {
    NPObject* object = nullptr;
    const NPError r = funcs.getvalue(npp, NPPVpluginScriptableNPObject, &object);
    if (result != nullptr)
        *result = r;
    // After an error the caller gets null whatever the plug-in stored in object.
    return r == NPERR_NO_ERROR ? object : nullptr;
}

NPError Host::Destroy(NPP npp) {
    return funcs.destroy(npp, nullptr);
}

NPError Host::Stop() {
    return module.shutdown();
}

}  // namespace zidav::nphost
