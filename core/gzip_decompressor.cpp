// Reader of one gzip member (RFC 1952) or the first zip local entry.
#include "core/gzip_decompressor.h"

#include <algorithm>

#include "core/core_alloc.h"
#include "core/formats.h"

namespace {
const uInt kChunk = 4096;
// The most output one byte of deflate data can give.
const uint64_t kMaxRatio = 1032;
// The most room a trailer's length reserves before any output is seen.
const uint64_t kHintCap = 64 * 1048576;
// The largest capacity the growth rule reaches within 32 bits.
const uint64_t kLargestCapacity = 0xFFF00000u;

// The reason for a failed inflate call; an entry marked encrypted fails for
// that reason whatever zlib saw.
zidav::Reason InflateFailure(int result, bool encrypted) {
    if (result == Z_MEM_ERROR)
        return zidav::Reason::kNoMemory;
    if (encrypted)
        return zidav::Reason::kEncrypted;
    return result == Z_BUF_ERROR ? zidav::Reason::kTruncatedDeflate
                                 : zidav::Reason::kCorruptDeflate;
}

// Header recognition over the whole input, with what it learnt.
zidav::HeaderKind ParseWhole(zidav::HeaderParser& parser, const unsigned char*& pos,
                             uint32_t& remaining, uint32_t& expectedCrc, uint32_t& storedSize) {
    if (parser.Parse(pos, remaining, true) != zidav::HeaderParser::kDone)
        return zidav::kHeaderRefused;
    expectedCrc = parser.expectedCrc();
    // A stored entry was found to fit in the input, so its size fits 32 bits.
    if (parser.kind() == zidav::kHeaderZipStored)
        storedSize = static_cast<uint32_t>(parser.storedSize());
    return parser.kind();
}
}  // namespace

zidav::HeaderKind GZipDecompressor::ReadHeader(const unsigned char*& pos, uint32_t& remaining,
                                               uint32_t& expectedCrc, uint32_t& storedSize) {
    zidav::HeaderParser parser;
    return ParseWhole(parser, pos, remaining, expectedCrc, storedSize);
}

bool GZipDecompressor::Grow(uint32_t more) {
    const uint64_t need = uint64_t{buffer.length} + more;
    if (need > kLargestCapacity)
        return false;
    uint64_t want = uint64_t{buffer.capacity} + buffer.capacity / 2;
    want = std::min(std::max(want, need), kLargestCapacity);
    return buffer.Reserve(static_cast<uint32_t>(want));
}

bool GZipDecompressor::Fail(zidav::Reason why) {
    initialized = 0;
    stream.End();
    buffer.Empty();
    reason = why;
    return false;
}

bool GZipDecompressor::Decompress(const unsigned char* data, uint32_t length) {
    using zidav::Reason;
    buffer.Empty();
    reason = Reason::kNone;
    if (data == nullptr) {
        error = Z_BUF_ERROR;
        reason = Reason::kNotGzipOrZip;
        return false;
    }
    const unsigned char* pos = data;
    uint32_t remaining = length;
    uint32_t expectedCrc = 0;
    uint32_t storedSize = 0;
    zidav::HeaderParser parser;
    const zidav::HeaderKind kind = ParseWhole(parser, pos, remaining, expectedCrc, storedSize);
    if (kind == zidav::kHeaderRefused) {
        error = Z_BUF_ERROR;
        reason = parser.reason();
        return false;
    }
    const Reason badCrc = parser.encrypted() ? Reason::kEncrypted : Reason::kCrcMismatch;
    const unsigned long allocFailures = zidav::CoreAllocFailures();

    if (kind == zidav::kHeaderZipStored) {
        error = 0;
        // A stored entry that verifies leaves the inflate stream as it is.
        if (storedSize != 0 && buffer.Append(pos, storedSize) == 0)
            return Fail(zidav::CoreAllocFailures() != allocFailures ? Reason::kNoMemory
                                                                    : Reason::kOutputLimit);
        if (buffer.crc != expectedCrc)
            return Fail(badCrc);
        return true;
    }

    // A stream that will not reset has been ended; it is set up afresh.
    if (initialized && !stream.Reset())
        initialized = 0;
    if (!initialized) {
        if (!stream.InitInflate()) {
            buffer.Empty();
            reason = Reason::kNoMemory;
            return false;
        }
        initialized = 1;
    }

    error = 0;
    // A gzip member's last four bytes are its length, when it has a trailer:
    // the room is reserved for that much at once, as a hint only. The output
    // is checked against the trailer at the end as ever; a hint that lies
    // costs room, not an answer, and is held within what the input can
    // give (deflate expands at most 1032 times) and a cap.
    if (kind == zidav::kHeaderGzip && remaining > zidav::gzip::kTrailerSize) {
        uint64_t hint = zidav::GetLE32(pos + remaining - 4);
        hint = std::min<uint64_t>(hint, uint64_t{remaining} * kMaxRatio);
        hint = std::min<uint64_t>(hint, kHintCap);
        if (hint != 0 && !buffer.Reserve(static_cast<uint32_t>(hint)))
            return Fail(Reason::kNoMemory);
    }

    // zlib writes straight into the buffer while it has room. A full buffer
    // takes the next output in a chunk first, so that an output that ended
    // exactly at the reserved size grows nothing; when there is more, the
    // buffer grows by half of what it holds, so that no byte is copied more
    // than a few times however long the output.
    stream->next_in = const_cast<Bytef*>(pos);
    stream->avail_in = remaining;
    unsigned char chunk[kChunk];
    for (;;) {
        const bool inPlace = buffer.Room() != 0;
        const uInt room = inPlace ? buffer.Room() : kChunk;
        stream->next_out = inPlace ? buffer.End() : chunk;
        stream->avail_out = room;
        const int result = inflate(stream.get(), Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return Fail(InflateFailure(result, parser.encrypted()));
        const uint32_t produced = room - stream->avail_out;
        if (inPlace) {
            buffer.Commit(produced);
        } else if (produced != 0) {
            if (!Grow(produced) || buffer.Append(chunk, produced) == 0)
                return Fail(zidav::CoreAllocFailures() != allocFailures ? Reason::kNoMemory
                                                                        : Reason::kOutputLimit);
        }
        if (result == Z_STREAM_END)
            break;
    }

    if (kind == zidav::kHeaderGzip) {
        // Exactly the eight trailer bytes must follow, or nothing at all (a
        // member without trailer is accepted unchecked).
        bool noTrailer = false;
        const Reason verdict =
            zidav::GzipTrailerVerdict(stream->next_in, stream->avail_in, buffer.crc,
                                      static_cast<uint32_t>(stream->total_out), &noTrailer);
        if (verdict != Reason::kNone)
            return Fail(verdict);
        return true;
    }
    // Deflated zip entry: whatever follows its data is ignored.
    if (buffer.crc != expectedCrc)
        return Fail(badCrc);
    return true;
}
