// Gzip writer: header, one raw deflate stream of the whole input, trailer.
#include "core/gzip_compressor.h"

#include <cstring>

#include "core/formats.h"

namespace {
const uInt kChunk = 4096;
// Inputs from this size on have their member's room reserved at once.
const uint32_t kReserveFrom = 1048576;
const uint32_t kReserveCap = 64 * 1048576;

using namespace zidav::gzip;

const auto& kHeader = kWrittenHeader;
}  // namespace

GZipCompressor::GZipCompressor(int32_t compressionLevel, int32_t zlibStrategy)
    : level(compressionLevel), strategy(zlibStrategy) {}

// Ending the stream and clearing initialized go together: the next Compress then sets up a new
// stream instead of resetting one that has been ended.
bool GZipCompressor::Fail() {
    initialized = 0;
    stream.End();
    buffer.Empty();
    return false;
}

bool GZipCompressor::Compress(const unsigned char* data, uint32_t length) {
    buffer.Empty();
    if (data == nullptr || length == 0)
        return false;

    // A stream that will not reset has been ended; it is set up afresh.
    if (initialized && !stream.Reset())
        initialized = 0;
    if (!initialized) {
        if (!stream.InitDeflate(level, strategy)) {
            buffer.Empty();
            return false;
        }
        initialized = 1;
    }

    inputCrc = static_cast<uint32_t>(crc32(0, data, length));
    lastResult = 0;
    if (buffer.Append(kHeader.bytes, sizeof kHeader.bytes) == 0)
        return Fail();

    // Large inputs get their whole member's room at once, as the growth rule
    // would reach it, instead of a step and a copy of everything held at
    // each further MiB. Up to a cap: text that compresses well needs far
    // less, and the room is only ever a bound.
    if (length >= kReserveFrom) {
        const uint32_t bound = length <= kReserveCap
                                   ? static_cast<uint32_t>(deflateBound(stream.get(), length))
                                   : kReserveCap;
        const uint32_t room = bound < kReserveCap ? bound : kReserveCap;
        if (!buffer.Reserve(buffer.length + room + kTrailerSize))
            return Fail();
    }

    // zlib writes straight into the buffer, which grows when it is full. The
    // buffer's own checksum is not kept: the member's is the input's. At
    // level 0 the stored blocks follow the output space of each call, so
    // that output goes through a chunk of always the same size.
    const bool viaChunk = level == 0;
    unsigned char chunk[kChunk];
    stream->next_in = const_cast<Bytef*>(data);
    stream->avail_in = length;
    for (;;) {
        if (!viaChunk && buffer.Room() == 0 && !buffer.Reserve(buffer.length + 1))
            return Fail();
        const int flush = stream->avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        const uInt room = viaChunk ? kChunk : buffer.Room();
        stream->next_out = viaChunk ? chunk : buffer.End();
        stream->avail_out = room;
        lastResult = deflate(stream.get(), flush);
        if (lastResult != Z_OK && lastResult != Z_STREAM_END)
            return Fail();
        const uint32_t produced = room - stream->avail_out;
        if (viaChunk && produced != 0) {
            if (!buffer.Reserve(buffer.length + produced))
                return Fail();
            std::memcpy(buffer.End(), chunk, produced);
        }
        buffer.CommitUnsummed(produced);
        if (lastResult == Z_STREAM_END)
            break;
    }

    unsigned char trailer[kTrailerSize];
    zidav::PutLE32(trailer, inputCrc);
    zidav::PutLE32(trailer + 4, static_cast<uint32_t>(stream->total_in));
    if (buffer.Append(trailer, sizeof trailer) == 0)
        return Fail();
    return true;
}
