// Streaming writers for servers: one gzip member of an input that comes in
// pieces (the same bytes GZipCompressor writes for the whole input, and a
// valid empty member for empty input), and base64 text of bytes that come
// in pieces (the same text Base64Encode writes for the whole).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/base64.h"
#include "core/member_rules.h"
#include "core/stream_reader.h"
#include "core/z_stream.h"

namespace zidav {

class GzipStreamWriter {
public:
    GzipStreamWriter() noexcept = default;
    GzipStreamWriter(const GzipStreamWriter&) = delete;
    GzipStreamWriter& operator=(const GzipStreamWriter&) = delete;

    // Compresses the next piece. Nothing reaches the sink before the first
    // byte of input (or Finish). Returns false on a failure (reason()).
    bool Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept;
    // Ends the member: the last deflate data and the trailer.
    bool Finish(ByteSink& sink) noexcept;

    uint64_t inputLength() const { return inputCount; }
    Reason reason() const { return refusal; }

private:
    bool Start(ByteSink& sink);
    bool Run(int flush, ByteSink& sink);
    bool Fail(Reason why);

    ZStream stream;
    unsigned char chunk[32 * 1024];  // output of one deflate call
    bool started = false;
    bool failed = false;
    uint32_t crc = 0;
    uint64_t inputCount = 0;
    Reason refusal = Reason::kNone;
};

// Base64 text of bytes in pieces, without line breaks.
class Base64StreamEncoder {
public:
    Base64StreamEncoder() noexcept = default;
    Base64StreamEncoder(const Base64StreamEncoder&) = delete;
    Base64StreamEncoder& operator=(const Base64StreamEncoder&) = delete;

    bool Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept;
    // Writes the last group with its pad characters.
    bool Finish(ByteSink& sink) noexcept;

    Reason reason() const { return refusal; }

private:
    bool Encode(const unsigned char* data, uint32_t count, ByteSink& sink);

    // Text of one piece of 24 KiB (a whole number of groups).
    char text[32 * 1024 + 1];
    unsigned char carry[2] = {};
    uint32_t carried = 0;
    Reason refusal = Reason::kNone;
};

// Base64 text in pieces to bytes, with Base64Decode's tolerances.
class Base64StreamDecoder {
public:
    Base64StreamDecoder() noexcept = default;
    Base64StreamDecoder(const Base64StreamDecoder&) = delete;
    Base64StreamDecoder& operator=(const Base64StreamDecoder&) = delete;

    // Decodes the next piece; false once the text is refused (a "=" after 0
    // or 1 symbols of a group) or the sink fails (reason()).
    bool Write(const char* data, size_t count, ByteSink& sink) noexcept;

    // No symbol at all so far: the text is empty, or only line breaks and
    // other skipped bytes.
    bool empty() const { return !state.anySymbol; }
    // A NUL or "=" ended the text: what follows is not read.
    bool stopped() const { return state.stopped; }
    // A "-" or "_" came before the end: text in the URL-safe alphabet.
    bool urlSafe() const { return state.urlSafe; }
    Reason reason() const { return refusal; }

private:
    // Bytes of one piece of 24 KiB of text, with room for the open group.
    unsigned char bytes[18 * 1024 + 4];
    Base64DecodeState state;
    Reason refusal = Reason::kNone;
};

}  // namespace zidav
