// Gzip writer: header, one raw deflate stream of the whole input, trailer.
#include "core/gzip_compressor.h"

#include "core/formats.h"

namespace {
const uInt kChunk = 4096;

using namespace zidav::gzip;

const auto& kHeader = kWrittenHeader;
}  // namespace

GZipCompressor::GZipCompressor(int32_t compressionLevel, int32_t zlibStrategy)
    : level(compressionLevel), strategy(zlibStrategy) {}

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

    stream->next_in = const_cast<Bytef*>(data);
    stream->avail_in = length;
    unsigned char chunk[kChunk];
    for (;;) {
        const int flush = stream->avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream->next_out = chunk;
        stream->avail_out = kChunk;
        lastResult = deflate(stream.get(), flush);
        if (lastResult != Z_OK && lastResult != Z_STREAM_END)
            return Fail();
        const uint32_t produced = kChunk - stream->avail_out;
        if (produced != 0 && buffer.Append(chunk, produced) == 0)
            return Fail();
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
