// The misaligning call thunk and the entry offset probe, in assembly: code
// that the compiler builds keeps the stack aligned and cannot do either.
#include "tests/platform/misaligned_call.h"

#if !defined(_WIN32) || !defined(__i386__)
#error "the stack alignment test is for 32-bit Windows"
#endif

asm(".text\n"
    ".globl _zidav_call_misaligned\n"
    "_zidav_call_misaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"  // words
    "    movl 16(%ebp), %ecx\n"  // count
    // esp = the first 16-byte boundary below room for the words, less 16,
    // plus k: the callee's esp + 4 is then 16n + k.
    "    leal (,%ecx,4), %eax\n"
    "    movl %esp, %edi\n"
    "    subl %eax, %edi\n"
    "    andl $-16, %edi\n"
    "    subl $16, %edi\n"
    "    movl 20(%ebp), %eax\n"
    "    andl $15, %eax\n"
    "    addl %eax, %edi\n"
    "    movl %edi, %esp\n"
    "    cld\n"
    "    rep movsl\n"
    "    call *8(%ebp)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n"
    ".globl _zidav_entry_offset\n"
    "_zidav_entry_offset:\n"
    "    leal 4(%esp), %eax\n"
    "    andl $15, %eax\n"
    "    ret\n");
