// The module's four NPAPI exports (ordinals 1 to 4), for hosts linked to the face.
#pragma once
#include <cstdint>

#include "npapi/inpplugin.h"
#include "npapi/np_types.h"

extern "C" {
// Fills the first sizeof(NPPluginFuncs) bytes of this build's layout (80 on
// 32-bit, 160 on 64-bit) of the browser's plug-in function table, which must
// declare at least that size; bytes past them are not touched.
NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
// Copies the browser function table once; later calls keep the first copy.
NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* browserFuncs);
// Does nothing; the copy lives until the module is unloaded.
NPError NP_EXPORT_CALL NP_Shutdown(void);
// The live instance with this id, or null. cdecl.
INPPlugin* GetPlugin(uint32_t id);
}

typedef INPPlugin* (*GetPluginFunc)(uint32_t id);
