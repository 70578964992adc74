// Gzip writer: one whole input becomes one complete gzip member (RFC 1952).
#pragma once
#include <cstdint>

#include "core/z_stream.h"
#include "core/zip_buffer.h"

class GZipCompressor {
public:
    // level and strategy are zlib's (-1 and 0 are the defaults). No zlib call
    // is made here.
    GZipCompressor(int32_t level, int32_t strategy);
    GZipCompressor(const GZipCompressor&) = delete;
    GZipCompressor& operator=(const GZipCompressor&) = delete;

    // Compresses the length bytes at data into one gzip member held in the
    // buffer, replacing any earlier output. Returns true on success; false
    // for null data or length 0, a zlib failure, or storage that cannot be
    // had, and then GetLength() is 0.
    bool Compress(const unsigned char* data, uint32_t length);

    uint32_t GetLength() const { return buffer.length; }
    // Null until storage was first obtained; valid until the next Compress.
    const unsigned char* GetData() const { return buffer.data; }

private:
    // Ends the stream after a failure and empties the buffer; returns false.
    bool Fail();

    int32_t initialized = 0;
    ZipBuffer buffer;
    int32_t level;
    int32_t strategy;
    zidav::ZStream stream;
    int32_t lastResult = 0;
    uint32_t inputCrc = 0;
};
