// Streaming gzip writer and base64 coders.
#include "core/stream_writer.h"

#include <cstring>

#include "core/base64.h"
#include "core/formats.h"

namespace zidav {

namespace {
// Pieces handed on at once: 24 KiB of bytes encode to 32 KiB of text, and
// 24 KiB of text decode to at most 18 KiB and the open group.
const size_t kPiece = 24 * 1024;
}  // namespace

// Compresses bytes into one gzip member and converts bytes to base64 and back, in pieces and with
// fixed buffers. The gzip writer sends its header on the first byte or at Finish, feeds deflate
// through Run while it tracks CRC and length, and closes with the trailer. The base64 encoder
// carries up to two bytes from one call to the next, so cuts in the input do not show in the text;
// it too needs Finish after the last Write. The decoder keeps its place in a state object and has
// no closing call. Once one of them has failed, its later calls return false.
bool GzipStreamWriter::Fail(Reason why) {
    failed = true;
    refusal = why;
    stream.End();
    return false;
}

bool GzipStreamWriter::Start(ByteSink& sink) {
    started = true;
    if (!stream.InitDeflate(Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY))
        return Fail(Reason::kNoMemory);
    if (!sink.Write(gzip::kWrittenHeader.bytes, sizeof gzip::kWrittenHeader.bytes))
        return Fail(Reason::kWriteFailed);
    return true;
}

// Without Z_FINISH this returns only when the input is used up and the last call left room in
// chunk, a full chunk meaning that deflate may hold more. With Z_FINISH it goes on until
// Z_STREAM_END.
bool GzipStreamWriter::Run(int flush, ByteSink& sink) {
    int result;
    do {
        stream->next_out = chunk;
        stream->avail_out = sizeof chunk;
        result = deflate(stream.get(), flush);
        // Z_BUF_ERROR is no failure here: if the previous call filled chunk exactly and nothing
        // was pending, the next one makes no progress, produces 0 bytes and ends the loop.
        if (result == Z_STREAM_ERROR)
            return Fail(Reason::kNoMemory);
        const size_t produced = sizeof chunk - stream->avail_out;
        if (produced != 0 && !sink.Write(chunk, produced))
            return Fail(Reason::kWriteFailed);
    } while (flush == Z_FINISH ? result != Z_STREAM_END
                               : stream->avail_in != 0 || stream->avail_out == 0);
    return true;
}

bool GzipStreamWriter::Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept {
    if (failed)
        return false;
    if (count == 0)
        return true;
    if (!started && !Start(sink))
        return false;
    while (count != 0) {
        // avail_in is 32-bit, so larger input is cut at 1 GiB. Run uses up the whole cut, which is
        // why data can advance by n.
        const uInt n = static_cast<uInt>(count < (1u << 30) ? count : (1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, n));
        inputCount += n;
        stream->next_in = const_cast<Bytef*>(data);
        stream->avail_in = n;
        if (!Run(Z_NO_FLUSH, sink))
            return false;
        data += n;
        count -= n;
    }
    return true;
}

bool GzipStreamWriter::Finish(ByteSink& sink) noexcept {
    // With no input so far, the header is written now, and the member holds empty deflate data
    // with CRC 0 and length 0.
    if (failed || (!started && !Start(sink)))
        return false;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    if (!Run(Z_FINISH, sink))
        return false;
    unsigned char trailer[gzip::kTrailerSize];
    PutLE32(trailer, crc);
    // The length is kept modulo 2^32: an input of 4 GiB + 5 bytes records 5.
    PutLE32(trailer + 4, static_cast<uint32_t>(inputCount));
    stream.End();
    if (!sink.Write(trailer, sizeof trailer))
        return Fail(Reason::kWriteFailed);
    return true;
}

bool Base64StreamEncoder::Encode(const unsigned char* data, uint32_t count, ByteSink& sink) {
    // Passes the capacity in and gets the text length back. A full piece of 24576 bytes makes 8192
    // groups, exactly 32768 characters.
    uint32_t textLen = sizeof text - 1;
    if (Base64Encode(data, count, text, &textLen) != 0 ||
        !sink.Write(reinterpret_cast<const unsigned char*>(text), textLen)) {
        refusal = Reason::kWriteFailed;
        return false;
    }
    return true;
}

// With 1 byte carried and 5 coming, the first two complete the open group, the other three form a
// second one, and nothing is carried.
bool Base64StreamEncoder::Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept {
    if (refusal != Reason::kNone)
        return false;
    // Complete the group that the last piece left open.
    while (carried != 0 && carried < 3 && count != 0) {
        if (carried == 2) {
            const unsigned char group[3] = {carry[0], carry[1], *data};
            ++data;
            --count;
            carried = 0;
            if (!Encode(group, 3, sink))
                return false;
        } else {
            carry[carried++] = *data++;
            --count;
        }
    }
    while (count >= 3) {
        // Only whole groups are encoded here, as a partial one would put pad characters in the
        // middle of the text. Of 10 bytes, 9 are encoded and 1 is carried.
        const size_t n = count < kPiece ? count - count % 3 : kPiece;
        if (!Encode(data, static_cast<uint32_t>(n), sink))
            return false;
        data += n;
        count -= n;
    }
    // Bytes left here number one or two, and carried is then 0, so they fit in carry.
    while (count != 0) {
        carry[carried++] = *data++;
        --count;
    }
    return true;
}

bool Base64StreamEncoder::Finish(ByteSink& sink) noexcept {
    if (refusal != Reason::kNone)
        return false;
    if (carried == 0)
        return true;
    const uint32_t n = carried;
    // Cleared first, so that a second Finish does not write the group again.
    carried = 0;
    return Encode(carry, n, sink);
}

bool Base64StreamDecoder::Write(const char* data, size_t count, ByteSink& sink) noexcept {
    if (refusal != Reason::kNone)
        return false;
    // Once the text has stopped, the rest of this piece and later pieces are dropped unread, and
    // the call still returns true.
    while (count != 0 && !state.stopped) {
        const uint32_t n = static_cast<uint32_t>(count < kPiece ? count : kPiece);
        const int64_t got = Base64DecodePiece(data, n, bytes, state);
        // The refusal comes before the write, so nothing decoded from this cut of the text reaches
        // the sink.
        if (got < 0) {
            refusal = Reason::kBadBase64;
            return false;
        }
        // A cut may decode to nothing, such as one of line breaks only; the sink is then not
        // called.
        if (got != 0 && !sink.Write(bytes, static_cast<size_t>(got))) {
            refusal = Reason::kWriteFailed;
            return false;
        }
        data += n;
        count -= n;
    }
    return true;
}

}  // namespace zidav
