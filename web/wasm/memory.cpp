// The program break over the module's linear memory. wasi-libc's own sbrk
// takes only whole 64 KiB pages, and its malloc asks for other sizes once an
// output block grows past a few megabytes (and aborts the module there), so
// this one keeps the break to the byte and grows the memory by pages under it.
#include <cstddef>
#include <cstdint>

namespace {
const uintptr_t kPage = 65536;
uintptr_t g_break = 0;
}  // namespace

extern "C" void* sbrk(intptr_t increment) {
    const uintptr_t end = __builtin_wasm_memory_size(0) * kPage;
    if (g_break == 0)
        g_break = end;
    const uintptr_t old = g_break;
    if (increment < 0) {
        // The memory itself cannot shrink; the break can.
        if (static_cast<uintptr_t>(-increment) > old)
            return reinterpret_cast<void*>(-1);
        g_break = old - static_cast<uintptr_t>(-increment);
        return reinterpret_cast<void*>(old);
    }
    const uintptr_t wanted = old + static_cast<uintptr_t>(increment);
    if (wanted < old)
        return reinterpret_cast<void*>(-1);
    if (wanted > end &&
        __builtin_wasm_memory_grow(0, (wanted - end + kPage - 1) / kPage) == SIZE_MAX)
        return reinterpret_cast<void*>(-1);
    g_break = wanted;
    return reinterpret_cast<void*>(old);
}
