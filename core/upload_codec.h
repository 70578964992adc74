// What a server does with the module's uploads, in pieces: decode gzip (or
// zip) and gzip64 text, encode them back. One implementation for the zidav
// tool, libzidav and the Python package.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/member_rules.h"
#include "core/stream_reader.h"
#include "core/stream_writer.h"

namespace zidav {

class UploadDecoder {
public:
    // base64: the input is gzip64 text. Text with no base64 symbol at all
    // (empty, or only line breaks) is the module's empty upload: no bytes.
    UploadDecoder(bool base64, uint64_t maxOutput, bool strict) noexcept;

    // Takes the next piece; false once the input is refused, with the same
    // reason however the input was cut. For base64 text that means a fault
    // of the decoded member is told only once the text can no longer turn
    // out bad (its "=" or NUL, or Finish): a bad "=" is the reason, as when
    // the whole text is decoded before the member. Until then the rest of
    // the text is only read; nothing more reaches the sink. False, with
    // reason() kNone, after Finish.
    bool Feed(const unsigned char* data, size_t count, ByteSink& sink) noexcept;
    bool Finish(ByteSink& sink) noexcept;
    bool finished() const { return ended; }

    // Base64 text with a "-" or "_" before its end (the URL-safe alphabet)
    // that is refused, or that gives a member without trailer, is refused
    // as Reason::kUrlSafeBase64 (a limit or a failure keeps its own reason).
    Reason reason() const;
    int32_t error() const { return reader.error(); }
    unsigned warnings() const { return reader.warnings(); }
    unsigned method() const { return reader.method(); }
    uint64_t inputLength() const { return inputCount; }
    uint64_t outputLength() const { return reader.outputLength(); }

private:
    // Hands decoded base64 on to the reader; once the reader has refused
    // the member, takes the rest without a look so that the text goes on
    // being checked. A failure of the sink or of storage ends it at once.
    struct ToReader : ByteSink {
        StreamReader* reader = nullptr;
        ByteSink* out = nullptr;
        bool Write(const unsigned char* data, size_t count) override;
    };

    bool base64;
    StreamReader reader;
    Base64StreamDecoder text;
    uint64_t inputCount = 0;
    bool ended = false;
    bool unverifiedUrlSafe = false;  // URL-safe text that gave no trailer
};

// The most bytes one call of a caller's write function gets from libzidav
// and the Python package, however far a piece of input expands.
constexpr size_t kMaxHandedPiece = 32 * 1024;

// Calls write(data, n) over consecutive pieces of at most kMaxHandedPiece
// bytes (once, with 0, for no bytes); false as soon as one answers false.
template <typename Write>
bool InPieces(const unsigned char* data, size_t count, Write write) {
    do {
        const size_t n = count < kMaxHandedPiece ? count : kMaxHandedPiece;
        if (!write(data, n))
            return false;
        data += n;
        count -= n;
    } while (count != 0);
    return true;
}

// A first guess of the decoded size of a whole input, for sizing the block
// that takes it: the length in a gzip member's trailer (or, for base64 text,
// the trailer its last symbols encode). Only a guess, never trusted: at most
// maxOutput and at most what the input could inflate to; 0 when the input
// is no gzip member.
uint64_t OutputSizeHint(const unsigned char* data, size_t count, bool base64,
                        uint64_t maxOutput) noexcept;

class UploadEncoder {
public:
    // base64: gzip64 text, which is empty for empty input (as the module's
    // gzip64 answers); otherwise the gzip member, a valid empty member for
    // empty input.
    explicit UploadEncoder(bool isBase64) noexcept : base64(isBase64) {}

    bool Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept;
    bool Finish(ByteSink& sink) noexcept;

    Reason reason() const { return refusal; }
    uint64_t inputLength() const { return writer.inputLength(); }

private:
    struct ToText : ByteSink {
        Base64StreamEncoder* text = nullptr;
        ByteSink* out = nullptr;
        bool Write(const unsigned char* data, size_t count) override {
            return text->Write(data, count, *out);
        }
    };

    bool Fail(Reason why);

    bool base64;
    GzipStreamWriter writer;
    Base64StreamEncoder text;
    Reason refusal = Reason::kNone;
};

}  // namespace zidav
