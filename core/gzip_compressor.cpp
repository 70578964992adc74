// Gzip writer: header, one raw deflate stream of the whole input, trailer.
#include "gzip_compressor.h"

#include <cstring>

namespace {
const unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B};
const uInt kChunk = 4096;

void PutLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
}  // namespace

GZipCompressor::GZipCompressor(int32_t level_, int32_t strategy_)
    : level(level_), strategy(strategy_) {
    std::memset(&stream, 0, sizeof stream);
}

GZipCompressor::~GZipCompressor() {
    if (initialized) {
        if (stream.state != nullptr)
            deflateEnd(&stream);
        initialized = 0;
    }
}

bool GZipCompressor::Fail() {
    initialized = 0;
    if (stream.state != nullptr)
        deflateEnd(&stream);
    buffer.Empty();
    return false;
}

bool GZipCompressor::Compress(const unsigned char* data, uint32_t length) {
    buffer.Empty();
    if (data == nullptr || length == 0)
        return false;

    if (!initialized) {
        stream.zalloc = Z_NULL;
        stream.zfree = Z_NULL;
        stream.opaque = Z_NULL;
        stream.next_in = Z_NULL;
        stream.avail_in = 0;
        stream.next_out = Z_NULL;
        stream.avail_out = 0;
        stream.state = Z_NULL;
        if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
            if (stream.state != nullptr)
                deflateEnd(&stream);
            buffer.Empty();
            return false;
        }
        initialized = 1;
    } else {
        deflateReset(&stream);
    }

    inputCrc = static_cast<uint32_t>(crc32(0, data, length));
    lastResult = 0;
    if (buffer.Append(kHeader, sizeof kHeader) == 0)
        return Fail();

    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    unsigned char chunk[kChunk];
    for (;;) {
        const int flush = stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_out = chunk;
        stream.avail_out = kChunk;
        lastResult = deflate(&stream, flush);
        if (lastResult != Z_OK && lastResult != Z_STREAM_END)
            return Fail();
        const uint32_t produced = kChunk - stream.avail_out;
        if (produced != 0 && buffer.Append(chunk, produced) == 0)
            return Fail();
        if (lastResult == Z_STREAM_END)
            break;
    }

    unsigned char trailer[8];
    PutLE32(trailer, inputCrc);
    PutLE32(trailer + 4, static_cast<uint32_t>(stream.total_in));
    if (buffer.Append(trailer, sizeof trailer) == 0)
        return Fail();
    return true;
}
