// The entry point of ZIDav.dll, which serves both faces: the merged
// proxy/stub and the module object are set up on load, and what the run time
// holds is given back when FreeLibrary unloads the image.
#include <windows.h>

#include "activex/comserver/module.h"
#include "activex/comserver/proxy.h"
#include "platform/runtime_threads.h"
#include "platform/entry.h"

extern "C" ZIDAV_ENTRY BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    PrxDllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_ATTACH && !g_zipModule.SetUpSucceeded())
        return FALSE;
    // FreeLibrary (reserved is null): what the run time holds per thread and
    // per load would otherwise outlive the image. At process exit nothing is
    // given back: other threads were stopped wherever they were.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        zidav::ReleaseRunTimeAtUnload();
    return TRUE;
}
