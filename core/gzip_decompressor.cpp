// Reader of one gzip member (RFC 1952) or the first zip local entry.
#include "gzip_decompressor.h"

#include "formats.h"

namespace {
const uInt kChunk = 4096;

using Kind = GZipDecompressor::HeaderKind;

// The unread part of the input. Every take or skip checks what remains
// first and, when too little does, takes nothing.
struct Cursor {
    const unsigned char*& pos;
    uint32_t& remaining;

    bool Skip(uint32_t count) {
        if (remaining < count)
            return false;
        pos += count;
        remaining -= count;
        return true;
    }
    bool TakeLE16(uint32_t& value) {
        if (remaining < 2)
            return false;
        value = zidav::GetLE16(pos);
        return Skip(2);
    }
    // Skips a zero-terminated field. Returns false when no byte remains after
    // its zero byte (or there is none).
    bool SkipZeroTerminated() {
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
};

// Called with at least the fixed header's bytes remaining and ID1, ID2 matched.
Kind ReadGzipHeader(Cursor in) {
    using namespace zidav::gzip;
    const unsigned flg = in.pos[kFlgOffset];
    if (in.pos[kCmOffset] != kCmDeflate || (flg & kFReserved) != 0)
        return GZipDecompressor::kRefused;
    in.Skip(kFixedHeaderSize);  // MTIME, XFL and OS are not used
    if (flg & kFExtra) {
        uint32_t xlen = 0;
        if (!in.TakeLE16(xlen) || !in.Skip(xlen))
            return GZipDecompressor::kRefused;
    }
    if ((flg & kFName) && !in.SkipZeroTerminated())
        return GZipDecompressor::kRefused;
    if ((flg & kFComment) && !in.SkipZeroTerminated())
        return GZipDecompressor::kRefused;
    if ((flg & kFHcrc) && !in.Skip(kHcrcSize))  // not verified
        return GZipDecompressor::kRefused;
    return in.remaining != 0 ? GZipDecompressor::kGzip : GZipDecompressor::kRefused;
}

// Called with at least the fixed local header's bytes remaining and the
// signature matched.
Kind ReadZipHeader(Cursor in, uint32_t& expectedCrc, uint32_t& storedSize) {
    using namespace zidav::zip;
    const unsigned char* h = in.pos;
    const unsigned flags = zidav::GetLE16(h + kFlagsOffset);
    const unsigned method = zidav::GetLE16(h + kMethodOffset);
    const uint32_t uncompressedSize = zidav::GetLE32(h + kUncompressedSizeOffset);
    // The name and the extra field are skipped with the header.
    const uint32_t headerSize = kLocalHeaderSize + zidav::GetLE16(h + kNameLengthOffset) +
                                zidav::GetLE16(h + kExtraLengthOffset);
    if (in.remaining < headerSize || (flags & kFlagDataDescriptor) != 0 ||
        (method != kMethodStored && method != kMethodDeflated))
        return GZipDecompressor::kRefused;
    in.Skip(headerSize);
    expectedCrc = zidav::GetLE32(h + kCrcOffset);
    if (method == kMethodDeflated)
        return GZipDecompressor::kZipDeflated;
    if (in.remaining < uncompressedSize)
        return GZipDecompressor::kRefused;
    storedSize = uncompressedSize;
    return GZipDecompressor::kZipStored;
}
}  // namespace

GZipDecompressor::HeaderKind GZipDecompressor::ReadHeader(const unsigned char*& pos,
                                                          uint32_t& remaining,
                                                          uint32_t& expectedCrc,
                                                          uint32_t& storedSize) {
    using namespace zidav;
    if (remaining < gzip::kFixedHeaderSize)
        return kRefused;
    if (pos[gzip::kId1Offset] == gzip::kId1 && pos[gzip::kId2Offset] == gzip::kId2)
        return ReadGzipHeader(Cursor{pos, remaining});
    if (remaining >= zip::kLocalHeaderSize &&
        GetLE32(pos + zip::kSignatureOffset) == zip::kLocalSignature)
        return ReadZipHeader(Cursor{pos, remaining}, expectedCrc, storedSize);
    return kRefused;
}

uint32_t GZipDecompressor::ReadUInt32() {
    if (stream->avail_in < 4)
        return 0;
    const uint32_t v = zidav::GetLE32(stream->next_in);
    stream->next_in += 4;
    stream->avail_in -= 4;
    return v;
}

bool GZipDecompressor::Fail() {
    initialized = 0;
    stream.End();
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
    const HeaderKind kind = ReadHeader(pos, remaining, expectedCrc, storedSize);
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

    // A stream that will not reset has been ended; it is set up afresh.
    if (initialized && !stream.Reset())
        initialized = 0;
    if (!initialized) {
        if (!stream.InitInflate()) {
            buffer.Empty();
            return false;
        }
        initialized = 1;
    }

    error = 0;
    stream->next_in = const_cast<Bytef*>(pos);
    stream->avail_in = remaining;
    unsigned char chunk[kChunk];
    for (;;) {
        stream->next_out = chunk;
        stream->avail_out = kChunk;
        const int result = inflate(stream.get(), Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return Fail();
        const uint32_t produced = kChunk - stream->avail_out;
        if (produced != 0 && buffer.Append(chunk, produced) == 0)
            return Fail();
        if (result == Z_STREAM_END)
            break;
    }

    if (kind == kGzip) {
        if (stream->avail_in == 0)
            return true;  // a member without trailer is accepted unchecked
        if (stream->avail_in != zidav::gzip::kTrailerSize)
            return Fail();
        const uint32_t storedCrc = ReadUInt32();
        const uint32_t storedLength = ReadUInt32();
        if (storedCrc != buffer.crc || storedLength != static_cast<uint32_t>(stream->total_out))
            return Fail();
        return true;
    }
    // Deflated zip entry: whatever follows its data is ignored.
    if (buffer.crc != expectedCrc)
        return Fail();
    return true;
}
