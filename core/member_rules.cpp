// The rules of a gzip member and of a zip local entry, piece by piece.
#include "core/member_rules.h"

#include <cstring>

#include "core/formats.h"

namespace zidav {

namespace {
// Indexed by the number of the Reason, so the texts must stand in the order of the enum. The
// assert below compares only the count, not the order.
const char* const kReasonTexts[] = {
    "",
    "not gzip or zip",
    "reserved flag bits",
    "unsupported method",
    "encrypted entry",
    "entry with a data descriptor",
    "truncated header field",
    "corrupt deflate data",
    "truncated deflate data",
    "CRC mismatch",
    "length mismatch",
    "trailing bytes",
    "a second member",
    "truncated trailer",
    "truncated stored data",
    "bad base64: \"=\" after 0 or 1 symbols of a group",
    "output over the limit",
    "out of memory",
    "read failed",
    "write failed",
    "no trailer, so not verified",
    "first zip entry is a folder",
    "further zip entries ignored",
    "bad argument",
    "bad base64: URL-safe alphabet (\"-\" or \"_\")",
};
static_assert(sizeof kReasonTexts / sizeof *kReasonTexts == static_cast<int>(Reason::kLast) + 1,
              "one text per reason");

// The gzip signature, or the start of the zip one: what a cut-off header
// begins with.
bool HeaderPrefix(const unsigned char* p, uint32_t n) {
    static const unsigned char kGzip[] = {gzip::kId1, gzip::kId2};
    static const unsigned char kZip[] = {0x50, 0x4B, 0x03, 0x04};
    // Comparing 0 bytes counts as equal, so without this test empty input would pass for a cut-off
    // header.
    if (n == 0)
        return false;
    // Compares only as many bytes as there are: a lone 0x50 matches the zip signature, and so do
    // 0x50 0x4B 0x03. For gzip two bytes decide, whatever follows them.
    return std::memcmp(p, kGzip, n < 2 ? n : 2) == 0 || std::memcmp(p, kZip, n < 4 ? n : 4) == 0;
}
}  // namespace

const char* ReasonText(Reason reason) {
    const int i = static_cast<int>(reason);
    // The number may come from a C caller through zidav_reason_text, so it is checked before it is
    // used as an index.
    if (i < 0 || i > static_cast<int>(Reason::kLast))
        return "unknown reason";
    return kReasonTexts[i];
}

const char* WarningText(unsigned warning) {
    const Reason r = StrictReason(warning);
    return r == Reason::kNone ? nullptr : ReasonText(r);
}

// Matches exactly one bit; 0 or a combination of bits falls to kNone, which WarningText turns into
// null.
Reason StrictReason(unsigned warning) {
    switch (warning) {
        case kWarnNoTrailer:
            return Reason::kNoTrailer;
        case kWarnFolderEntry:
            return Reason::kFolderEntry;
        case kWarnMoreEntries:
            return Reason::kMoreEntries;
        default:
            return Reason::kNone;
    }
}

// Returns kRefused so that a parsing step can record its reason and leave in one statement.
HeaderParser::Status HeaderParser::Refuse(Reason why) {
    refusal = why;
    headerKind = kHeaderRefused;
    return kRefused;
}

// Collects a field that may be split between pieces: for want = 10, a piece of 4 bytes leaves held
// at 4 and returns false, and the next piece supplies the other 6. The count lasts between Parse
// calls, so it must be set to 0 before a new field. want must not be below held, as the
// subtraction is unsigned, nor above the 30 bytes of fixed.
bool HeaderParser::Gather(const unsigned char*& pos, uint32_t& remaining, uint32_t want) {
    uint32_t n = want - held;
    if (n > remaining)
        n = remaining;
    if (n != 0)
        std::memcpy(fixed + held, pos, n);
    held += n;
    pos += n;
    remaining -= n;
    return held == want;
}

bool HeaderParser::SkipBytes(const unsigned char*& pos, uint32_t& remaining) {
    // With skip at 0 this succeeds at once even if nothing remains, so an empty extra field or
    // name needs no case of its own.
    const uint32_t n = skip < remaining ? skip : remaining;
    pos += n;
    remaining -= n;
    skip -= n;
    return skip == 0;
}

bool HeaderParser::SkipZeroTerminated(const unsigned char*& pos, uint32_t& remaining) {
    const void* zero = std::memchr(pos, 0, remaining);
    // The zero byte itself is taken too: in "a.txt" it stands at offset 5, so 6 bytes go. Without
    // one the whole piece is used up, and the unchanged state makes the next piece continue the
    // search.
    const uint32_t n =
        zero == nullptr ? remaining
                        : static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - pos) + 1;
    pos += n;
    remaining -= n;
    return zero != nullptr;
}

// Enters the switch at the part just read and falls through the later ones until a flag bit
// matches. With only the name and comment bits set, successive calls go from kFixed to kName,
// kComment and kGzipData.
void HeaderParser::NextGzipState() {
    using namespace gzip;
    // The optional parts come in this order, each only when FLG has its bit.
    switch (state) {
        case kFixed:
            if (flg & kFExtra) {
                state = kExtraLen;
                held = 0;
                return;
            }
            [[fallthrough]];
        case kExtraLen:
        case kSkipExtra:
            if (flg & kFName) {
                state = kName;
                return;
            }
            [[fallthrough]];
        case kName:
            if (flg & kFComment) {
                state = kComment;
                return;
            }
            [[fallthrough]];
        case kComment:
            if (flg & kFHcrc) {
                state = kHcrc;
                held = 0;
                return;
            }
            [[fallthrough]];
        // Also where kHcrc arrives, since the header CRC is the last optional part.
        default:
            state = kGzipData;
    }
}

// Reads the complete 30-byte header in fixed. The kMore it returns means only that the header was
// not refused; Parse goes on with its loop.
HeaderParser::Status HeaderParser::ZipHeaderRead() {
    using namespace zip;
    const unsigned flags = GetLE16(fixed + kFlagsOffset);
    zipMethod = GetLE16(fixed + kMethodOffset);
    crc = GetLE32(fixed + kCrcOffset);
    size = GetLE32(fixed + kUncompressedSizeOffset);
    // Bit 0 marks encryption. The decoder does not look at it (such an entry
    // fails its CRC), but it is the better reason for any refusal.
    encryptedEntry = (flags & 0x0001) != 0;
    const bool methodKnown = zipMethod == kMethodStored || zipMethod == kMethodDeflated;
    // A data descriptor means that CRC and sizes follow the data, so the header cannot supply
    // them. An entry with both a descriptor and an unknown method is reported for the descriptor,
    // but encryption comes before either.
    if ((flags & kFlagDataDescriptor) != 0 || !methodKnown) {
        if (encryptedEntry)
            return Refuse(Reason::kEncrypted);
        return Refuse((flags & kFlagDataDescriptor) != 0 ? Reason::kDataDescriptor
                                                         : Reason::kUnsupportedMethod);
    }
    // The name length is kept twice: skip drives SkipBytes, while nameLeft finds the last byte of
    // the name.
    nameLeft = GetLE16(fixed + kNameLengthOffset);
    skip = nameLeft;
    extraLeft = GetLE16(fixed + kExtraLengthOffset);
    // Only a stored entry needs its size, and only a marked one looks for it
    // in the Zip64 record (zip writes one for data from a pipe); any other
    // extra field is skipped unread.
    extraPart = zipMethod == kMethodStored && size == kZip64Marker ? kExtraRecord : kExtraSkip;
    // From here fixed is reused for the extra field's records, so all header values must have been
    // copied out above.
    held = 0;
    state = kZipName;
    return kMore;
}

bool HeaderParser::GatherExtra(const unsigned char*& pos, uint32_t& remaining, uint32_t want) {
    // Gather may take fewer bytes than wanted, so the drop in extraLeft is measured from the
    // change in held.
    const uint32_t before = held;
    const bool whole = Gather(pos, remaining, want);
    extraLeft -= held - before;
    return whole;
}

// n must not exceed remaining or extraLeft, since all three counts are unsigned; callers keep it
// within the smaller of the two.
void HeaderParser::SkipExtra(const unsigned char*& pos, uint32_t& remaining, uint32_t n) {
    pos += n;
    remaining -= n;
    extraLeft -= n;
}

HeaderParser::Status HeaderParser::ZipExtra(const unsigned char*& pos, uint32_t& remaining) {
    using namespace zip;
    // Every part below ends within the extra field, so that a part cut by
    // the end of the piece has taken all of it (kMore).
    for (;;) {
        // Worked example with 29 bytes: a 4-byte record header announcing 5 bytes leaves 25,
        // skipping those leaves 20, and a Zip64 header announcing 16 leaves 16. Its first 8 bytes
        // become the size and the last 8 are skipped. If no Zip64 record turns up, size stays at
        // the header's 0xFFFFFFFF.
        const uint32_t here = remaining < extraLeft ? remaining : extraLeft;
        switch (extraPart) {
            case kExtraSkip:
                SkipExtra(pos, remaining, here);
                return extraLeft == 0 ? kDone : kMore;
            case kExtraRecord:
                // Fewer bytes than a record header: padding, not a record.
                if (held + extraLeft < kExtraRecordHeaderSize) {
                    extraPart = kExtraSkip;
                    break;
                }
                if (!GatherExtra(pos, remaining, kExtraRecordHeaderSize))
                    return kMore;
                held = 0;
                recordLeft = GetLE16(fixed + 2);
                if (GetLE16(fixed) == kZip64ExtraId) {
                    // The size the header stands aside for must be there.
                    if (recordLeft < kZip64SizeSize || recordLeft > extraLeft)
                        return Refuse(Reason::kTruncatedHeader);
                    extraPart = kExtraZip64;
                } else {
                    // A record that overruns the field ends what is read of it.
                    extraPart = recordLeft <= extraLeft ? kExtraRecordSkip : kExtraSkip;
                }
                break;
            case kExtraRecordSkip: {
                const uint32_t n = recordLeft < here ? recordLeft : here;
                SkipExtra(pos, remaining, n);
                recordLeft -= n;
                // The record fits in the field, so a rest can only mean that the piece has run
                // out.
                if (recordLeft != 0)
                    return kMore;
                extraPart = kExtraRecord;
                break;
            }
            case kExtraZip64:
                if (!GatherExtra(pos, remaining, kZip64SizeSize))
                    return kMore;
                held = 0;
                size = GetLE64(fixed);
                extraPart = kExtraSkip;  // the rest of the record and the field
                break;
        }
    }
}

HeaderParser::Status HeaderParser::ZipEntryReady(uint32_t remaining, bool final) {
    // An entry without a name keeps lastNameByte at 0 and so is never a folder.
    folderEntry = lastNameByte == '/' && size == 0;
    if (zipMethod == zip::kMethodDeflated) {
        headerKind = kHeaderZipDeflated;
        return kDone;
    }
    // Can be decided only on the last piece, as earlier on more data may still arrive.
    if (final && !StoredEntryFits(remaining, size))
        return Refuse(Reason::kTruncatedStored);
    headerKind = kHeaderZipStored;
    return kDone;
}

HeaderParser::Status HeaderParser::Parse(const unsigned char*& pos, uint32_t& remaining,
                                         bool final) {
    using namespace gzip;
    // Each state either completes and moves on, or runs out of bytes. Running out gives kMore
    // while pieces may follow and a refusal when final is set, so a final call never returns
    // kMore. The state is a member, so the next call resumes where this one stopped.
    for (;;) {
        switch (state) {
            case kFixed:
                if (!Gather(pos, remaining, kFixedHeaderSize)) {
                    if (!final)
                        return kMore;
                    // Too short for either fixed header: input that starts like one is called
                    // truncated, anything else, empty input included, is not gzip or zip.
                    return Refuse(HeaderPrefix(fixed, held) ? Reason::kTruncatedHeader
                                                            : Reason::kNotGzipOrZip);
                }
                if (fixed[kId1Offset] == kId1 && fixed[kId2Offset] == kId2) {
                    flg = fixed[kFlgOffset];
                    // Stored before the check so that method() can name the refused method. The
                    // method is tested before the reserved bits and wins when both are wrong.
                    zipMethod = fixed[kCmOffset];
                    if (zipMethod != kCmDeflate)
                        return Refuse(Reason::kUnsupportedMethod);
                    if ((flg & kFReserved) != 0)
                        return Refuse(Reason::kReservedFlags);
                    NextGzipState();
                    break;
                }
                if (GetLE32(fixed) != zip::kLocalSignature)
                    return Refuse(Reason::kNotGzipOrZip);
                // held stays at 10 on purpose: the zip header is 30 bytes long, and the next
                // Gather adds the remaining 20 behind those already in fixed.
                state = kZipFixed;
                break;
            case kZipFixed:
                if (!Gather(pos, remaining, zip::kLocalHeaderSize))
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                if (ZipHeaderRead() == kRefused)
                    return kRefused;
                break;
            case kExtraLen:
                if (!Gather(pos, remaining, kXlenSize))
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                skip = GetLE16(fixed);
                state = kSkipExtra;
                break;
            case kSkipExtra:
                if (!SkipBytes(pos, remaining))
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                NextGzipState();
                break;
            case kName:
            case kComment:
                // Nothing left, or no zero byte before the end: cut off.
                if (remaining == 0 || !SkipZeroTerminated(pos, remaining))
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                NextGzipState();
                break;
            case kHcrc:
                if (!Gather(pos, remaining, kHcrcSize))  // not verified
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                NextGzipState();
                break;
            case kGzipData:
                // The byte is only required to be there, not taken: pos is left at the start of
                // the deflate data.
                if (remaining == 0)
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                headerKind = kHeaderGzip;
                return kDone;
            case kZipName:
                // Its last byte tells a folder.
                if (nameLeft != 0 && remaining != 0) {
                    // Must come before SkipBytes moves pos. For "dir/" split into 3 bytes and 1,
                    // the first piece records "r" and the second replaces it with "/".
                    const uint32_t n = nameLeft < remaining ? nameLeft : remaining;
                    lastNameByte = pos[n - 1];
                    nameLeft -= n;
                }
                if (!SkipBytes(pos, remaining))
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                state = kZipExtra;
                break;
            case kZipExtra: {
                const Status s = ZipExtra(pos, remaining);
                if (s == kRefused)
                    return kRefused;
                if (s == kMore)
                    return final ? Refuse(Reason::kTruncatedHeader) : kMore;
                // pos now stands at the entry's data, so remaining is what a stored entry's size
                // is compared with.
                return ZipEntryReady(remaining, final);
            }
        }
    }
}

Reason GzipTrailerVerdict(const unsigned char* tail, uint32_t count, uint32_t outputCrc,
                          uint32_t outputLength, bool* noTrailer) {
    *noTrailer = false;
    if (count == 0) {
        *noTrailer = true;  // accepted unchecked, as the module does
        return Reason::kNone;
    }
    // One to seven bytes are a cut-off trailer, unlike none at all, which is accepted above.
    if (count < gzip::kTrailerSize)
        return Reason::kTruncatedTrailer;
    if (count > gzip::kTrailerSize) {
        // Both signature bytes are needed, so with a count of 9 the answer is kTrailingBytes even
        // if the ninth byte is 0x1F.
        if (count >= gzip::kTrailerSize + 2 && tail[gzip::kTrailerSize] == gzip::kId1 &&
            tail[gzip::kTrailerSize + 1] == gzip::kId2)
            return Reason::kSecondMember;
        return Reason::kTrailingBytes;
    }
    // CRC comes first in the trailer and is checked first, so output wrong in both respects is
    // reported as a CRC mismatch.
    if (GetLE32(tail) != outputCrc)
        return Reason::kCrcMismatch;
    // The gzip length field holds the size modulo 2^32, which the 32-bit outputLength matches:
    // 4294967301 bytes of output are recorded as 5.
    if (GetLE32(tail + 4) != outputLength)
        return Reason::kLengthMismatch;
    return Reason::kNone;
}

}  // namespace zidav
