// Captures what the process writes to standard output (the module's printf
// lines included: module and test share the run-time library's stdout).
#pragma once
#include <cstdio>
#include <string>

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
    std::FILE* file = nullptr;
    int saved = -1;
};

}  // namespace npt
