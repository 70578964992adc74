// The module's NPAPI exports: NP_GetEntryPoints, NP_Initialize, NP_Shutdown, GetPlugin.
#include "np_exports.h"

#include "np_boundary.h"
#include "npn_gate.h"
#include "npp_gate.h"
#include "plugin.h"

extern "C" {

NP_REALIGN NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    if (pluginFuncs == nullptr || pluginFuncs->size != kPluginFuncsSize)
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
}

NP_REALIGN NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* browserFuncs) {
    if (browserFuncs == nullptr)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browserFuncs->version >> 8) != 0)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    try {
        if (!CNPApp::Instance()->SetNetscapeFuncs(browserFuncs))
            return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
    return NPERR_NO_ERROR;
}

NP_REALIGN NPError NP_EXPORT_CALL NP_Shutdown(void) {
    return NPERR_NO_ERROR;
}

NP_REALIGN INPPlugin* GetPlugin(uint32_t id) {
    auto it = PluginRegistry.find(id);
    return it != PluginRegistry.end() ? it->second : nullptr;
}

}  // extern "C"
