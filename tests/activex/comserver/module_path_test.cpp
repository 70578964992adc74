// The module path as registration reads it, and the type library's fallback path.
#include <gtest/gtest.h>

#include "activex/comserver/module_path.h"
#include "tests/activex/comserver/module_test_util.h"

namespace {

TEST(TypeLibFallbackPath, ReplacesOrAppendsTheExtension) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\dir\\ZIDav.dll", L"C:\\dir\\ZIDav.tlb"},
        {L"C:\\dir\\ZIDav", L"C:\\dir\\ZIDav.tlb"},        // no extension
        {L"C:\\dir.d\\ZIDav", L"C:\\dir.d\\ZIDav.tlb"},    // a dot in a folder only
        {L"C:\\dir\\zi.dav.dll", L"C:\\dir\\zi.dav.tlb"},  // the last extension
        {L"/unix/dir.d/ZIDav", L"/unix/dir.d/ZIDav.tlb"},
        {L"ZIDav.dll", L"ZIDav.tlb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moduletest::Narrow(c.expected),
                  moduletest::Narrow(zidav::TypeLibFallbackPath(c.path)))
            << moduletest::Narrow(c.path);
    }
}

TEST(GetModulePath, ThisProgram) {
    std::wstring path;
    ASSERT_EQ(S_OK, zidav::GetModulePath(nullptr, &path));
    wchar_t buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    EXPECT_EQ(moduletest::Narrow(std::wstring(buf, n)), moduletest::Narrow(path));
}

TEST(GetModulePath, UnknownModuleGivesTheSystemError) {
    std::wstring path = L"untouched";
    HMODULE bogus = reinterpret_cast<HMODULE>(0x10);
    HRESULT hr = zidav::GetModulePath(bogus, &path);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32) << std::hex << hr;
    EXPECT_EQ("untouched", moduletest::Narrow(path));
}

}  // namespace
