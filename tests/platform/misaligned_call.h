// Calls a function the way a caller built by another compiler may: with the
// stack at its call instruction misaligned by 4, 8 or 12 bytes (32-bit x86).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

extern "C" {
// Copies count 32-bit words onto the stack so that esp = 16n + k at the call
// of fn, calls it and answers its edx:eax. esp is restored from the frame,
// so fn may be stdcall (pops its arguments) or cdecl (leaves them).
uint64_t zidav_call_misaligned(const void* fn, const uint32_t* words, uint32_t count, uint32_t k);
// What a function sees at its entry: (esp + 4) & 15, its caller's offset.
int zidav_entry_offset(void);
}

namespace zidav {

// The stack offsets a foreign caller may leave, 0 being the control.
constexpr unsigned kStackOffsets[] = {0, 4, 8, 12};

// One argument as the 32-bit word it occupies on the stack.
template <class T>
uint32_t StackWord(T value) {
    static_assert(sizeof(T) <= 4, "only one-word arguments");
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    else if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else
        return static_cast<uint32_t>(value);
}

// fn(args...) with the stack misaligned by k, its answer as type R. Only
// the low bytes of eax that R occupies are meaningful: a bool or a 16-bit
// NPError leaves the rest undefined.
template <class R, class... Args>
R CallMisaligned(unsigned k, const void* fn, Args... args) {
    const uint32_t words[sizeof...(Args) + 1] = {StackWord(args)..., 0};
    const uint64_t raw = zidav_call_misaligned(fn, words, sizeof...(Args), k);
    if constexpr (std::is_same_v<R, bool>)
        return (raw & 0xFF) != 0;
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<uintptr_t>(static_cast<uint32_t>(raw)));
    else
        return static_cast<R>(static_cast<std::make_unsigned_t<R>>(raw));
}

// A function pointer of any type as the thunk takes it.
template <class Fn>
const void* Code(Fn fn) {
    static_assert(std::is_pointer_v<Fn> && sizeof(Fn) == sizeof(void*), "a function pointer");
    const void* code;
    std::memcpy(&code, &fn, sizeof code);
    return code;
}

// The code behind a virtual method of object, read from its table. gcc's
// pointer to a virtual member holds 1 + the slot's byte offset in the table;
// null when method is not such a pointer.
template <class C, class M>
const void* VtableEntry(C* object, M C::*method) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(method) == sizeof(raw), "gcc's pointer to member function");
    std::memcpy(&raw, &method, sizeof raw);
    if ((raw.ptr & 1) == 0 || raw.adj != 0)
        return nullptr;
    const void* const* table = *reinterpret_cast<const void* const* const*>(object);
    return table[(raw.ptr - 1) / sizeof(void*)];
}

}  // namespace zidav
