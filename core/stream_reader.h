// Streaming reader of one gzip member or of the first zip entry, for
// servers: input in pieces of any size, output to a sink as it is decoded,
// in bounded memory and linear time. It makes the decision GZipDecompressor
// makes on the same bytes and produces the same output, with the same
// header, zip-entry and trailer rules (member_rules.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/member_rules.h"
#include "core/z_stream.h"

namespace zidav {

// Where decoded or encoded bytes go. Write returns false when they could
// not be taken; the codec then stops with Reason::kWriteFailed.
class ByteSink {
public:
    virtual bool Write(const unsigned char* data, size_t count) = 0;
    // Free room at the end of what the sink holds, where a producer may
    // decode in place and then hand the bytes on with Write at that very
    // address (which takes them without a copy); null, *size 0, for a sink
    // that has none. What is put there but not written is not the sink's.
    virtual unsigned char* Room(size_t* size) {
        *size = 0;
        return nullptr;
    }

protected:
    ~ByteSink() = default;
};

// The module's limit on one output: 4 GiB - 1.
constexpr uint64_t kModuleMaxOutput = 0xFFFFFFFFu;

class StreamReader {
public:
    // Output beyond maxOutput bytes is refused (Reason::kOutputLimit).
    // strict turns every warning into a refusal at Finish.
    explicit StreamReader(uint64_t maxOutput = kModuleMaxOutput, bool strict = false) noexcept;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Takes the next piece of the input. Returns false once the input has
    // been refused (reason() says why); later calls do nothing. Output
    // written to the sink so far is not verified until Finish accepts.
    bool Feed(const unsigned char* data, size_t count, ByteSink& sink) noexcept;
    // Ends the input. Returns true when the whole output has been written
    // and accepted (with warnings() to tell what was not verified or whole).
    bool Finish(ByteSink& sink) noexcept;

    Reason reason() const { return refusal; }
    // The module's error value: -5 for a refused header (or a stored entry
    // cut short), 0 otherwise.
    int32_t error() const { return errorValue; }
    unsigned warnings() const { return warningBits; }
    // The method of a refused header (Reason::kUnsupportedMethod).
    unsigned method() const { return parser.method(); }
    uint64_t inputLength() const { return inputCount; }
    uint64_t outputLength() const { return outputCount; }

private:
    enum State {
        kHeader,
        kInflate,
        kStored,
        kGzipTail,  // the bytes after a member's deflate data
        kZipTail,   // the bytes after the first entry's data
        kAccepted,
        kRefusedState
    };

    bool Refuse(Reason why, int32_t errorCode = 0);
    // Begins the entry the header announced.
    bool StartEntry();
    // Hands decoded bytes on, counting them against the limit.
    bool Emit(const unsigned char* data, size_t count, ByteSink& sink);
    bool RunInflate(const unsigned char*& pos, uint32_t& remaining, ByteSink& sink);
    bool StoredDone();
    void TakeTail(const unsigned char*& pos, uint32_t& remaining, uint32_t keep);
    bool Step(const unsigned char* pos, uint32_t remaining, ByteSink& sink);

    uint64_t maxOutput;
    bool strict;
    State state = kHeader;
    HeaderParser parser;
    ZStream stream;
    // Output of one inflate call. Inside the object rather than allocated,
    // so that decoding a small upload costs no storage of its own.
    unsigned char chunk[32 * 1024];
    uint64_t storedLeft = 0;
    uint32_t crc = 0;
    unsigned char tail[10] = {};
    uint32_t tailCount = 0;  // bytes after the data, counted up to 11
    Reason refusal = Reason::kNone;
    int32_t errorValue = 0;
    unsigned warningBits = 0;
    uint64_t inputCount = 0;
    uint64_t outputCount = 0;
};

}  // namespace zidav
