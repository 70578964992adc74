// A small check harness in the manner of Wine's tests: ok() prints what it
// saw when a check fails, and the program's exit code counts the failures.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdarg>
#include <cstdio>
#include <string>

// The syskind of the module's type library: win32, or win64 in the 64-bit tree.
#if defined(_WIN64)
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

namespace wine_test {

inline int& Failures() {
    static int failures = 0;
    return failures;
}
inline int& Checks() {
    static int checks = 0;
    return checks;
}

__attribute__((format(printf, 4, 5))) inline void Ok(bool condition, const char* file, int line,
                                                     const char* format, ...) {
    ++Checks();
    if (condition)
        return;
    ++Failures();
    std::printf("%s:%d: Test failed: ", file, line);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// The reference count that an AddRef and Release pair reveals.
inline ULONG RefCount(IUnknown* unk) {
    unk->AddRef();
    return unk->Release();
}

// Narrow form of a wide text, for messages.
inline std::string Narrow(const wchar_t* text) {
    if (!text)
        return "(null)";
    std::string out;
    for (; *text; ++text)
        out += (*text < 0x80) ? static_cast<char>(*text) : '?';
    return out;
}

inline int Summary(const char* name) {
    std::printf("%s: %d checks executed, %d failures\n", name, Checks(), Failures());
    return Failures() == 0 ? 0 : 1;
}

}  // namespace wine_test

#define ok(condition, ...) wine_test::Ok((condition), __FILE__, __LINE__, __VA_ARGS__)
#define EXPECT_REF(obj, expected)                                                    \
    do {                                                                             \
        ULONG ref_ = wine_test::RefCount(reinterpret_cast<IUnknown*>(obj));          \
        ok(ref_ == static_cast<ULONG>(expected), "expected refcount %lu, got %lu\n", \
           static_cast<ULONG>(expected), ref_);                                      \
    } while (0)
