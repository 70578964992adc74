// The stack tripwire of ZIDAV_ENTRY.
#include "platform/entry.h"

#if defined(_WIN32) && defined(__i386__)
// Written in assembly so that the compiler, which assumes an aligned stack,
// cannot fold the test away. At entry, esp + 4 is the caller's stack pointer
// at its call instruction, which gcc keeps 16-byte aligned.
extern "C" int zidav_stack_misaligned(void);
asm(".text\n"
    ".globl _zidav_stack_misaligned\n"
    "_zidav_stack_misaligned:\n"
    "    leal 4(%esp), %eax\n"
    "    andl $15, %eax\n"
    "    ret\n");

bool zidav::StackMisaligned() noexcept {
    return zidav_stack_misaligned() != 0;
}
#else
bool zidav::StackMisaligned() noexcept {
    return false;
}
#endif
