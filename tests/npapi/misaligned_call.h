// Calls into the module as a browser built by another compiler may: with a
// stack 4 bytes off the 16-byte alignment that gcc's code assumes (32-bit
// Windows only).
#pragma once
#include <cstdint>
#include <initializer_list>

namespace npt {

// Calls fn (cdecl or stdcall) with these 32-bit arguments, first argument
// at a stack address that is 12 modulo 16; the value fn left in eax.
uint32_t CallMisaligned(const void* fn, std::initializer_list<uint32_t> args);

template <class Fn>
uint32_t CallMisaligned(Fn* fn, std::initializer_list<uint32_t> args) {
    return CallMisaligned(reinterpret_cast<const void*>(fn), args);
}

// A pointer as one argument word.
template <class T>
uint32_t Word(T* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace npt
