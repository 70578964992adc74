// Calls from the browser to the plug-in: the handlers of the plug-in function table.
#include "npapi/npp_gate.h"

#include <cstring>

#include "npapi/np_alloc.h"
#include "npapi/np_boundary.h"
#include "npapi/npn_gate.h"
#include "npapi/plugin.h"
#include "zidav_identity.h"

// Builds, serves and takes apart one CPlugin per NPP as the browser calls in. NPP_New stores the
// instance in the NPP's pdata, the handlers that need it read it back through PluginOf, and
// NPP_Destroy deletes it and clears pdata. Two scope guards carry the clean-up, so it also runs on
// an early return or an exception. Each handler does its work inside an NpBoundary or
// NpBoundaryVoid call. Streams, printing, focus and URL notices get fixed answers and touch no
// instance.
const char kPluginName[] = ZIDAV_PLUGIN_NAME;
// Both arrays have static storage, so NPP_GetValue can hand out their addresses without a copy;
// those pointers hold for as long as the module stays loaded.
const char kPluginDescription[] = ZIDAV_PLUGIN_DESCRIPTION;

namespace {
// The instance that the NPP carries, or null.
CPlugin* PluginOf(NPP instance) {
    // pdata is an untyped pointer, so this cast must name the very type that NPP_New stored there,
    // CPlugin.
    return instance != nullptr ? static_cast<CPlugin*>(instance->pdata) : nullptr;
}

// Holds an instance while NPP_New builds it, and takes apart one that it
// could not finish, however it ended.
class PendingPlugin {
public:
    explicit PendingPlugin(NPP npp) : instance(npp) {}
    PendingPlugin(const PendingPlugin&) = delete;
    PendingPlugin& operator=(const PendingPlugin&) = delete;
    ~PendingPlugin() {
        if (plugin == nullptr)
            return;
        if (instance->pdata == plugin)
            instance->pdata = nullptr;
        try {
            plugin->Shutdown();
        } catch (...) {
            // The instance goes anyway; the browser's failure stays its own.
        }
        zidav::CoreDelete(plugin);
    }
    void Hold(CPlugin* made) noexcept { plugin = made; }
    // The instance is finished and belongs to the NPP now.
    void Release() noexcept { plugin = nullptr; }

private:
    NPP instance;
    CPlugin* plugin = nullptr;
};

// Deletes an instance at NPP_Destroy and clears its NPP, also when its
// shutdown throws.
class DestroyedPlugin {
public:
    DestroyedPlugin(NPP npp, CPlugin* doomed) : instance(npp), plugin(doomed) {}
    DestroyedPlugin(const DestroyedPlugin&) = delete;
    DestroyedPlugin& operator=(const DestroyedPlugin&) = delete;
    ~DestroyedPlugin() {
        zidav::CoreDelete(plugin);
        instance->pdata = nullptr;
    }

private:
    NPP instance;
    CPlugin* plugin;
};
}  // namespace

ZIDAV_ENTRY NPError NP_CALLBACK NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc,
                                        char* argn[], char* argv[], NPSavedData*) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, NPERR_OUT_OF_MEMORY_ERROR, [&]() -> NPError {
        if (instance == nullptr)
            return NPERR_INVALID_INSTANCE_ERROR;
        PendingPlugin pending(instance);
        // Windowless: the value is the boolean itself, passed as the pointer.
        NPN_SetValue(instance, NPPVpluginWindowBool, nullptr);

        CPlugin* plugin = zidav::CoreNew<CPlugin>(instance);
        if (plugin == nullptr)
            return NPERR_OUT_OF_MEMORY_ERROR;
        pending.Hold(plugin);

        PluginAttributes attributes;
        for (int i = 0; argn != nullptr && argv != nullptr && i < argc; ++i) {
            const char* name = argn[i];
            const char* value = argv[i];
            if (name == nullptr || value == nullptr)
                continue;  // never read
            // No storage is answered here, not thrown: see NpText.
            if (std::strcmp(name, "onload") == 0) {
                if (!attributes.onload.Assign(value) ||
                    !zidav::SubstituteFrameId(attributes.onload,
                                              static_cast<int32_t>(plugin->GetId())))
                    return NPERR_OUT_OF_MEMORY_ERROR;
            } else if (std::strcmp(name, "onsizechanged") == 0) {
                if (!attributes.onsizechanged.Assign(value))
                    return NPERR_OUT_OF_MEMORY_ERROR;
            }
        }
        plugin->TakeAttributes(attributes);

        instance->pdata = plugin;
        plugin->OnCreated();
        pending.Release();
        return NPERR_NO_ERROR;
    });
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_Destroy(NPP instance, NPSavedData**) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [&]() -> NPError {
        // A second destroy for the same NPP finds pdata cleared by the first and ends with the
        // invalid-instance answer.
        CPlugin* plugin = PluginOf(instance);
        if (plugin == nullptr)
            return NPERR_INVALID_INSTANCE_ERROR;
        // Declared before Shutdown runs, so the deletion follows it on both the normal and the
        // throwing path.
        DestroyedPlugin destroyed(instance, plugin);
        plugin->Shutdown();
        return NPERR_NO_ERROR;
    });
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [] { return NPERR_NO_ERROR; });
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_DestroyStream(NPP, NPStream*, NPReason) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [] { return NPERR_NO_ERROR; });
}

ZIDAV_ENTRY void NP_CALLBACK NPP_StreamAsFile(NPP, NPStream*, const char*) {
    zidav::NpBoundaryVoid([] {});
}

// Zero bytes can be taken at the moment, which matches NPP_Write below consuming none.
ZIDAV_ENTRY int32_t NP_CALLBACK NPP_WriteReady(NPP, NPStream*) {
    return zidav::NpBoundary(int32_t{0}, [] { return int32_t{0}; });
}

ZIDAV_ENTRY int32_t NP_CALLBACK NPP_Write(NPP, NPStream*, int32_t, int32_t, void*) {
    return zidav::NpBoundary(int32_t{0}, [] { return int32_t{0}; });
}

ZIDAV_ENTRY void NP_CALLBACK NPP_Print(NPP, NPPrint*) {
    zidav::NpBoundaryVoid([] {});
}

ZIDAV_ENTRY int16_t NP_CALLBACK NPP_HandleEvent(NPP instance, void* event) {
    return zidav::NpBoundary(int16_t{0}, [&]() -> int16_t {
        if (PluginOf(instance) == nullptr || event == nullptr)
            return NPERR_INVALID_INSTANCE_ERROR;
        return 0;  // consumed none: the browser handles every event itself
    });
}

ZIDAV_ENTRY void NP_CALLBACK NPP_URLNotify(NPP, const char*, NPReason, void*) {
    zidav::NpBoundaryVoid([] {});
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    // As a number: a browser may ask for variables this enumeration lacks.
    const int asked = variable;
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [&]() -> NPError {
        CPlugin* plugin = PluginOf(instance);
        if (plugin == nullptr)
            return NPERR_INVALID_INSTANCE_ERROR;
        if (value == nullptr)
            return NPERR_GENERIC_ERROR;  // nowhere to put an answer
        switch (asked) {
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
                // A browser table without retainobject gets no object it
                // would not own; one the browser failed to make is null.
                *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
                return zidav::BrowserCanRetain() ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
            default:
                return NPERR_GENERIC_ERROR;
        }
    });
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_SetValue(NPP, NPNVariable, void*) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [] { return NPERR_NO_ERROR; });
}

ZIDAV_ENTRY NPBool NP_CALLBACK NPP_GotFocus(NPP, NPFocusDirection) {
    return zidav::NpBoundary(NPBool{0}, [] { return NPBool{0}; });
}

ZIDAV_ENTRY void NP_CALLBACK NPP_LostFocus(NPP) {
    zidav::NpBoundaryVoid([] {});
}

ZIDAV_ENTRY void NP_CALLBACK NPP_URLRedirectNotify(NPP, const char*, int32_t, void*) {
    zidav::NpBoundaryVoid([] {});
}

ZIDAV_ENTRY NPError NP_CALLBACK NPP_ClearSiteData(const char*, uint64_t, uint64_t) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [] { return NPERR_NO_ERROR; });
}

// A null list names no sites, and leaves the browser nothing to free.
ZIDAV_ENTRY char** NP_CALLBACK NPP_GetSitesWithData(void) {
    return zidav::NpBoundary(static_cast<char**>(nullptr),
                             [] { return static_cast<char**>(nullptr); });
}
