// Reader of one gzip member or of the first entry of a zip file.
#pragma once
#include <cstdint>

#include "core/member_rules.h"
#include "core/z_stream.h"
#include "core/zip_buffer.h"

class GZipDecompressor {
public:
    GZipDecompressor() = default;
    GZipDecompressor(const GZipDecompressor&) = delete;
    GZipDecompressor& operator=(const GZipDecompressor&) = delete;

    // Decodes the gzip member or the first zip entry at data into the buffer
    // and verifies it against the CRC-32 the input declares. Returns true on
    // success. On false GetLength() is 0 and GetError() tells -5 (Z_BUF_ERROR)
    // for a null input or a refused header, 0 for a failure past the header.
    bool Decompress(const unsigned char* data, uint32_t length);

    uint32_t GetLength() const { return buffer.length; }
    // Null until storage was first obtained; valid until the next Decompress.
    const unsigned char* GetData() const { return buffer.data; }
    int32_t GetError() const { return error; }
    // Why the latest call failed (beside the error value); kNone on success.
    zidav::Reason GetReason() const { return reason; }

    // Recognises a gzip header or a zip local file header at pos, advancing
    // pos and remaining past it. For zip entries sets expectedCrc, for stored
    // entries also storedSize.
    static zidav::HeaderKind ReadHeader(const unsigned char*& pos, uint32_t& remaining,
                                        uint32_t& expectedCrc, uint32_t& storedSize);

private:
    // Makes room for more bytes beyond those held, growing geometrically;
    // false when the block cannot be had or would pass the 32-bit range.
    bool Grow(uint32_t more);
    // Ends the stream after a failure and empties the buffer; returns false.
    bool Fail(zidav::Reason why);

    int32_t initialized = 0;
    ZipBuffer buffer;
    zidav::ZStream stream;
    int32_t error = 0;
    zidav::Reason reason = zidav::Reason::kNone;
};
