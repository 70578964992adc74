// The COM module's lock count: one lock per live object, enumerator, held
// class factory and outstanding LockServer(TRUE). Changed only by interlocked
// operations, since the exports may be called on any thread.
#pragma once

namespace zidav {

void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

}  // namespace zidav
