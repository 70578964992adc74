// The operations' test platform on Windows: SetThreadLocale picks the
// thread's ANSI code page, and a vectored exception handler sees what
// OutputDebugStringW raises for a debugger, without being one.
#include "tests/activex/operations/test_platform.h"

#include <windows.h>

namespace {
const DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C: length, ANSI text
const DWORD kPrintExceptionWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C: length, UTF-16 text

std::vector<std::u16string> g_lines;
// Newer systems raise the wide form and then the ANSI form of one line.
bool g_afterWide = false;

std::u16string FromAnsi(const char* text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return std::u16string();
    std::u16string wide(static_cast<size_t>(size), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(&wide[0]), size);
    wide.resize(static_cast<size_t>(size - 1));
    return wide;
}

LONG CALLBACK WatchDebugOutput(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->NumberParameters < 2 || record->ExceptionInformation[1] == 0)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kPrintExceptionWide) {
        const auto* text = reinterpret_cast<const char16_t*>(record->ExceptionInformation[1]);
        g_lines.push_back(AsSeenInDebugOutput(text));
        g_afterWide = true;
    } else if (record->ExceptionCode == kPrintException) {
        if (!g_afterWide)
            g_lines.push_back(
                FromAnsi(reinterpret_cast<const char*>(record->ExceptionInformation[1])));
        g_afterWide = false;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

struct Watcher {
    Watcher() { handle = AddVectoredExceptionHandler(1, WatchDebugOutput); }
    ~Watcher() {
        if (handle != nullptr)
            RemoveVectoredExceptionHandler(handle);
    }
    PVOID handle = nullptr;
} g_watcher;

LCID LocaleFor(unsigned codePage) {
    switch (codePage) {
        case 1252:
            return 0x0409;  // English (United States)
        case 936:
            return 0x0804;  // Chinese (PRC)
        case 1256:
            return 0x0401;  // Arabic (Saudi Arabia)
        case 932:
            return 0x0411;  // Japanese
        case 949:
            return 0x0412;  // Korean
        case 950:
            return 0x0404;  // Chinese (Taiwan)
        case 874:
            return 0x041E;  // Thai
        case 1250:
            return 0x0405;  // Czech
        case 1251:
            return 0x0419;  // Russian
        case 1253:
            return 0x0408;  // Greek
        case 1254:
            return 0x041F;  // Turkish
        case 1255:
            return 0x040D;  // Hebrew
        case 1257:
            return 0x0425;  // Estonian
        case 1258:
            return 0x042A;  // Vietnamese
        default:
            return 0;
    }
}
}  // namespace

bool UseCodePage(unsigned codePage) {
    const LCID locale = LocaleFor(codePage);
    if (locale == 0 || !SetThreadLocale(locale))
        return false;
    CPINFOEXW info;
    return GetCPInfoExW(CP_THREAD_ACP, 0, &info) && info.CodePage == codePage;
}

std::vector<std::u16string> TakeDebugOutput() {
    std::vector<std::u16string> lines;
    lines.swap(g_lines);
    g_afterWide = false;
    return lines;
}

std::u16string AsSeenInDebugOutput(const char16_t* message) {
    const auto* wide = reinterpret_cast<const wchar_t*>(message);
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::u16string();
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, &narrow[0], size, nullptr, nullptr);
    return FromAnsi(narrow.c_str());
}
