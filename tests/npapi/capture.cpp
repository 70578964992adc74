// Standard output into a temporary file and back.
#include "capture.h"

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace npt {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    file = std::tmpfile();
    if (file == nullptr)
        return;
    saved = dup(fileno(stdout));
    dup2(fileno(file), fileno(stdout));
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
    std::string text;
    if (file == nullptr)
        return text;
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::rewind(file);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0)
        text.append(chunk, n);
    std::fclose(file);
    file = nullptr;
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

}  // namespace npt
