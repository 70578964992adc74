// Output targets of zidav that leave nothing behind on failure.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zidav {

namespace {
const size_t kWriteSize = 256 * 1024;

bool IsDevNull(const struct stat& st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

Fd::~Fd() {
    reset(-1);
}

void Fd::reset(int descriptor) {
    if (fd >= 0)
        close(fd);
    fd = descriptor;
}

Output::Output(const char* path, size_t bound) : target(path ? path : ""), holdBound(bound) {}

Output::~Output() {
    if (!committed)
        Discard();
}

bool Output::Fail(const std::string& what, int err) {
    if (!failed)
        std::fprintf(stderr, "zidav: %s: %s\n", what.c_str(), std::strerror(err));
    failed = true;
    return false;
}

bool Output::Open() {
    if (!target.empty()) {
        mode = kTempFile;
        std::string tmpl = DirOf(target) + "/." + BaseOf(target) + ".zidav-XXXXXX";
        const int fd = mkstemp(&tmpl[0]);
        if (fd < 0)
            return Fail(target, errno);
        file.reset(fd);
        tempPath = tmpl;
        // As a new file would be made: 0666 less the umask (mkstemp uses 0600).
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        buffer.reserve(kWriteSize);
        return true;
    }
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || IsDevNull(st))) {
        mode = kDirect;
        if (S_ISREG(st.st_mode)) {
            const int flags = fcntl(STDOUT_FILENO, F_GETFL);
            directStart = (flags >= 0 && (flags & O_APPEND) != 0)
                              ? static_cast<long long>(st.st_size)
                              : static_cast<long long>(lseek(STDOUT_FILENO, 0, SEEK_CUR));
        }
        buffer.reserve(kWriteSize);
        return true;
    }
    mode = kHold;
    return true;
}

bool Output::WriteFd(int fd, const unsigned char* data, size_t count, const std::string& what) {
    while (count != 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(what, errno);
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool Output::Spill(const unsigned char* data, size_t count) {
    if (spill.get() < 0) {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zidav-spill-XXXXXX";
        const int fd = mkstemp(&tmpl[0]);
        if (fd < 0)
            return Fail("temporary file", errno);
        unlink(tmpl.c_str());  // gone with the process, whatever happens
        spill.reset(fd);
    }
    return WriteFd(spill.get(), data, count, "temporary file");
}

bool Output::Flush() {
    if (buffer.empty())
        return true;
    bool ok;
    if (mode == kTempFile)
        ok = WriteFd(file.get(), buffer.data(), buffer.size(), target);
    else if (mode == kDirect)
        ok = WriteFd(STDOUT_FILENO, buffer.data(), buffer.size(), "write error");
    else
        ok = Spill(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
}

bool Output::Write(const unsigned char* data, size_t count) {
    if (failed)
        return false;
    if (count > limit - total) {
        overLimit = true;
        failed = true;
        return false;
    }
    total += count;
    const size_t bound = mode == kHold && spill.get() < 0 ? holdBound : kWriteSize;
    if (buffer.size() + count > bound) {
        if (!Flush())
            return false;
        if (count >= bound) {
            if (mode == kTempFile)
                return WriteFd(file.get(), data, count, target);
            if (mode == kDirect)
                return WriteFd(STDOUT_FILENO, data, count, "write error");
            return Spill(data, count);
        }
    }
    buffer.insert(buffer.end(), data, data + count);
    return true;
}

bool Output::Commit() {
    if (failed)
        return false;
    if (mode == kTempFile) {
        if (!Flush())
            return false;
        if (close(file.release()) != 0)  // closed, whatever close says
            return Fail(target, errno);
        if (rename(tempPath.c_str(), target.c_str()) != 0)
            return Fail(target, errno);
        committed = true;
        return true;
    }
    if (mode == kHold && spill.get() >= 0) {
        if (!Flush())
            return false;
        if (lseek(spill.get(), 0, SEEK_SET) != 0)
            return Fail("temporary file", errno);
        std::vector<unsigned char> block(kWriteSize);
        for (;;) {
            const ssize_t n = ::read(spill.get(), block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail("temporary file", errno);
            if (n == 0)
                break;
            if (!WriteFd(STDOUT_FILENO, block.data(), static_cast<size_t>(n), "write error"))
                return false;
        }
    } else if (!buffer.empty()) {
        if (!WriteFd(STDOUT_FILENO, buffer.data(), buffer.size(), "write error"))
            return false;
        buffer.clear();
    }
    committed = true;
    return true;
}

void Output::Discard() {
    buffer.clear();
    if (mode == kTempFile && !tempPath.empty()) {
        file.reset(-1);
        unlink(tempPath.c_str());
        tempPath.clear();
    }
    // What went straight to a regular standard output is cut back.
    if (mode == kDirect && directStart >= 0 && total != 0) {
        if (ftruncate(STDOUT_FILENO, directStart) == 0)
            lseek(STDOUT_FILENO, directStart, SEEK_SET);
    }
    spill.reset(-1);
    committed = true;
}

}  // namespace zidav
