// Checks in the manner of Wine's tests over gtest: ok(condition, format, ...)
// is a gtest expectation whose message is printf-formatted, so the COM tests
// read as Wine's own do and report as every other test of the tree.
#pragma once

#include <gtest/gtest.h>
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

// The message of a failed ok(), without the line end Wine's messages carry.
__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string out = text;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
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

// Runs the TESTs of a program that takes one path: gtest's own flags are
// taken out first, then `path` gets the first argument left, widened; COM is
// initialised around the run. The exit status is gtest's, 2 for no path,
// 1 when COM does not start.
inline int RunWithPath(int argc, char** argv, const char* usage, std::wstring& path) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::printf("%s\n", usage);
        return 2;
    }
    for (const char* c = argv[1]; *c; ++c)
        path += static_cast<wchar_t>(*c);
    const HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        std::printf("CoInitialize: %#lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    CoUninitialize();
    return status;
}

}  // namespace wine_test

#define ok(condition, ...) EXPECT_TRUE(condition) << wine_test::Format(__VA_ARGS__)
#define EXPECT_REF(obj, expected)                                                    \
    do {                                                                             \
        ULONG ref_ = wine_test::RefCount(reinterpret_cast<IUnknown*>(obj));          \
        ok(ref_ == static_cast<ULONG>(expected), "expected refcount %lu, got %lu\n", \
           static_cast<ULONG>(expected), ref_);                                      \
    } while (0)
