// What every function a foreign caller reaches carries: stack realignment, and
// the tripwire that tells when an entry lacks it.
#pragma once

// Hosts and browsers built by other compilers promise only 4-byte stack
// alignment on 32-bit Windows, while gcc's code may assume 16. Every export,
// COM method, class-record entry and plug-in handler is declared ZIDAV_ENTRY.
#if defined(_WIN32) && defined(__i386__)
#define ZIDAV_ENTRY __attribute__((force_align_arg_pointer))
#else
#define ZIDAV_ENTRY
#endif

namespace zidav {

// True when the caller's stack is not 16-byte aligned, which inside the module
// means that the entry it was called from did not realign. The boundary
// helpers of both faces ask it first and refuse the call, so that an entry
// left without ZIDAV_ENTRY shows in tests instead of as a rare fault in SSE
// code. Always false where no realignment is needed.
bool StackMisaligned() noexcept;

}  // namespace zidav
