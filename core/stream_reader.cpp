// Streaming reader of one gzip member or the first zip entry.
#include "core/stream_reader.h"

#include <cstring>

#include "core/formats.h"

namespace zidav {

namespace {
// Pieces handed to zlib and the header rules, whose counts are 32-bit.
const size_t kMaxPiece = 1u << 30;
}  // namespace

// Decodes one gzip member or the first zip entry from input that comes in pieces, as a state
// machine whose position survives between calls. Feed cuts the input into pieces zlib can count,
// and Step passes them through header, data (inflated or stored) and trailing bytes, several
// states in one piece if need be. Decoded bytes go through Emit, which keeps the running length
// and CRC that the end checks compare. Finish must follow the last Feed, since only it can tell a
// cut input from a whole one and settle the warnings. A refusal is final: later calls return
// false.
StreamReader::StreamReader(uint64_t limit, bool strictReading) noexcept
    : maxOutput(limit), strict(strictReading) {}

// Returns false so that a caller can refuse and leave in one statement.
bool StreamReader::Refuse(Reason why, int32_t errorCode) {
    state = kRefusedState;
    refusal = why;
    errorValue = errorCode;
    stream.End();
    return false;
}

bool StreamReader::StartEntry() {
    crc = 0;
    if (parser.kind() == kHeaderZipStored) {
        storedLeft = parser.storedSize();
        state = kStored;
        // An empty stored entry is checked here and now: if the input ends with its header, no
        // further byte would move it out of kStored, and Finish would refuse it as truncated.
        return storedLeft != 0 || StoredDone();
    }
    if (!stream.InitInflate())
        return Refuse(Reason::kNoMemory);
    state = kInflate;
    return true;
}

bool StreamReader::Emit(const unsigned char* data, size_t count, ByteSink& sink) {
    if (count == 0)
        return true;
    // Written as a subtraction because outputCount never exceeds maxOutput, while a sum could
    // wrap. With a limit of 100 and 90 bytes out, 11 more are refused (11 > 10) and none of them
    // is written.
    if (count > maxOutput - outputCount)
        return Refuse(Reason::kOutputLimit);
    outputCount += count;
    // The cast loses nothing: RunInflate caps its room at UINT32_MAX and stored pieces are at most
    // kMaxPiece.
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(count)));
    if (!sink.Write(data, count))
        return Refuse(Reason::kWriteFailed);
    return true;
}

bool StreamReader::StoredDone() {
    if (crc != parser.expectedCrc())
        return Refuse(parser.encrypted() ? Reason::kEncrypted : Reason::kCrcMismatch);
    state = kZipTail;
    tailCount = 0;
    return true;
}

// Moves pos and remaining past what inflate consumed. Bytes after the end of the deflate data stay
// in them, for Step to hand to the tail state.
bool StreamReader::RunInflate(const unsigned char*& pos, uint32_t& remaining, ByteSink& sink) {
    stream->next_in = const_cast<Bytef*>(pos);
    stream->avail_in = remaining;
    int result;
    // A full output buffer keeps the loop going even with no input left, because inflate may still
    // hold decoded bytes; stopping there would leave them out until the next piece, or for good at
    // the end.
    do {
        // Straight into the sink where it has room for more than a chunk:
        // no copy, and one inflate call for as much as the room takes.
        size_t room = 0;
        unsigned char* out = sink.Room(&room);
        if (out == nullptr || room <= sizeof chunk) {
            out = chunk;
            room = sizeof chunk;
        }
        // avail_out is 32-bit, so a larger room would be truncated, possibly to 0.
        if (room > UINT32_MAX)
            room = UINT32_MAX;
        stream->next_out = out;
        stream->avail_out = static_cast<uInt>(room);
        result = inflate(stream.get(), Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            if (result == Z_MEM_ERROR)
                return Refuse(Reason::kNoMemory);
            return Refuse(parser.encrypted() ? Reason::kEncrypted : Reason::kCorruptDeflate);
        }
        // Emitted before the result is looked at, since the call that returns Z_STREAM_END can
        // also deliver the last bytes. A room of 32768 with avail_out at 32000 means 768 bytes.
        if (!Emit(out, room - stream->avail_out, sink))
            return false;
        // Z_BUF_ERROR: no progress until more input comes.
    } while (result != Z_STREAM_END && result != Z_BUF_ERROR &&
             (stream->avail_in != 0 || stream->avail_out == 0));
    pos = stream->next_in;
    remaining = stream->avail_in;
    if (result != Z_STREAM_END)
        return true;
    stream.End();
    tailCount = 0;
    if (parser.kind() == kHeaderGzip) {
        state = kGzipTail;
        return true;
    }
    // Deflated zip entry: verified now; what follows is only looked at.
    if (crc != parser.expectedCrc())
        return Refuse(parser.encrypted() ? Reason::kEncrypted : Reason::kCrcMismatch);
    state = kZipTail;
    return true;
}

// Consumes the whole piece but stores only the first keep bytes after the data; tailCount stops at
// keep + 1. With keep 10, 8 held and 5 coming, 2 are copied and the other 3 raise the count to 11.
void StreamReader::TakeTail(const unsigned char*& pos, uint32_t& remaining, uint32_t keep) {
    if (tailCount < keep) {
        const uint32_t n = remaining < keep - tailCount ? remaining : keep - tailCount;
        std::memcpy(tail + tailCount, pos, n);
        tailCount += n;
        pos += n;
        remaining -= n;
    }
    // Beyond what is kept, only that there was more counts.
    if (remaining != 0 && tailCount == keep)
        tailCount = keep + 1;
    pos += remaining;
    remaining = 0;
}

bool StreamReader::Step(const unsigned char* pos, uint32_t remaining, ByteSink& sink) {
    while (remaining != 0) {
        switch (state) {
            case kHeader: {
                const HeaderParser::Status s = parser.Parse(pos, remaining, false);
                if (s == HeaderParser::kRefused)
                    return Refuse(parser.reason(), Z_BUF_ERROR);
                // Bytes left after the header go round the loop again, now in the state StartEntry
                // chose.
                if (s == HeaderParser::kDone && !StartEntry())
                    return false;
                break;
            }
            case kInflate:
                if (!RunInflate(pos, remaining, sink))
                    return false;
                break;
            case kStored: {
                // Compared in 64 bits before narrowing. With 5 bytes left to store and 8 at hand,
                // 5 are output and 3 go on to the zip tail.
                const uint32_t n =
                    storedLeft < remaining ? static_cast<uint32_t>(storedLeft) : remaining;
                if (!Emit(pos, n, sink))
                    return false;
                pos += n;
                remaining -= n;
                storedLeft -= n;
                if (storedLeft == 0 && !StoredDone())
                    return false;
                break;
            }
            case kGzipTail:
                // Ten bytes tell a second member from other trailing bytes;
                // beyond them the input is refused whatever follows.
                TakeTail(pos, remaining, sizeof tail);
                // True from the tenth byte on, given gzip's 8-byte trailer. Nine or fewer wait for
                // Finish, as more may still come.
                if (tailCount > gzip::kTrailerSize + 1) {
                    bool noTrailer = false;
                    return Refuse(GzipTrailerVerdict(
                        tail, tailCount, crc, static_cast<uint32_t>(outputCount), &noTrailer));
                }
                break;
            case kZipTail:
                TakeTail(pos, remaining, 4);  // is another local header next?
                break;
            case kAccepted:
            case kRefusedState:
                return state == kAccepted;
        }
    }
    return true;
}

bool StreamReader::Feed(const unsigned char* data, size_t count, ByteSink& sink) noexcept {
    if (state == kRefusedState)
        return false;
    while (count != 0) {
        const uint32_t n = static_cast<uint32_t>(count < kMaxPiece ? count : kMaxPiece);
        // Counted before decoding, so a piece that gets refused is still included in
        // inputLength().
        inputCount += n;
        if (!Step(data, n, sink))
            return false;
        data += n;
        count -= n;
    }
    return true;
}

bool StreamReader::Finish(ByteSink& sink) noexcept {
    if (state == kRefusedState)
        return false;
    if (state == kAccepted)
        return true;
    if (state == kHeader) {
        const unsigned char* pos = nullptr;
        uint32_t remaining = 0;
        // Asks the parser once more with no bytes and the end flag set, as some headers can be
        // settled only when nothing more follows. Input that was empty from the start also comes
        // through here.
        if (parser.Parse(pos, remaining, true) != HeaderParser::kDone)
            return Refuse(parser.reason(), Z_BUF_ERROR);
        if (!StartEntry())
            return false;
    }
    // StartEntry may just have changed the state: an empty stored entry arrives as kZipTail and
    // can be accepted, while a deflated one has no data and is refused as cut short.
    switch (state) {
        case kInflate:
            return Refuse(parser.encrypted() ? Reason::kEncrypted : Reason::kTruncatedDeflate);
        case kStored:
            // The whole-input reader refuses such an entry at its header.
            return Refuse(Reason::kTruncatedStored, Z_BUF_ERROR);
        case kGzipTail: {
            bool noTrailer = false;
            // The length is passed modulo 2^32, as a gzip trailer stores it.
            const Reason verdict = GzipTrailerVerdict(
                tail, tailCount, crc, static_cast<uint32_t>(outputCount), &noTrailer);
            if (verdict != Reason::kNone)
                return Refuse(verdict);
            if (noTrailer)
                warningBits |= kWarnNoTrailer;
            break;
        }
        case kZipTail:
            if (parser.folder())
                warningBits |= kWarnFolderEntry;
            if (tailCount >= 4 && GetLE32(tail) == zip::kLocalSignature)
                warningBits |= kWarnMoreEntries;
            break;
        default:
            break;
    }
    (void)sink;
    if (strict && warningBits != 0) {
        // The lowest set bit gives the reason: warning bits 6 refuse with StrictReason(2). The
        // loop ends when the shift pushes the bit out and leaves 0.
        for (unsigned bit = 1; bit != 0; bit <<= 1)
            if (warningBits & bit)
                return Refuse(StrictReason(bit));
    }
    state = kAccepted;
    return true;
}

}  // namespace zidav
