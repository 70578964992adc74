// What every function the browser calls carries: stack realignment on i386.
#pragma once

// Browsers built by other compilers promise only 4-byte stack alignment on
// 32-bit Windows; gcc's code may assume 16. Every export, plug-in handler and
// class-record entry realigns on entry. Each of them also catches everything
// (gcc's DWARF unwinding cannot cross the browser's frames) and turns it into
// its own failure answer.
#if defined(_WIN32) && defined(__i386__)
#define NP_REALIGN __attribute__((force_align_arg_pointer))
#else
#define NP_REALIGN
#endif
