// Reads ZIDav.dll's version information as a browser does: the MIME type sits
// in 040904b0 only, and each block carries its own versions.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/nphost/browser/windows_path.h"

namespace {
// Loads the version resource of the module named on the command line into one buffer, then queries
// that buffer for string values, the translation pair and the fixed block. Results go through
// Expect, which prints a line and counts failures here, so one wrong value does not hide the
// others. Only a missing argument or an unreadable resource ends the run early, with exit code 2
// or 1. Otherwise the exit code is 1 when a check failed and 0 when none did.
int g_failures = 0;

// The module's own file name in this tree: ZIDav.dll, or ZIDav64.dll in the 64-bit one.
const std::wstring kModuleName = L"" ZIDAV_DLL_NAME;

void Expect(bool ok, const char* what, const std::wstring& seen) {
    std::printf("[%s] %s (%ls)\n", ok ? " ok " : "FAIL", what, seen.c_str());
    if (!ok)
        ++g_failures;
}

// The string value at this key, or "(none)".
std::wstring Value(std::vector<unsigned char>& info, const wchar_t* key, bool* found) {
    // VerQueryValueW answers with a pointer into info, so the text is copied into a wstring, up to
    // its terminating null.
    void* data = nullptr;
    UINT length = 0;
    *found = VerQueryValueW(info.data(), key, &data, &length) != 0 && data != nullptr;
    return *found ? std::wstring(static_cast<const wchar_t*>(data)) : std::wstring(L"(none)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: npapi_version_resource ZIDav.dll\n");
        return 2;
    }
    const std::wstring path = zidav::nphost::WindowsPath(argv[1]);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        std::printf("[FAIL] no version information in %s\n", argv[1]);
        return 1;
    }
    // The pointers queried below all point into this buffer, so it must not be resized or freed
    // while they are in use.
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        std::printf("[FAIL] GetFileVersionInfoW\n");
        return 1;
    }

    // The string values of both blocks; null where a block must not hold one.
    const struct {
        // Relative to \StringFileInfo\, which the loop puts in front.
        const wchar_t* key;
        const wchar_t* expected;
        const char* what;
    } strings[] = {
        {L"040904b0\\MIMEType", L"application/vellum", "040904b0 MIMEType"},
        {L"040904b0\\FileVersion", L"1.0.0.1", "040904b0 FileVersion"},
        {L"040904b0\\ProductVersion", L"1.0.0.1", "040904b0 ProductVersion"},
        {L"040904b0\\InternalName", kModuleName.c_str(), "040904b0 InternalName"},
        {L"040904b0\\OriginalFilename", kModuleName.c_str(), "040904b0 OriginalFilename"},
        {L"040904b0\\ProductName", L"LumenPlugin", "040904b0 ProductName (plug-in name)"},
        {L"040904b0\\FileDescription", L"LumenPlugin plugin.",
         "040904b0 FileDescription (plug-in description)"},
        {L"040904b0\\FileExtents", nullptr, "040904b0 has no FileExtents"},
        {L"040904b0\\FileOpenName", nullptr, "040904b0 has no FileOpenName"},
        {L"080404b0\\MIMEType", nullptr, "080404b0 has no MIMEType"},
        {L"080404b0\\FileVersion", L"5.5.3.0", "080404b0 FileVersion"},
        {L"080404b0\\ProductVersion", L"5.5.3.0", "080404b0 ProductVersion"},
    };
    for (const auto& row : strings) {
        bool found = false;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\") + row.key;
        const std::wstring v = Value(info, key.c_str(), &found);
        // A null expected turns the check round: the row passes only when the key is absent, and v
        // then prints as (none).
        Expect(row.expected != nullptr ? found && v == row.expected : !found, row.what, v);
    }

    // The translation that browsers follow names the first block.
    void* data = nullptr;
    UINT length = 0;
    const bool translation =
        VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &data, &length) != 0;
    const WORD* pair = static_cast<const WORD*>(data);
    wchar_t seen[32] = L"(none)";
    // Four bytes hold two WORDs, language then code page. 0x0409 and 1200 print as 040904b0, since
    // 1200 is 0x04b0. A shorter value leaves seen at (none).
    if (translation && length >= 4)
        swprintf(seen, 32, L"%04x%04x", pair[0], pair[1]);
    // The length test comes before pair is read, so a missing or short value fails the check
    // without being dereferenced.
    Expect(translation && length >= 4 && pair[0] == 0x0409 && pair[1] == 1200,
           "Translation 040904b0", seen);

    // The fixed part.
    VS_FIXEDFILEINFO* fixed = nullptr;
    const bool hasFixed =
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) != 0;
    swprintf(seen, 32, L"%08lx %08lx", hasFixed ? fixed->dwFileVersionMS : 0ul,
             hasFixed ? fixed->dwFileVersionLS : 0ul);
    Expect(hasFixed && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0x00000001,
           "fixed file version 1.0.0.1", seen);
    Expect(hasFixed && fixed->dwProductVersionMS == 0x00010000 &&
               fixed->dwProductVersionLS == 0x00000001,
           "fixed product version 1.0.0.1", seen);
    swprintf(seen, 32, L"%lu", hasFixed ? fixed->dwFileType : 0ul);
    Expect(hasFixed && fixed->dwFileType == VFT_DLL, "file type DLL", seen);

    std::printf("npapi version resource: %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
