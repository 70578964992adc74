// Self-registration: registry scripts, type library and proxy/stub, per machine or per user.
#pragma once

#include <windows.h>

namespace zidav {

// The steps of DllRegisterServer and DllUnregisterServer, in per-user or
// machine-wide mode. The thread locale is 0x0800 while scripts and type
// library are applied and is restored whatever happens.
HRESULT RegisterModuleServer(bool perUser);
// Runs every step even after a failure, best effort, and answers the first
// failure.
HRESULT UnregisterModuleServer(bool perUser);
// DllInstall(TRUE): the registration, and after a failure its rollback (the
// unregistration's steps, whose answer is not the answer), which leaves the
// registry as it was. The scripts are parsed before the first write and
// removing takes no storage, so the rollback runs whatever storage is left.
HRESULT InstallModuleServer(bool perUser);

}  // namespace zidav
