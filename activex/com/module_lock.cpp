// The COM module's interlocked lock count.
#include "activex/com/module_lock.h"

#include <windows.h>

namespace zidav {
namespace {
volatile LONG g_lockCount = 0;
}

void ModuleLock() {
    InterlockedIncrement(&g_lockCount);
}
void ModuleUnlock() {
    InterlockedDecrement(&g_lockCount);
}
long ModuleLockCount() {
    return InterlockedCompareExchange(&g_lockCount, 0, 0);
}

}  // namespace zidav
