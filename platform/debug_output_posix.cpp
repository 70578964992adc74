// The debugger-output seam natively: lines are kept for the tests to read.
#include "platform/debug_output.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::vector<std::u16string>* g_lines = nullptr;  // made on first use, never freed
}  // namespace

void zidav::DebugOutput(const char16_t* line) noexcept {
    try {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_lines == nullptr)
            g_lines = new std::vector<std::u16string>();
        g_lines->emplace_back(line != nullptr ? line : u"");
    } catch (...) {
        // A lost diagnostic line is no failure of the caller.
    }
}

std::vector<std::u16string> zidav::TakeDebugLines() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::u16string> lines;
    if (g_lines != nullptr)
        lines.swap(*g_lines);
    return lines;
}
