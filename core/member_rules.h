// The rules of a gzip member and of a zip local entry, shared by the reader
// of whole inputs (GZipDecompressor) and the streaming reader: header
// recognition, the gzip trailer, and the reason for each refusal.
#pragma once
#include <cstdint>

namespace zidav {

// Why an input was refused. The codes and their texts are the library's
// public ones (include/zidav/zidav.h lists the same numbers).
enum class Reason : int {
    kNone = 0,
    kNotGzipOrZip = 1,
    kReservedFlags = 2,
    kUnsupportedMethod = 3,
    kEncrypted = 4,
    kDataDescriptor = 5,
    kTruncatedHeader = 6,
    kCorruptDeflate = 7,
    kTruncatedDeflate = 8,
    kCrcMismatch = 9,
    kLengthMismatch = 10,
    kTrailingBytes = 11,
    kSecondMember = 12,
    kTruncatedTrailer = 13,
    kTruncatedStored = 14,
    kBadBase64 = 15,
    kOutputLimit = 16,
    kNoMemory = 17,
    kReadFailed = 18,
    kWriteFailed = 19,
    // Warnings turned into refusals by strict reading.
    kNoTrailer = 20,
    kFolderEntry = 21,
    kMoreEntries = 22,
    // A caller's misuse (libzidav), not a verdict on the input.
    kBadArgument = 23,
    // Base64 in the URL-safe alphabet, whose "-" and "_" the module skips.
    kUrlSafeBase64 = 24,
    kLast = kUrlSafeBase64
};

// What was accepted but not verified or not whole; bits of a mask.
enum Warning : unsigned {
    kWarnNoTrailer = 1u << 0,
    kWarnFolderEntry = 1u << 1,
    kWarnMoreEntries = 1u << 2,
};

// The one-line text of a reason ("" for kNone); method is shown for
// kUnsupportedMethod.
const char* ReasonText(Reason reason);
// The text of one warning bit; null for anything else.
const char* WarningText(unsigned warning);
// The refusal a strict reader makes of a warning bit.
Reason StrictReason(unsigned warning);
// A refusal of what the input holds (not of a limit, a failure or a
// warning): the verdicts that bytes read wrongly can bring.
constexpr bool InputVerdict(Reason reason) {
    return reason >= Reason::kNotGzipOrZip && reason <= Reason::kBadBase64;
}

// Outcome of header recognition.
enum HeaderKind {
    kHeaderRefused = 0,
    kHeaderGzip = 1,
    kHeaderZipDeflated = 2,
    kHeaderZipStored = 3
};

// Recognises a gzip header or a zip local file header from bytes that may
// come in any number of pieces. Each Parse takes what it can from the piece
// at pos (advancing pos and remaining past what it used); `final` says that
// nothing follows the piece, so that "nothing remains" can be decided.
class HeaderParser {
public:
    enum Status {
        kMore,     // every byte taken; the header goes on in the next piece
        kDone,     // kind() tells what follows at pos
        kRefused,  // reason() tells why
    };

    Status Parse(const unsigned char*& pos, uint32_t& remaining, bool final);

    HeaderKind kind() const { return headerKind; }
    Reason reason() const { return refusal; }
    unsigned method() const { return zipMethod; }  // also CM of a gzip header
    uint32_t expectedCrc() const { return crc; }   // zip entries
    // Stored zip entries: the header's size, or the Zip64 one that stands
    // for it when the header says 0xFFFFFFFF.
    uint64_t storedSize() const { return size; }
    bool encrypted() const { return encryptedEntry; }
    // A zip entry whose name ends in "/" and that holds no bytes.
    bool folder() const { return folderEntry; }

private:
    enum State {
        kFixed,      // gathering the 10 fixed bytes of either header
        kZipFixed,   // gathering the rest of the 30-byte local header
        kExtraLen,   // gzip XLEN
        kSkipExtra,  // gzip extra field
        kName,       // gzip FNAME
        kComment,    // gzip FCOMMENT
        kHcrc,       // gzip FHCRC
        kGzipData,   // gzip: at least one byte must follow the header
        kZipName,    // zip file name
        kZipExtra,   // zip extra field
    };
    // Where reading the zip extra field stands.
    enum ExtraPart {
        kExtraSkip,        // the rest is not looked at
        kExtraRecord,      // a record's 2-byte id and 2-byte data size
        kExtraRecordSkip,  // the data of a record other than Zip64's
        kExtraZip64,       // the first 8 bytes of the Zip64 record's data
    };

    Status Refuse(Reason why);
    // Copies into `fixed` until `want` bytes are held; true once they are.
    bool Gather(const unsigned char*& pos, uint32_t& remaining, uint32_t want);
    // Skips `skip` bytes; true once all are skipped.
    bool SkipBytes(const unsigned char*& pos, uint32_t& remaining);
    // Skips through a zero byte; true once it has been taken.
    static bool SkipZeroTerminated(const unsigned char*& pos, uint32_t& remaining);
    // Moves on to the next optional gzip part that FLG announces.
    void NextGzipState();
    Status ZipHeaderRead();
    // Gather and skip inside the zip extra field, counting against it.
    bool GatherExtra(const unsigned char*& pos, uint32_t& remaining, uint32_t want);
    void SkipExtra(const unsigned char*& pos, uint32_t& remaining, uint32_t n);
    Status ZipExtra(const unsigned char*& pos, uint32_t& remaining);
    Status ZipEntryReady(uint32_t remaining, bool final);

    State state = kFixed;
    unsigned char fixed[30] = {};
    uint32_t held = 0;
    uint32_t skip = 0;
    uint32_t nameLeft = 0;
    uint32_t extraLeft = 0;
    uint32_t recordLeft = 0;
    ExtraPart extraPart = kExtraSkip;
    unsigned flg = 0;
    unsigned char lastNameByte = 0;
    HeaderKind headerKind = kHeaderRefused;
    Reason refusal = Reason::kNone;
    unsigned zipMethod = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    bool encryptedEntry = false;
    bool folderEntry = false;
};

// A stored entry of `size` bytes that finds only `remaining` is refused
// before anything is copied.
constexpr bool StoredEntryFits(uint32_t remaining, uint64_t size) {
    return remaining >= size;
}

// The verdict of the bytes after a gzip member's deflate data: `count` of
// them (any count above 8 may be given as 9), the first eight at `tail`
// when there are exactly 8 (or more: then the ninth and tenth, if given,
// tell a second member from trailing bytes). kNone accepts; *noTrailer is
// set when nothing followed, which is accepted without any check.
Reason GzipTrailerVerdict(const unsigned char* tail, uint32_t count, uint32_t outputCrc,
                          uint32_t outputLength, bool* noTrailer);

}  // namespace zidav
