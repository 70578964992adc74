/* Forced into widl's proxy/stub code: what gcc's C compiler and mingw's headers lack for it. */
#ifndef ZIDAV_PROXY_COMPAT_H
#define ZIDAV_PROXY_COMPAT_H

/* gcc's C has no structured exception handling. The body of a try block
   runs, the cleanup of a finally block runs after it, and an except block is
   never entered: a marshalling fault raised by the RPC run time unwinds to the
   caller's handler instead of being turned into an HRESULT here. */
#include <excpt.h>
#undef GetExceptionCode
#undef AbnormalTermination
// __except is a keyword to the formatter, which would break the macro.
// clang-format off
#define __try if (1)
#define __except(filter) else if (0 && (filter))
#define __finally
#define GetExceptionCode() 0
#define AbnormalTermination() 0
// clang-format on

/* IUnknown's proxy methods live in librpcrt4.a but mingw's rpcproxy.h does
   not declare them. */
struct IUnknown;
struct _GUID;
long __stdcall IUnknown_QueryInterface_Proxy(struct IUnknown* This, const struct _GUID* riid,
                                             void** ppv);
unsigned long __stdcall IUnknown_AddRef_Proxy(struct IUnknown* This);
unsigned long __stdcall IUnknown_Release_Proxy(struct IUnknown* This);

#endif
