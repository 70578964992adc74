// Where zidav's output goes, so that a refused input leaves no output behind:
// a temporary file beside -o FILE (or beside the file a symbolic link FILE
// names), with FILE's mode, renamed only on success and removed when a
// signal ends the run; or a stream (standard output, or an -o FIFO or
// device), written directly when it is a regular file (cut back on failure)
// or /dev/null, and otherwise held in memory up to a bound, then in an
// unlinked temporary file, and copied out on success.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stream_reader.h"
#include "core/unique_handle.h"

namespace zidav {

// A file descriptor, closed when its owner goes.
struct FdTraits {
    static int Invalid() noexcept { return -1; }
    static void Close(int fd) noexcept;
};
using UniqueFd = UniqueHandle<int, FdTraits>;

class Output : public ByteSink {
public:
    // path null: standard output. holdBound: bytes held in memory before a
    // pipe's output spills to a temporary file.
    Output(const char* path, size_t holdBound);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    // Prepares the target; false with a message on standard error.
    bool Open();
    // Takes output bytes; false with a message (once) on a write failure or
    // when more than `limit` bytes would be written.
    bool Write(const unsigned char* data, size_t count) override;
    // Makes the output final: renames the temporary file, or copies what
    // was held to standard output. False with a message on failure.
    bool Commit();
    // Throws away what was written (also done by the destructor unless
    // committed).
    void Discard();

    void SetLimit(uint64_t maxBytes) { limit = maxBytes; }
    bool OverLimit() const { return overLimit; }
    uint64_t written() const { return total; }

private:
    enum Mode {
        kTempFile,  // -o: a temporary file beside the target
        kDirect,    // a stream, written as it comes
        kHold       // a stream, held until Commit
    };

    bool OpenStream();
    bool WriteFd(int fd, const unsigned char* data, size_t count, const std::string& what);
    bool Flush();
    bool Spill(const unsigned char* data, size_t count);
    bool Fail(const std::string& what, int err);

    std::string target;  // "-o" path, empty for standard output
    std::string tempPath;
    std::string finalPath;  // target, or the file a symbolic link names
    size_t holdBound;
    Mode mode = kHold;
    UniqueFd file;          // the temporary file of -o
    UniqueFd spill;         // the spilled part of held output
    std::string spillName;  // how messages name the spill file
    UniqueFd device;        // an -o target that is not a regular file
    int stream = 1;         // where kDirect and kHold write: standard output or device
    std::vector<unsigned char> buffer;
    long long directStart = -1;  // offset of a regular standard output
    uint64_t total = 0;
    uint64_t limit = UINT64_MAX;
    bool failed = false;
    bool overLimit = false;
    bool committed = false;
};

}  // namespace zidav
