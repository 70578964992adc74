// Platform seam of the core's thread services: a lock and a per-thread tally,
// neither of which takes storage or can fail once the module is loaded.
#pragma once

namespace zidav {

// A process-wide lock for short critical sections. It is ready from constant
// initialisation and never asks for storage, so taking it cannot fail the way
// a run-time mutex made at its first lock can (and terminate the caller).
class StaticLock {
public:
    constexpr StaticLock() = default;
    StaticLock(const StaticLock&) = delete;
    StaticLock& operator=(const StaticLock&) = delete;

    void Acquire() noexcept;
    void Release() noexcept;

private:
    void* word = nullptr;  // the platform's lock word, all zero when free
};

// Holds a StaticLock for one scope.
class StaticLockHold {
public:
    explicit StaticLockHold(StaticLock& held) noexcept : lock(held) { lock.Acquire(); }
    StaticLockHold(const StaticLockHold&) = delete;
    StaticLockHold& operator=(const StaticLockHold&) = delete;
    ~StaticLockHold() { lock.Release(); }

private:
    StaticLock& lock;
};

// One count per thread, starting at 0, that takes no storage on a thread's
// first use (an emulated thread_local would, through a path that does not
// check its own allocation). Before the module has set it up, and if it
// could not, nothing is counted and the count reads 0.
void AddToThreadTally() noexcept;
unsigned long ThreadTally() noexcept;

}  // namespace zidav
