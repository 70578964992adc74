// Driving a loaded plug-in module as a browser does.
#include "tools/nphost/browser/plugin_host.h"

#include <algorithm>
#include <cstring>

namespace zidav::nphost {

// Takes a plug-in module through a browser's sequence of calls. Start has the plug-in fill funcs
// and then hands it the browser's own table; Embed, ScriptableObject and Destroy call through
// funcs, so they need a successful GetEntryPoints first, and Stop ends the module's life. Result
// codes are passed on as they come, while breaches of the table's contract go to browser.problems.
NPError Host::GetEntryPoints() {
    // The browser's table: zeroed entries as far as ours go, a pattern
    // behind them that the plug-in must leave alone.
    const unsigned char kBehind = 0xA5;
    // At least as large as funcs, so copying back never reads past the end. With funcsSize 84 and
    // an 80-byte funcs, bytes 80 to 83 keep the pattern.
    std::vector<unsigned char> given(std::max<std::size_t>(funcsSize, sizeof funcs), kBehind);
    std::memset(given.data(), 0, sizeof funcs);
    // The size is the table's first field, so the plug-in finds there how much room it is offered.
    std::memcpy(given.data(), &funcsSize, sizeof funcsSize);
    const std::vector<unsigned char> before = given;
    const NPError result = module.getEntryPoints(reinterpret_cast<NPPluginFuncs*>(given.data()));
    std::memcpy(&funcs, given.data(), sizeof funcs);
    // A refusal has to leave the table as it was, hence the comparison with the copy taken before
    // the call.
    if (result != NPERR_NO_ERROR && given != before)
        browser.problems.push_back("NP_GetEntryPoints refused a table and wrote to it");
    // Stops at the first changed byte, so one overrun gives one note.
    for (std::size_t i = sizeof funcs; i < given.size(); ++i) {
        if (given[i] != kBehind) {
            browser.problems.push_back("NP_GetEntryPoints wrote byte " + std::to_string(i) +
                                       " of a table of " + std::to_string(funcsSize));
            break;
        }
    }
    if (result == NPERR_NO_ERROR && funcs.size != kPluginFuncsSize)
        browser.problems.push_back("NP_GetEntryPoints answered size " + std::to_string(funcs.size));
    return result;
}

NPError Host::Start() {
    const NPError result = GetEntryPoints();
    if (result != NPERR_NO_ERROR)
        return result;
    Browser::FillFuncs(&table, 0);
    return module.initialize(&table);
}

NPError Host::Embed(NPP npp, const std::vector<Attribute>& attributes) {
    std::vector<char*> names, values;
    // The casts only suit NPP_New's char** parameters; the strings stay those of the attributes
    // and are not copied.
    for (const Attribute& a : attributes) {
        names.push_back(const_cast<char*>(a.name));
        values.push_back(const_cast<char*>(a.value));
    }
    return EmbedRaw(npp, static_cast<int16_t>(attributes.size()),
                    names.empty() ? nullptr : names.data(),
                    values.empty() ? nullptr : values.data());
}

NPError Host::EmbedRaw(NPP npp, int16_t argc, char** argn, char** argv) {
    static char mimeType[] = "application/vellum";
    return funcs.newp(mimeType, npp, NP_EMBED, argc, argn, argv, nullptr);
}

NPObject* Host::ScriptableObject(NPP npp, NPError* result) {
    NPObject* object = nullptr;
    const NPError r = funcs.getvalue(npp, NPPVpluginScriptableNPObject, &object);
    if (result != nullptr)
        *result = r;
    // On failure the caller gets null even if the plug-in wrote a pointer.
    return r == NPERR_NO_ERROR ? object : nullptr;
}

NPError Host::Destroy(NPP npp) {
    return funcs.destroy(npp, nullptr);
}

NPError Host::Stop() {
    return module.shutdown();
}

}  // namespace zidav::nphost
