// Reader of one gzip member (RFC 1952) or the first zip local entry.
#include "gzip_decompressor.h"

#include <cstring>

namespace {
const uInt kChunk = 4096;

// Gzip FLG bits.
const unsigned kFHCRC = 0x02, kFEXTRA = 0x04, kFNAME = 0x08, kFCOMMENT = 0x10;

uint16_t LE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t LE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Skips a zero-terminated field. Returns false when no byte remains after
// its zero byte (or there is none).
bool SkipZeroTerminated(const unsigned char*& pos, uint32_t& remaining) {
    if (remaining == 0)
        return false;
    while (remaining != 0) {
        const unsigned char c = *pos++;
        --remaining;
        if (c == 0)
            break;
    }
    return remaining != 0;
}

int ReadGzipHeader(const unsigned char*& pos, uint32_t& remaining) {
    const unsigned flg = pos[3];
    if (pos[2] != 8 || (flg & 0xE0) != 0)
        return GZipDecompressor::kRefused;
    pos += 10;
    remaining -= 10;
    if (flg & kFEXTRA) {
        if (remaining < 2)
            return GZipDecompressor::kRefused;
        const uint32_t xlen = LE16(pos);
        pos += 2;
        remaining -= 2;
        if (remaining < xlen)
            return GZipDecompressor::kRefused;
        pos += xlen;
        remaining -= xlen;
    }
    if ((flg & kFNAME) && !SkipZeroTerminated(pos, remaining))
        return GZipDecompressor::kRefused;
    if ((flg & kFCOMMENT) && !SkipZeroTerminated(pos, remaining))
        return GZipDecompressor::kRefused;
    if (flg & kFHCRC) {
        if (remaining < 2)
            return GZipDecompressor::kRefused;
        pos += 2;
        remaining -= 2;
    }
    return remaining != 0 ? GZipDecompressor::kGzip : GZipDecompressor::kRefused;
}

int ReadZipHeader(const unsigned char*& pos, uint32_t& remaining, uint32_t& expectedCrc,
                  uint32_t& storedSize) {
    const uint32_t crc = LE32(pos + 14);
    const unsigned flags = LE16(pos + 6);
    const unsigned method = LE16(pos + 8);
    const uint32_t size = LE32(pos + 22);
    const uint32_t headerLength = 30u + LE16(pos + 26) + LE16(pos + 28);
    if (remaining < headerLength || (flags & 0x08) != 0 || (method != 0 && method != 8))
        return GZipDecompressor::kRefused;
    pos += headerLength;
    remaining -= headerLength;
    expectedCrc = crc;
    if (method == 8)
        return GZipDecompressor::kZipDeflated;
    if (remaining < size)
        return GZipDecompressor::kRefused;
    storedSize = size;
    return GZipDecompressor::kZipStored;
}
}  // namespace

GZipDecompressor::GZipDecompressor() {
    std::memset(&stream, 0, sizeof stream);
}

GZipDecompressor::~GZipDecompressor() {
    if (initialized) {
        if (stream.state != nullptr)
            inflateEnd(&stream);
        initialized = 0;
    }
}

int GZipDecompressor::ReadHeader(const unsigned char*& pos, uint32_t& remaining,
                                 uint32_t& expectedCrc, uint32_t& storedSize) {
    if (remaining < 10)
        return kRefused;
    if (pos[0] == 0x1F && pos[1] == 0x8B)
        return ReadGzipHeader(pos, remaining);
    if (remaining >= 30 && LE32(pos) == 0x04034B50u)
        return ReadZipHeader(pos, remaining, expectedCrc, storedSize);
    return kRefused;
}

uint32_t GZipDecompressor::ReadUInt32() {
    if (stream.avail_in < 4)
        return 0;
    const uint32_t v = LE32(stream.next_in);
    stream.next_in += 4;
    stream.avail_in -= 4;
    return v;
}

bool GZipDecompressor::Fail() {
    initialized = 0;
    if (stream.state != nullptr)
        inflateEnd(&stream);
    buffer.Empty();
    return false;
}

bool GZipDecompressor::Decompress(const unsigned char* data, uint32_t length) {
    buffer.Empty();
    if (data == nullptr) {
        error = Z_BUF_ERROR;
        return false;
    }
    const unsigned char* pos = data;
    uint32_t remaining = length;
    uint32_t expectedCrc = 0;
    uint32_t storedSize = 0;
    const int kind = ReadHeader(pos, remaining, expectedCrc, storedSize);
    if (kind == kRefused) {
        error = Z_BUF_ERROR;
        return false;
    }

    if (kind == kZipStored) {
        error = 0;
        // A stored entry that verifies leaves the inflate stream as it is.
        if (storedSize != 0 && buffer.Append(pos, storedSize) == 0)
            return Fail();
        if (buffer.crc != expectedCrc)
            return Fail();
        return true;
    }

    if (!initialized) {
        stream.zalloc = Z_NULL;
        stream.zfree = Z_NULL;
        stream.opaque = Z_NULL;
        stream.next_in = Z_NULL;
        stream.avail_in = 0;
        stream.next_out = Z_NULL;
        stream.avail_out = 0;
        stream.state = Z_NULL;
        if (inflateInit2(&stream, -15) != Z_OK) {
            if (stream.state != nullptr)
                inflateEnd(&stream);
            buffer.Empty();
            return false;
        }
        initialized = 1;
    } else {
        inflateReset(&stream);
    }

    error = 0;
    stream.next_in = const_cast<Bytef*>(pos);
    stream.avail_in = remaining;
    unsigned char chunk[kChunk];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = kChunk;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return Fail();
        const uint32_t produced = kChunk - stream.avail_out;
        if (produced != 0 && buffer.Append(chunk, produced) == 0)
            return Fail();
        if (result == Z_STREAM_END)
            break;
    }

    if (kind == kGzip) {
        if (stream.avail_in == 0)
            return true;  // a member without trailer is accepted unchecked
        if (stream.avail_in != 8)
            return Fail();
        const uint32_t storedCrc = ReadUInt32();
        const uint32_t storedLength = ReadUInt32();
        if (storedCrc != buffer.crc || storedLength != static_cast<uint32_t>(stream.total_out))
            return Fail();
        return true;
    }
    // Deflated zip entry: whatever follows its data is ignored.
    if (buffer.crc != expectedCrc)
        return Fail();
    return true;
}
