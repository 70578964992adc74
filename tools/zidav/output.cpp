// Output targets of zidav that leave nothing behind on failure.
#include "tools/zidav/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zidav {

namespace {
// Gathers output bytes in a buffer and lets a caller either publish all of them or undo them. Open
// comes first and picks one of three modes. Write then batches bytes through Flush to the
// temporary file, the stream or the spill file. Commit publishes them, and Discard, which the
// destructor runs when nothing was committed, takes them back. The first failure is remembered, so
// later Write and Commit calls refuse at once. The signal handler shares one pointer with Open,
// Commit and Discard.
const size_t kWriteSize = 256 * 1024;

bool IsDevNull(const struct stat& st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev;
}

// The temporary file must share the target's folder, since rename cannot cross file systems. "out"
// gives ".", "/out" gives "/", and "a/b/out" gives "a/b".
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

// The temporary file of -o while it exists, for the signal handler: a run
// ended by SIGTERM, SIGINT or SIGHUP leaves no hidden file behind.
const char* volatile pendingTemp = nullptr;

// Calls only functions that are allowed inside a signal handler. The signal is blocked while its
// handler runs, so the raised one takes effect on return, with the default action, and the parent
// sees a death by that signal.
extern "C" void RemoveTempAndDie(int sig) {
    const char* path = pendingTemp;
    if (path != nullptr)
        unlink(path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void WatchSignals() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old;
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = RemoveTempAndDie;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}
}  // namespace

void FdTraits::Close(int fd) noexcept {
    close(fd);
}

Output::Output(const char* path, size_t bound) : target(path ? path : ""), holdBound(bound) {}

Output::~Output() {
    if (!committed)
        Discard();
}

// Prints only the first failure, so follow-on errors stay quiet. It always returns false, so
// callers can return its result directly.
bool Output::Fail(const std::string& what, int err) {
    if (!failed)
        std::fprintf(stderr, "zidav: %s: %s\n", what.c_str(), std::strerror(err));
    failed = true;
    return false;
}

bool Output::Open() {
    if (target.empty())
        return OpenStream();
    std::string path = target;
    mode_t keep = 0;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Fail(target, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A FIFO, a device or a socket is written through, as standard
            // output would be; renaming over it would replace it.
            device.reset(open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
            if (!device)
                return Fail(target, errno);
            stream = device.get();
            return OpenStream();
        }
        // Only the permission bits carry over; set-user-ID, set-group-ID and sticky bits are
        // dropped.
        keep = st.st_mode & 0777;
        // Through a symbolic link the file it names gets the output, and the
        // link stays.
        char* real = realpath(target.c_str(), nullptr);
        if (real == nullptr)
            return Fail(target, errno);
        path = real;
        std::free(real);
    } else if (errno != ENOENT) {
        return Fail(target, errno);
    } else if (lstat(target.c_str(), &st) == 0) {
        // stat found nothing but lstat found a link. Going on would let the rename replace the
        // link itself with a file.
        return Fail(target + ": a symbolic link to nothing", ENOENT);
    } else {
        // As a new file would be made: 0666 less the umask (mkstemp uses 0600).
        const mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. With a umask of 022,
        // keep becomes 0644.
        umask(mask);
        keep = 0666 & ~mask;
    }
    mode = kTempFile;
    finalPath = path;
    std::string tmpl = DirOf(path) + "/." + BaseOf(path) + ".zidav-XXXXXX";
    WatchSignals();
    // Blocked while the name is made and published, so a signal between the
    // two cannot leave the file behind.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    const int fd = mkstemp(&tmpl[0]);
    // Saved before sigprocmask, which may overwrite errno.
    const int err = errno;
    if (fd >= 0) {
        tempPath = tmpl;
        // Points into tempPath's own storage, so tempPath must not change until pendingTemp is
        // cleared.
        pendingTemp = tempPath.c_str();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0)
        return Fail(target, err);
    file.reset(fd);
    fchmod(fd, keep);
    buffer.reserve(kWriteSize);
    return true;
}

bool Output::OpenStream() {
    struct stat st;
    if (fstat(stream, &st) == 0 && (S_ISREG(st.st_mode) || IsDevNull(st))) {
        mode = kDirect;
        if (S_ISREG(st.st_mode)) {
            const int flags = fcntl(stream, F_GETFL);
            // In append mode writes land at the end whatever the offset says, so the size marks
            // the start: appending to a 500-byte file gives 500. For /dev/null it stays -1, which
            // turns off the cutting back in Discard.
            directStart = (flags >= 0 && (flags & O_APPEND) != 0)
                              ? static_cast<long long>(st.st_size)
                              : static_cast<long long>(lseek(stream, 0, SEEK_CUR));
        }
        buffer.reserve(kWriteSize);
        return true;
    }
    mode = kHold;
    return true;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until none are
// left.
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
        const char* env = std::getenv("TMPDIR");
        const std::string dir = env && *env ? env : "/tmp";
        // Named with its folder: a failure here comes from TMPDIR (full, or
        // over a file-size limit), though the output goes to a pipe.
        spillName = "temporary file in " + dir;
        std::string tmpl = dir + "/zidav-spill-XXXXXX";
        const int fd = mkstemp(&tmpl[0]);
        if (fd < 0)
            return Fail(spillName, errno);
        unlink(tmpl.c_str());  // gone with the process, whatever happens
        spill.reset(fd);
    }
    return WriteFd(spill.get(), data, count, spillName);
}

bool Output::Flush() {
    if (buffer.empty())
        return true;
    bool ok;
    if (mode == kTempFile)
        ok = WriteFd(file.get(), buffer.data(), buffer.size(), target);
    else if (mode == kDirect)
        ok = WriteFd(stream, buffer.data(), buffer.size(), "write error");
    else
        ok = Spill(buffer.data(), buffer.size());
    // Cleared even after a failed write; the bytes are not retried, because the failure ends the
    // output.
    buffer.clear();
    return ok;
}

bool Output::Write(const unsigned char* data, size_t count) {
    if (failed)
        return false;
    // Subtracting avoids the overflow total + count could have. With limit 10 and total 8, a count
    // of 3 exceeds the 2 left and is refused whole. This relies on limit never being set below
    // total.
    if (count > limit - total) {
        overLimit = true;
        failed = true;
        return false;
    }
    total += count;
    // Held output uses holdBound until the first spill; after that the buffer is only a batch of
    // kWriteSize.
    const size_t bound = mode == kHold && spill.get() < 0 ? holdBound : kWriteSize;
    if (buffer.size() + count > bound) {
        if (!Flush())
            return false;
        // The buffer went out first, so order is kept. With a bound of 256 KiB and 200 KiB
        // buffered, a further 100 KiB causes a flush and is then buffered, while 300 KiB is
        // written straight through.
        if (count >= bound) {
            if (mode == kTempFile)
                return WriteFd(file.get(), data, count, target);
            if (mode == kDirect)
                return WriteFd(stream, data, count, "write error");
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
        // Released first, so the owner does not close the same number again. A close can report a
        // delayed write error, hence the check before the rename.
        if (close(file.release()) != 0)  // closed, whatever close says
            return Fail(target, errno);
        if (rename(tempPath.c_str(), finalPath.c_str()) != 0)
            return Fail(target, errno);
        // Cleared only after the rename: a signal in between unlinks a name that is already gone,
        // whereas clearing earlier could leave the file behind. If the rename fails, tempPath is
        // still set and Discard removes it.
        pendingTemp = nullptr;
        committed = true;
        return true;
    }
    if (mode == kHold && spill.get() >= 0) {
        if (!Flush())
            return false;
        // Spilling left the offset at the end, so reading must start over from 0.
        if (lseek(spill.get(), 0, SEEK_SET) != 0)
            return Fail(spillName, errno);
        std::vector<unsigned char> block(kWriteSize);
        for (;;) {
            const ssize_t n = ::read(spill.get(), block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail(spillName, errno);
            if (n == 0)
                break;
            if (!WriteFd(stream, block.data(), static_cast<size_t>(n), "write error"))
                return false;
        }
    } else if (!buffer.empty()) {
        // Reached by direct output with a last partial batch and by held output that never
        // spilled.
        if (!WriteFd(stream, buffer.data(), buffer.size(), "write error"))
            return false;
        buffer.clear();
    }
    committed = true;
    return true;
}

void Output::Discard() {
    buffer.clear();
    if (mode == kTempFile && !tempPath.empty()) {
        file.reset();
        unlink(tempPath.c_str());
        // Must come before tempPath is cleared, or the handler could read a changed string.
        pendingTemp = nullptr;
        tempPath.clear();
    }
    // What went straight to a regular standard output is cut back.
    if (mode == kDirect && directStart >= 0 && total != 0) {
        // The offset is moved back too, since ftruncate leaves it alone and a later writer sharing
        // the descriptor would leave a gap of zeros.
        if (ftruncate(stream, directStart) == 0)
            lseek(stream, directStart, SEEK_SET);
    }
    spill.reset();
    // Marks the output as settled, so the destructor does not discard a second time.
    committed = true;
}

}  // namespace zidav
