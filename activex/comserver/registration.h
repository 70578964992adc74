// Self-registration: registry scripts, type library and proxy/stub, per machine or per user.
#pragma once

#include <windows.h>

namespace zidav {

// The steps of DllRegisterServer and DllUnregisterServer, in per-user or
// machine-wide mode. The thread locale is 0x0800 while scripts and type
// library are applied and is restored whatever happens.
HRESULT RegisterModuleServer(bool perUser);
// Runs every step even after a failure, best effort, and answers the first
// failure; a rollback of a failed registration is the same call.
HRESULT UnregisterModuleServer(bool perUser);

}  // namespace zidav
