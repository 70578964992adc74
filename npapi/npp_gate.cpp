// Calls from the browser to the plug-in: the handlers of the plug-in function table.
#include "npp_gate.h"

#include <cstring>
#include <new>

#include "np_alloc.h"
#include "np_boundary.h"
#include "npn_gate.h"
#include "plugin.h"

const char kPluginName[] = "LumenPlugin";
const char kPluginDescription[] = "LumenPlugin plugin.";

namespace {
// The instance that the NPP carries, or null.
CPlugin* PluginOf(NPP instance) {
    return instance != nullptr ? static_cast<CPlugin*>(instance->pdata) : nullptr;
}

// Takes apart an instance that NPP_New could not finish.
void Abandon(NPP instance, CPlugin* plugin) {
    if (plugin == nullptr)
        return;
    if (instance->pdata == plugin)
        instance->pdata = nullptr;
    try {
        plugin->Shutdown();
    } catch (...) {
    }
    NpDelete(plugin);
}
}  // namespace

NP_REALIGN NPError NP_CALLBACK NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc,
                                       char* argn[], char* argv[], NPSavedData*) {
    if (instance == nullptr)
        return NPERR_INVALID_INSTANCE_ERROR;
    CPlugin* plugin = nullptr;
    try {
        // Windowless: the value is the boolean itself, passed as the pointer.
        NPN_SetValue(instance, NPPVpluginWindowBool, nullptr);

        plugin = NpNew<CPlugin>(instance);
        if (plugin == nullptr)
            return NPERR_OUT_OF_MEMORY_ERROR;

        PluginAttributes attributes;
        for (int i = 0; argn != nullptr && argv != nullptr && i < argc; ++i) {
            const char* name = argn[i];
            const char* value = argv[i];
            if (name == nullptr || value == nullptr)
                continue;  // never read
            if (std::strcmp(name, "onload") == 0) {
                attributes.onload = value;
                SubstituteFrameId(attributes.onload, static_cast<int32_t>(plugin->GetId()));
            } else if (std::strcmp(name, "onsizechanged") == 0) {
                attributes.onsizechanged = value;
            }
        }
        plugin->SetAttributes(attributes);

        instance->pdata = plugin;
        plugin->OnCreated();
        return NPERR_NO_ERROR;
    } catch (const std::bad_alloc&) {
        Abandon(instance, plugin);
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        Abandon(instance, plugin);
        return NPERR_GENERIC_ERROR;
    }
}

NP_REALIGN NPError NP_CALLBACK NPP_Destroy(NPP instance, NPSavedData**) {
    CPlugin* plugin = PluginOf(instance);
    if (plugin == nullptr)
        return NPERR_INVALID_INSTANCE_ERROR;
    NPError result = NPERR_NO_ERROR;
    try {
        plugin->Shutdown();
    } catch (...) {
        result = NPERR_GENERIC_ERROR;
    }
    NpDelete(plugin);
    instance->pdata = nullptr;
    return result;
}

NP_REALIGN NPError NP_CALLBACK NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    return NPERR_NO_ERROR;
}

NP_REALIGN NPError NP_CALLBACK NPP_DestroyStream(NPP, NPStream*, NPReason) {
    return NPERR_NO_ERROR;
}

NP_REALIGN void NP_CALLBACK NPP_StreamAsFile(NPP, NPStream*, const char*) {}

NP_REALIGN int32_t NP_CALLBACK NPP_WriteReady(NPP, NPStream*) {
    return 0;
}

NP_REALIGN int32_t NP_CALLBACK NPP_Write(NPP, NPStream*, int32_t, int32_t, void*) {
    return 0;
}

NP_REALIGN void NP_CALLBACK NPP_Print(NPP, NPPrint*) {}

NP_REALIGN int16_t NP_CALLBACK NPP_HandleEvent(NPP instance, void* event) {
    if (PluginOf(instance) == nullptr || event == nullptr)
        return NPERR_INVALID_INSTANCE_ERROR;
    return 0;  // consumed none: the browser handles every event itself
}

NP_REALIGN void NP_CALLBACK NPP_URLNotify(NPP, const char*, NPReason, void*) {}

NP_REALIGN NPError NP_CALLBACK NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    CPlugin* plugin = PluginOf(instance);
    if (plugin == nullptr)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (value == nullptr)
        return NPERR_GENERIC_ERROR;  // nowhere to put an answer
    try {
        switch (variable) {
            case NPPVpluginNameString:
                *static_cast<const char**>(value) = kPluginName;
                return NPERR_NO_ERROR;
            case NPPVpluginDescriptionString:
                *static_cast<const char**>(value) = kPluginDescription;
                return NPERR_NO_ERROR;
            case NPPVpluginNeedsXEmbed:
                *static_cast<NPBool*>(value) = 1;
                return NPERR_NO_ERROR;
            case NPPVpluginScriptableNPObject:
                *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
                return NPERR_NO_ERROR;
            default:
                return NPERR_GENERIC_ERROR;
        }
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NP_REALIGN NPError NP_CALLBACK NPP_SetValue(NPP, NPNVariable, void*) {
    return NPERR_NO_ERROR;
}

NP_REALIGN NPBool NP_CALLBACK NPP_GotFocus(NPP, NPFocusDirection) {
    return 0;
}

NP_REALIGN void NP_CALLBACK NPP_LostFocus(NPP) {}

NP_REALIGN void NP_CALLBACK NPP_URLRedirectNotify(NPP, const char*, int32_t, void*) {}

NP_REALIGN NPError NP_CALLBACK NPP_ClearSiteData(const char*, uint64_t, uint64_t) {
    return NPERR_NO_ERROR;
}

NP_REALIGN char** NP_CALLBACK NPP_GetSitesWithData(void) {
    return nullptr;
}
