// Captures what the process writes to standard output (the module's printf
// lines included: module and test share the run-time library's stdout).
#pragma once
#include <cstdio>
#include <string>

#include "core/unique_handle.h"

namespace npt {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture; what was written meanwhile, with "\r\n" read as "\n".
    std::string Finish();

private:
    static void CloseFile(std::FILE* f) noexcept;
    struct DescriptorTraits {
        static int Invalid() noexcept { return -1; }
        static void Close(int descriptor) noexcept;
    };
    using File = zidav::UniqueNullHandle<std::FILE*, &CloseFile>;
    using Descriptor = zidav::UniqueHandle<int, DescriptorTraits>;

    File file;         // the temporary file, gone when closed
    Descriptor saved;  // the real standard output while the capture runs
};

}  // namespace npt
