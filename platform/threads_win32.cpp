// The thread seam on Windows: a slim reader/writer lock and a TLS slot.
#include <windows.h>

#include <cstdint>

#include "platform/zidav_threads.h"

namespace zidav {

// SRWLOCK_INIT is all zero and the lock is one pointer: the word is the lock.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

void StaticLock::Acquire() noexcept {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word));
}

void StaticLock::Release() noexcept {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word));
}

namespace {
// A system TLS slot, taken at load and given back at unload. Until it is
// taken (and if it cannot be) nothing is counted: ready is false from
// zero-initialisation.
class TallySlot {
public:
    TallySlot() {
        index = TlsAlloc();
        ready = index != TLS_OUT_OF_INDEXES;
    }
    TallySlot(const TallySlot&) = delete;
    TallySlot& operator=(const TallySlot&) = delete;
    ~TallySlot() {
        if (ready)
            TlsFree(index);
        ready = false;
    }

    void Add() const {
        if (ready)
            TlsSetValue(index, reinterpret_cast<void*>(Get() + 1));
    }
    uintptr_t Get() const { return ready ? reinterpret_cast<uintptr_t>(TlsGetValue(index)) : 0; }

private:
    bool ready;
    DWORD index;
};
TallySlot g_tally;
}  // namespace

void AddToThreadTally() noexcept {
    g_tally.Add();
}

unsigned long ThreadTally() noexcept {
    return static_cast<unsigned long>(g_tally.Get());
}

}  // namespace zidav
