// The thread services the statically linked run time takes from winpthreads,
// answered so that unloading the module gives everything back.
//
// libgcc (emulated TLS, the 32-bit unwinder's frame registry) and libstdc++
// call pthread_once, the pthread key functions and pthread mutexes. winpthreads
// answers once and keys with a record per calling thread (an event, a duplicate
// of the thread's handle, a TLS index) that it frees only when the thread
// exits, and makes a static mutex's storage at its first lock, freed only by
// pthread_mutex_destroy, which static mutexes never see. Linked into a DLL, all
// of it outlived FreeLibrary, once per load. The module's link routes those
// calls here (-Wl,--wrap, the link options of zidav_runtime_threads in
// platform/CMakeLists.txt): once and keys run on the system's own primitives,
// which keep nothing per thread but a fiber-local value; mutexes still go to
// winpthreads, and the ones inside the image are remembered so that unloading
// can destroy them.
#include "platform/runtime_threads.h"

#include <windows.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace __gnu_cxx {
// libstdc++'s own release of the emergency exception buffer it makes at load.
void __freeres();
}  // namespace __gnu_cxx

extern "C" {
int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);
int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
int __real_pthread_mutex_destroy(pthread_mutex_t* mutex);
// The image's writable data, .data through .bss, as the linker lays it out:
// where static mutexes live.
extern char g_imageDataStart[] __asm__("__data_start__");
extern char g_imageDataEnd[] __asm__("__bss_end__");
}

namespace {

// Keys: one fiber-local slot each, whose callback runs the key's destructor
// when a thread ends and, through FlsFree at unload, for every thread still
// holding a value. Emulated TLS takes one key.
constexpr size_t kKeySlots = 8;

struct KeySlot {
    std::atomic<DWORD> fls{0};  // the FLS index + 1; 0 while the slot is free
    std::atomic<void (*)(void*)> destructor{nullptr};
};
KeySlot g_keys[kKeySlots];
std::atomic_flag g_keysBusy = ATOMIC_FLAG_INIT;

template <size_t N>
void WINAPI RunDestructor(void* value) {
    void (*destructor)(void*) = g_keys[N].destructor.load(std::memory_order_acquire);
    if (value && destructor)
        destructor(value);
}

template <size_t... N>
constexpr std::array<PFLS_CALLBACK_FUNCTION, sizeof...(N)> MakeCallbacks(
    std::index_sequence<N...>) {
    return {&RunDestructor<N>...};
}
constexpr auto kCallbacks = MakeCallbacks(std::make_index_sequence<kKeySlots>());

DWORD FlsIndexOf(pthread_key_t key) {
    return key < kKeySlots ? g_keys[key].fls.load(std::memory_order_acquire) : 0;
}

// pthread_once_t states besides PTHREAD_ONCE_INIT (0).
constexpr long kOnceRunning = 1;
constexpr long kOnceDone = 2;

// Static mutexes winpthreads has made storage for. More than fit are left to
// leak rather than fail a lock.
constexpr size_t kTrackedMutexes = 64;
std::atomic<pthread_mutex_t*> g_mutexes[kTrackedMutexes];
// Set once the unload has destroyed them: what is left of the unload runs under
// the loader lock, so the image's own mutexes lock nothing from then on.
std::atomic<bool> g_unloading{false};

bool InImage(const pthread_mutex_t* mutex) {
    const auto p = reinterpret_cast<uintptr_t>(mutex);
    return p >= reinterpret_cast<uintptr_t>(g_imageDataStart) &&
           p < reinterpret_cast<uintptr_t>(g_imageDataEnd);
}

bool Retired(const pthread_mutex_t* mutex) {
    return g_unloading.load(std::memory_order_acquire) && InImage(mutex);
}

void Remember(pthread_mutex_t* mutex) {
    if (!InImage(mutex))
        return;
    for (std::atomic<pthread_mutex_t*>& slot : g_mutexes) {
        pthread_mutex_t* seen = slot.load(std::memory_order_acquire);
        if (seen == mutex)
            return;
        if (!seen && (slot.compare_exchange_strong(seen, mutex) || seen == mutex))
            return;
    }
}

void Forget(pthread_mutex_t* mutex) {
    for (std::atomic<pthread_mutex_t*>& slot : g_mutexes) {
        pthread_mutex_t* expected = mutex;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

}  // namespace

extern "C" {

int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    if (InterlockedCompareExchange(once, kOnceRunning, PTHREAD_ONCE_INIT) == PTHREAD_ONCE_INIT) {
        try {
            init();
        } catch (...) {
            // Not done: the next caller runs it again, as winpthreads does.
            InterlockedExchange(once, PTHREAD_ONCE_INIT);
            throw;
        }
        InterlockedExchange(once, kOnceDone);
        return 0;
    }
    // Only a first call racing another waits, for as long as init runs.
    while (InterlockedCompareExchange(once, kOnceDone, kOnceDone) != kOnceDone)
        SwitchToThread();
    return 0;
}

int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    while (g_keysBusy.test_and_set(std::memory_order_acquire))
        SwitchToThread();
    int rc = EAGAIN;
    for (size_t i = 0; i < kKeySlots; ++i) {
        if (g_keys[i].fls.load(std::memory_order_relaxed) != 0)
            continue;
        g_keys[i].destructor.store(destructor, std::memory_order_release);
        const DWORD fls = FlsAlloc(kCallbacks[i]);
        if (fls != FLS_OUT_OF_INDEXES) {
            g_keys[i].fls.store(fls + 1, std::memory_order_release);
            *key = static_cast<pthread_key_t>(i);
            rc = 0;
        }
        break;
    }
    g_keysBusy.clear(std::memory_order_release);
    return rc;
}

int __wrap_pthread_key_delete(pthread_key_t key) {
    if (key >= kKeySlots)
        return EINVAL;
    // Deleting a key runs no destructors.
    g_keys[key].destructor.store(nullptr, std::memory_order_release);
    const DWORD fls = g_keys[key].fls.exchange(0);
    if (!fls)
        return EINVAL;
    FlsFree(fls - 1);
    return 0;
}

void* __wrap_pthread_getspecific(pthread_key_t key) {
    const DWORD fls = FlsIndexOf(key);
    if (!fls)
        return nullptr;
    // FlsGetValue clears the last error, which callers of the run time keep.
    const DWORD lastError = GetLastError();
    void* value = FlsGetValue(fls - 1);
    SetLastError(lastError);
    return value;
}

int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
    const DWORD fls = FlsIndexOf(key);
    if (!fls)
        return EINVAL;
    return FlsSetValue(fls - 1, const_cast<void*>(value)) ? 0 : ENOMEM;
}

int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
    const int rc = __real_pthread_mutex_init(mutex, attr);
    if (rc == 0)
        Remember(mutex);
    return rc;
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (Retired(mutex))
        return 0;
    Remember(mutex);
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (Retired(mutex))
        return 0;
    Remember(mutex);
    return __real_pthread_mutex_trylock(mutex);
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (Retired(mutex))
        return 0;
    return __real_pthread_mutex_unlock(mutex);
}

int __wrap_pthread_mutex_destroy(pthread_mutex_t* mutex) {
    if (Retired(mutex))
        return 0;
    Forget(mutex);
    return __real_pthread_mutex_destroy(mutex);
}

}  // extern "C"

namespace zidav {

void ReleaseRunTimeAtUnload() {
    // Every thread's values first: their destructors may still take a lock.
    for (KeySlot& slot : g_keys) {
        if (const DWORD fls = slot.fls.exchange(0))
            FlsFree(fls - 1);
    }
    g_unloading.store(true, std::memory_order_release);
    // Two first locks at once may have remembered a mutex twice: destroy it once.
    for (size_t i = 0; i < kTrackedMutexes; ++i) {
        pthread_mutex_t* mutex = g_mutexes[i].exchange(nullptr);
        if (!mutex)
            continue;
        for (size_t j = i + 1; j < kTrackedMutexes; ++j) {
            pthread_mutex_t* expected = mutex;
            g_mutexes[j].compare_exchange_strong(expected, nullptr);
        }
        __real_pthread_mutex_destroy(mutex);
    }
    __gnu_cxx::__freeres();
}

}  // namespace zidav
