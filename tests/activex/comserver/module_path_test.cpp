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
        zidav::ModulePath path;
        wcscpy(path.text, c.path);
        zidav::TypeLibFallbackPath(&path);
        EXPECT_EQ(moduletest::Narrow(c.expected), moduletest::Narrow(path.text))
            << moduletest::Narrow(c.path);
    }
    // The longest path the module can have, without an extension, still fits.
    zidav::ModulePath longest;
    wmemset(longest.text, L'x', zidav::ModulePath::kCapacity - 1);
    zidav::TypeLibFallbackPath(&longest);
    EXPECT_EQ(zidav::ModulePath::kCapacity + 3, wcslen(longest.text));
}

TEST(GetModulePath, ThisProgram) {
    zidav::ModulePath path;
    ASSERT_EQ(S_OK, zidav::GetModulePath(nullptr, &path));
    wchar_t buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    EXPECT_EQ(moduletest::Narrow(std::wstring(buf, n)), moduletest::Narrow(path.text));
}

TEST(GetModulePath, UnknownModuleGivesTheSystemError) {
    zidav::ModulePath path;
    wcscpy(path.text, L"untouched");
    HMODULE bogus = reinterpret_cast<HMODULE>(0x10);
    HRESULT hr = zidav::GetModulePath(bogus, &path);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32) << std::hex << hr;
    EXPECT_EQ("untouched", moduletest::Narrow(path.text));
}

}  // namespace
