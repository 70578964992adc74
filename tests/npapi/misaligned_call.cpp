// The misaligning call.
#include "misaligned_call.h"

// uint32_t zidav_call_misaligned(const void* fn, const uint32_t* args, uint32_t count):
// copies the arguments below a 16-byte boundary minus 4, calls, and takes
// the stack back from ebp, so that cdecl and stdcall callees both fit.
extern "C" uint32_t zidav_call_misaligned(const void* fn, const uint32_t* args, uint32_t count);
asm(".text\n"
    ".globl _zidav_call_misaligned\n"
    "_zidav_call_misaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "    leal 0(,%ecx,4), %edx\n"
    "    subl %edx, %esp\n"
    "    andl $-16, %esp\n"
    "    subl $4, %esp\n"
    "    movl %esp, %edi\n"
    "    cld\n"
    "    rep movsl\n"
    "    movl 8(%ebp), %eax\n"
    "    call *%eax\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

namespace npt {

uint32_t CallMisaligned(const void* fn, std::initializer_list<uint32_t> args) {
    return zidav_call_misaligned(fn, args.begin(), static_cast<uint32_t>(args.size()));
}

}  // namespace npt
