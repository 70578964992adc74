// Field names and offsets of the gzip member (RFC 1952) and of the zip local
// file header, and the little-endian words both formats are made of.
#pragma once
#include <cstdint>

namespace zidav {

constexpr uint16_t GetLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
constexpr uint32_t GetLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint64_t GetLE64(const unsigned char* p) {
    return GetLE32(p) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32);
}
constexpr void PutLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

namespace gzip {
// Offsets of the fixed header.
constexpr uint32_t kId1Offset = 0;
constexpr uint32_t kId2Offset = 1;
constexpr uint32_t kCmOffset = 2;
constexpr uint32_t kFlgOffset = 3;
constexpr uint32_t kMtimeOffset = 4;
constexpr uint32_t kXflOffset = 8;
constexpr uint32_t kOsOffset = 9;
constexpr uint32_t kFixedHeaderSize = 10;

constexpr unsigned char kId1 = 0x1F;
constexpr unsigned char kId2 = 0x8B;
constexpr unsigned char kCmDeflate = 8;
constexpr unsigned char kOsNtfs = 0x0B;

// FLG bits. FTEXT is only a hint and is ignored on reading.
constexpr unsigned kFText = 0x01;
constexpr unsigned kFHcrc = 0x02;
constexpr unsigned kFExtra = 0x04;
constexpr unsigned kFName = 0x08;
constexpr unsigned kFComment = 0x10;
constexpr unsigned kFReserved = 0xE0;

constexpr uint32_t kXlenSize = 2;
constexpr uint32_t kHcrcSize = 2;
// CRC-32 of the data, then its length modulo 2^32.
constexpr uint32_t kTrailerSize = 8;

// The header every writer of this system puts first: no optional fields,
// no time stamp, written on NTFS.
struct WrittenHeader {
    unsigned char bytes[kFixedHeaderSize] = {};
    constexpr WrittenHeader() {
        bytes[kId1Offset] = kId1;
        bytes[kId2Offset] = kId2;
        bytes[kCmOffset] = kCmDeflate;
        bytes[kFlgOffset] = 0;
        PutLE32(bytes + kMtimeOffset, 0);
        bytes[kXflOffset] = 0;
        bytes[kOsOffset] = kOsNtfs;
    }
};
constexpr WrittenHeader kWrittenHeader;
}  // namespace gzip

namespace zip {
// Offsets of the local file header.
constexpr uint32_t kSignatureOffset = 0;
constexpr uint32_t kVersionOffset = 4;
constexpr uint32_t kFlagsOffset = 6;
constexpr uint32_t kMethodOffset = 8;
constexpr uint32_t kTimeOffset = 10;
constexpr uint32_t kDateOffset = 12;
constexpr uint32_t kCrcOffset = 14;
constexpr uint32_t kCompressedSizeOffset = 18;
constexpr uint32_t kUncompressedSizeOffset = 22;
constexpr uint32_t kNameLengthOffset = 26;
constexpr uint32_t kExtraLengthOffset = 28;
constexpr uint32_t kLocalHeaderSize = 30;  // then the name and the extra field

constexpr uint32_t kLocalSignature = 0x04034B50u;  // "PK\3\4"
// Bit 3: CRC-32 and sizes follow the data in a descriptor, not in the header.
constexpr unsigned kFlagDataDescriptor = 0x0008;
constexpr unsigned kMethodStored = 0;
constexpr unsigned kMethodDeflated = 8;

// A size of 0xFFFFFFFF in the local header stands for one in the Zip64
// record of the extra field (id 1), whose data begins with the 8-byte
// uncompressed size.
constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;
constexpr uint32_t kExtraRecordHeaderSize = 4;  // id, then data size
constexpr unsigned kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64SizeSize = 8;
}  // namespace zip

}  // namespace zidav
