// What the module's statically linked run time holds per thread and per load,
// given back when the module is unloaded.
#pragma once

namespace zidav {

// Called once from DllMain when FreeLibrary unloads the module (not at process
// exit): runs the run time's per-thread destructors for every thread that still
// has values, gives back their slots and the static locks the run time made,
// and frees the C++ run time's emergency exception buffer. Nothing of the
// module may run on another thread by then.
void ReleaseRunTimeAtUnload();

}  // namespace zidav
