// The plug-in handlers that the browser calls through the plug-in function
// table. All cdecl on 32-bit Windows.
#pragma once
#include "npapi/np_types.h"

// The plug-in's name and description, constant and owned by the module.
extern const char kPluginName[];         // ZIDAV_PLUGIN_NAME (cmake/identity.cmake)
extern const char kPluginDescription[];  // ZIDAV_PLUGIN_DESCRIPTION

// Reads just the onload and onsizechanged attributes; pluginType, mode and saved are ignored. On
// success instance->pdata holds the new plug-in, which the later handlers look up there. On
// failure a half-built one is shut down and deleted.
NPError NP_CALLBACK NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                            char* argn[], char* argv[], NPSavedData* saved);
// Deletes the plug-in and clears pdata, so a second call answers NPERR_INVALID_INSTANCE_ERROR.
// Nothing is stored through save.
NPError NP_CALLBACK NPP_Destroy(NPP instance, NPSavedData** save);
// Accepts the stream but leaves *stype as the browser set it.
NPError NP_CALLBACK NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                  uint16_t* stype);
NPError NP_CALLBACK NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NP_CALLBACK NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
int32_t NP_CALLBACK NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NP_CALLBACK NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                              void* buffer);
void NP_CALLBACK NPP_Print(NPP instance, NPPrint* platformPrint);
int16_t NP_CALLBACK NPP_HandleEvent(NPP instance, void* event);
void NP_CALLBACK NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData);
// The type behind value depends on variable: const char* for the two texts, NPBool for XEmbed,
// NPObject* for the scriptable object, whose reference passes to the caller.
NPError NP_CALLBACK NPP_GetValue(NPP instance, NPPVariable variable, void* value);
NPError NP_CALLBACK NPP_SetValue(NPP instance, NPNVariable variable, void* value);
NPBool NP_CALLBACK NPP_GotFocus(NPP instance, NPFocusDirection direction);
void NP_CALLBACK NPP_LostFocus(NPP instance);
void NP_CALLBACK NPP_URLRedirectNotify(NPP instance, const char* url, int32_t status,
                                       void* notifyData);
NPError NP_CALLBACK NPP_ClearSiteData(const char* site, uint64_t flags, uint64_t maxAge);
char** NP_CALLBACK NPP_GetSitesWithData(void);
