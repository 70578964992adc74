// The thread seam natively: a spin lock on the word and a thread_local count,
// which glibc's native TLS provides without a lazy allocation.
#include <sched.h>

#include "platform/zidav_threads.h"

namespace zidav {
namespace {
void* const kHeld = reinterpret_cast<void*>(1);
}  // namespace

// The sections it guards are a few dozen instructions, so a waiter yields
// rather than sleeps.
void StaticLock::Acquire() noexcept {
    for (;;) {
        void* expected = nullptr;
        if (__atomic_compare_exchange_n(&word, &expected, kHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return;
        sched_yield();
    }
}

void StaticLock::Release() noexcept {
    __atomic_store_n(&word, nullptr, __ATOMIC_RELEASE);
}

namespace {
thread_local unsigned long t_tally = 0;
}  // namespace

void AddToThreadTally() noexcept {
    ++t_tally;
}

unsigned long ThreadTally() noexcept {
    return t_tally;
}

}  // namespace zidav
