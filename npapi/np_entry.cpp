// The module's NPAPI exports: NP_GetEntryPoints, NP_Initialize, NP_Shutdown, GetPlugin.
#include "npapi/np_exports.h"

#include "npapi/np_boundary.h"
#include "npapi/npn_gate.h"
#include "npapi/npp_gate.h"
#include "npapi/plugin.h"

extern "C" {

ZIDAV_ENTRY NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [&]() -> NPError {
        // Later browsers pass a longer table (84 bytes, ending in
        // didComposite); the entries past ours stay as the browser had them.
        if (pluginFuncs == nullptr || pluginFuncs->size < kPluginFuncsSize)
            return NPERR_INVALID_FUNCTABLE_ERROR;
        pluginFuncs->size = kPluginFuncsSize;
        pluginFuncs->version = 24;  // NPAPI 0.24
        pluginFuncs->newp = NPP_New;
        pluginFuncs->destroy = NPP_Destroy;
        // setwindow keeps whatever the browser put there.
        pluginFuncs->newstream = NPP_NewStream;
        pluginFuncs->destroystream = NPP_DestroyStream;
        pluginFuncs->asfile = NPP_StreamAsFile;
        pluginFuncs->writeready = NPP_WriteReady;
        pluginFuncs->write = NPP_Write;
        pluginFuncs->print = NPP_Print;
        pluginFuncs->event = NPP_HandleEvent;
        pluginFuncs->urlnotify = NPP_URLNotify;
        pluginFuncs->javaClass = nullptr;
        pluginFuncs->getvalue = NPP_GetValue;
        pluginFuncs->setvalue = NPP_SetValue;
        pluginFuncs->gotfocus = NPP_GotFocus;
        pluginFuncs->lostfocus = NPP_LostFocus;
        pluginFuncs->urlredirectnotify = NPP_URLRedirectNotify;
        pluginFuncs->clearsitedata = NPP_ClearSiteData;
        pluginFuncs->getsiteswithdata = NPP_GetSitesWithData;
        return NPERR_NO_ERROR;
    });
}

ZIDAV_ENTRY NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* browserFuncs) {
    // Storage failure is the false answer of SetNetscapeFuncs; whatever
    // escapes it is a generic failure.
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [&]() -> NPError {
        if (browserFuncs == nullptr)
            return NPERR_INVALID_FUNCTABLE_ERROR;
        if ((browserFuncs->version >> 8) != 0)
            return NPERR_INCOMPATIBLE_VERSION_ERROR;
        if (!CNPApp::Instance()->SetNetscapeFuncs(browserFuncs))
            return NPERR_OUT_OF_MEMORY_ERROR;
        return NPERR_NO_ERROR;
    });
}

ZIDAV_ENTRY NPError NP_EXPORT_CALL NP_Shutdown(void) {
    return zidav::NpBoundary(NPERR_GENERIC_ERROR, [] { return NPERR_NO_ERROR; });
}

ZIDAV_ENTRY INPPlugin* GetPlugin(uint32_t id) {
    return zidav::NpBoundary(static_cast<INPPlugin*>(nullptr),
                             [&]() -> INPPlugin* { return PluginRegistry.Find(id); });
}

}  // extern "C"
