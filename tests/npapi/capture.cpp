// Standard output into a temporary file and back.
#include "tests/npapi/capture.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace npt {

namespace {
// A temporary file that goes away when closed. msvcrt's tmpfile names its
// files by a per-process counter in the drive's root, so test programs that
// run at once in one prefix collide and it fails now and then; the system's
// own unique names do not.
std::FILE* OpenTempFile() {
#if defined(_WIN32)
    wchar_t dir[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"npt", 0, path) == 0)
        return nullptr;
    return _wfopen(path, L"w+bD");
#else
    return std::tmpfile();
#endif
}
}  // namespace

void StdoutCapture::CloseFile(std::FILE* f) noexcept {
    std::fclose(f);
}

void StdoutCapture::DescriptorTraits::Close(int descriptor) noexcept {
    close(descriptor);
}

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    file.reset(OpenTempFile());
    if (!file) {
        // Without a capture every check of printed lines would fail obscurely.
        std::fprintf(stderr, "StdoutCapture: no temporary file\n");
        std::abort();
    }
    saved.reset(dup(fileno(stdout)));
    dup2(fileno(file.get()), fileno(stdout));
}

StdoutCapture::~StdoutCapture() {
    Finish();
}

std::string StdoutCapture::Finish() {
    std::string text;
    if (!file)
        return text;
    std::fflush(stdout);
    dup2(saved.get(), fileno(stdout));
    saved.reset();
    std::rewind(file.get());
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) != 0)
        text.append(chunk, n);
    file.reset();
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

}  // namespace npt
