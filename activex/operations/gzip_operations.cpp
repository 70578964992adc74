// The control's four operations over the compression core.
#include "activex/operations/gzip_operations.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/base64.h"
#include "core/core_alloc.h"
#include "core/core_block.h"
#include "platform/debug_output.h"
#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "activex/operations/text_seam.h"
#include "core/unique_handle.h"

namespace zidav {
namespace {
// Every size the operations compute stays within what a BSTR and the
// conversion functions take: the signed 32-bit range.
const uint64_t kMaxSize = INT_MAX;

// ASCII texts up to this length are narrowed on the stack.
const size_t kShortText = 4096;

// A work block from the core's allocator, so that tests can make it fail.
using Block = CoreBlock<>;

Block NewBlock(uint32_t size) {
    return Block(static_cast<unsigned char*>(CoreMalloc(size)));
}

const Outcome kNoStorage = {E_OUTOFMEMORY, Cause::kOutOfMemory};
const Outcome kTooLargeOutcome = {E_INVALIDARG, Cause::kTooLarge};

// The caller-buffer contract, once the codec has run: copies a result that
// fits and writes its length back either way. A null destination takes nothing.
template <typename Codec>
Outcome Deliver(const Codec& codec, unsigned char* dst, uint32_t* dstLen) {
    const uint32_t m = codec.GetLength();
    const bool fits = m <= *dstLen && (m == 0 || dst != nullptr);
    if (fits && m != 0)
        std::memcpy(dst, codec.GetData(), m);
    *dstLen = m;
    return fits ? Succeeded() : Outcome{E_FAIL, Cause::kDestinationTooSmall};
}

const unsigned char* Bytes(const CoreChars<char>& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs one codec over a whole source into the caller's buffer. A codec that
// failed leaves its length at 0: an empty result for input it refused, but
// no storage when one of the core's allocations failed meanwhile.
template <typename Codec, typename Run>
Outcome RunIntoBuffer(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                      uint32_t* dstLen, Codec& codec, Run run) {
    if (src == nullptr || srcLen == 0)
        return {E_FAIL, Cause::kEmptySource};
    if (dstLen == nullptr)
        return {E_POINTER, Cause::kNullResult};
    const unsigned long failuresBefore = CoreAllocFailures();
    const bool done = run(codec, src, srcLen);
    if (!done && CoreAllocFailures() != failuresBefore)
        return kNoStorage;
    return Deliver(codec, dst, dstLen);
}

// Converts text to its narrow form and obtains a work block of its length
// plus headroom; size receives the block's size.
Outcome PrepareWork(const char16_t* text, uint32_t headroom, CoreChars<char>& narrow, Block& block,
                    uint32_t& size) {
    const Outcome converted = WideToAnsi(text, narrow);
    if (FAILED(converted.hr))
        return converted;
    if (narrow.empty()) {
        DebugOutput(kBufferTooSmall);
        return {E_FAIL, Cause::kEmptyText};
    }
    if (static_cast<uint64_t>(narrow.size()) + headroom > kMaxSize)
        return kTooLargeOutcome;
    size = static_cast<uint32_t>(narrow.size() + headroom);
    block = NewBlock(size);
    return block ? Succeeded() : kNoStorage;
}

// Narrows text into shortText (kShortText bytes) in one pass while it is
// ASCII, ending at its NUL, with its length in length. False for a null
// text, a text with a unit past ASCII or one longer than shortText: the
// caller converts it.
bool NarrowShortAscii(const char16_t* text, unsigned char* shortText, size_t& length) {
    if (text == nullptr)
        return false;
    char16_t seen = 0;
    size_t i = 0;
    for (; i + 4 <= kShortText; i += 4) {
        const char16_t a = text[i];
        if (a == 0)
            break;
        const char16_t b = text[i + 1];
        if (b == 0) {
            seen |= a;
            shortText[i] = static_cast<unsigned char>(a);
            i += 1;
            break;
        }
        const char16_t c = text[i + 2];
        if (c == 0) {
            seen |= a | b;
            shortText[i] = static_cast<unsigned char>(a);
            shortText[i + 1] = static_cast<unsigned char>(b);
            i += 2;
            break;
        }
        const char16_t d = text[i + 3];
        seen |= a | b | c | d;
        shortText[i] = static_cast<unsigned char>(a);
        shortText[i + 1] = static_cast<unsigned char>(b);
        shortText[i + 2] = static_cast<unsigned char>(c);
        if (d == 0) {
            i += 3;
            break;
        }
        shortText[i + 3] = static_cast<unsigned char>(d);
    }
    if (i + 4 > kShortText && text[i] != 0)
        return false;  // longer than the room on the stack
    length = i;
    return seen < 0x80;
}

// Widens n ASCII bytes, held at the start of the storage of wide, to n
// units in place: from the end, four at a time, each group read before its
// units are written, so that no byte is overwritten before it is read.
void WidenInPlace(char16_t* wide, uint32_t n) {
    const unsigned char* ascii = reinterpret_cast<const unsigned char*>(wide);
    uint32_t i = n;
    for (; i % 4 != 0; --i)
        wide[i - 1] = ascii[i - 1];
    for (; i != 0; i -= 4) {
        const unsigned char a = ascii[i - 4], b = ascii[i - 3], c = ascii[i - 2], d = ascii[i - 1];
        wide[i - 1] = d;
        wide[i - 2] = c;
        wide[i - 3] = b;
        wide[i - 4] = a;
    }
}

// Hands the n narrow bytes to the caller as UTF-16 text; ASCII bytes are
// widened in the caller's storage itself.
Outcome DeliverText(const unsigned char* bytes, uint32_t n, TextDestination& result) {
    if (n != 0 && IsAsciiBytes(bytes, n)) {
        char16_t* room = result.Reserve(n);
        if (room == nullptr)
            return kNoStorage;
        WidenAscii(bytes, n, room);
        room[n] = 0;
        return Succeeded();
    }
    // Where each byte is one character, the text has n units: converted
    // straight into the caller's storage, with no count to ask first.
    if (n != 0 && n <= kMaxSize && SingleByteCodePage()) {
        char16_t* room = result.Reserve(n);
        if (room == nullptr)
            return kNoStorage;
        if (WidenSingleByte(bytes, n, room)) {
            room[n] = 0;
            return Succeeded();
        }
    }
    CoreChars<char16_t> wide;
    const Outcome converted = AnsiToWide(bytes, n, wide);
    if (FAILED(converted.hr))
        return converted;
    char16_t* room = result.Reserve(static_cast<uint32_t>(wide.size()));
    if (room == nullptr)
        return kNoStorage;
    std::memcpy(room, wide.data(), (wide.size() + 1) * sizeof(char16_t));
    return Succeeded();
}
}  // namespace

Outcome GZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                 uint32_t* dstLen) noexcept {
    GZipCompressor compressor(-1, 0);
    return RunIntoBuffer(
        src, srcLen, dst, dstLen, compressor,
        [](GZipCompressor& c, const unsigned char* p, uint32_t n) { return c.Compress(p, n); });
}

Outcome UnGZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                   uint32_t* dstLen) noexcept {
    GZipDecompressor decompressor;
    return RunIntoBuffer(
        src, srcLen, dst, dstLen, decompressor,
        [](GZipDecompressor& d, const unsigned char* p, uint32_t n) { return d.Decompress(p, n); });
}

Outcome GZipBase64(const char16_t* text, TextDestination* result) noexcept {
    if (result == nullptr)
        return {E_POINTER, Cause::kNullResult};
    // A short ASCII text is its own ANSI form (see IsAsciiText) and is
    // narrowed on the stack; any other text is converted into storage.
    unsigned char shortText[kShortText];
    const unsigned char* narrowed = shortText;
    size_t length = 0;
    CoreChars<char> narrow;
    if (!NarrowShortAscii(text, shortText, length)) {
        const Outcome converted = WideToAnsi(text, narrow);
        if (FAILED(converted.hr))
            return converted;
        narrowed = Bytes(narrow);
        length = narrow.size();
    }
    if (length == 0) {
        DebugOutput(kBufferTooSmall);
        return {E_FAIL, Cause::kEmptyText};
    }
    // The headroom of the first attempt bounds the sizes as ever, though the
    // member is encoded straight from the compressor, whatever its length.
    if (static_cast<uint64_t>(length) + 128 > kMaxSize)
        return kTooLargeOutcome;
    const uint32_t n = static_cast<uint32_t>(length);
    GZipCompressor compressor(-1, 0);
    const unsigned long failuresBefore = CoreAllocFailures();
    if (!compressor.Compress(narrowed, n) && CoreAllocFailures() != failuresBefore)
        return kNoStorage;
    const uint32_t m = compressor.GetLength();
    if (m > kMaxSize)
        return kTooLargeOutcome;
    const unsigned char* member = compressor.GetData();
    // Text that is not empty never gives an empty member.
    if (m == 0)
        return {E_UNEXPECTED, Cause::kUnexpected};

    const uint64_t textLength = 4 * ((static_cast<uint64_t>(m) + 2) / 3);
    if (textLength + 1 > kMaxSize)
        return kTooLargeOutcome;
    char16_t* wide = result->Reserve(static_cast<uint32_t>(textLength));
    if (wide == nullptr)
        return kNoStorage;
    // Base64 is ASCII, which every ANSI code page keeps as it is: the
    // text is encoded into the result's own storage and widened there,
    // from the end, where no byte is overwritten before it is read.
    char* ascii = reinterpret_cast<char*>(wide);
    uint32_t written = static_cast<uint32_t>(textLength);
    if (Base64Encode(member, m, ascii, &written) != 0) {
        DebugOutput(kBufferTooSmall);
        return {E_FAIL, Cause::kDestinationTooSmall};
    }
    WidenInPlace(wide, written);
    wide[written] = 0;
    return Succeeded();
}

Outcome UnGZipBase64(const char16_t* text, TextDestination* result) noexcept {
    if (result == nullptr)
        return {E_POINTER, Cause::kNullResult};
    CoreChars<char> narrow;
    Block block;
    uint32_t decoded = 0;
    size_t length = 0;
    if (text != nullptr && IsAsciiText(text, length) && length != 0) {
        // ASCII text is its own narrow form: it is decoded in pieces narrowed
        // on the stack, which decode to what the whole would.
        if (static_cast<uint64_t>(length) + 1 > kMaxSize)
            return kTooLargeOutcome;
        block = NewBlock(static_cast<uint32_t>(length + 1));
        if (!block)
            return kNoStorage;
        Base64DecodeState state;
        char piece[kShortText];
        uint64_t total = 0;
        for (size_t at = 0; at < length && !state.stopped;) {
            const size_t count = std::min(kShortText, length - at);
            for (size_t i = 0; i < count; ++i)
                piece[i] = static_cast<char>(text[at + i]);
            const int64_t got =
                Base64DecodePiece(piece, static_cast<uint32_t>(count), block.get() + total, state);
            if (got < 0) {
                DebugOutput(kBufferTooSmall);
                return {E_FAIL, Cause::kNotBase64};
            }
            total += static_cast<uint64_t>(got);
            at += count;
        }
        decoded = static_cast<uint32_t>(total);
    } else {
        Outcome outcome = PrepareWork(text, 1, narrow, block, decoded);
        if (FAILED(outcome.hr))
            return outcome;
        const uint32_t n = static_cast<uint32_t>(narrow.size());
        if (Base64Decode(narrow.data(), n, block.get(), &decoded) != 0)
            decoded = 0;
    }
    if (decoded == 0) {
        DebugOutput(kBufferTooSmall);
        return {E_FAIL, Cause::kNotBase64};
    }

    // One pass: the decompressor's own buffer holds the bytes, whose size
    // is then known; a failed pass that found no storage must not read as an
    // empty result.
    GZipDecompressor decompressor;
    const unsigned long failuresBefore = CoreAllocFailures();
    if (!decompressor.Decompress(block.get(), decoded) && CoreAllocFailures() != failuresBefore)
        return kNoStorage;
    const uint32_t required = decompressor.GetLength();
    if (static_cast<uint64_t>(required) + 1 > kMaxSize)
        return kTooLargeOutcome;
    block.reset();
    narrow.Clear();
    return DeliverText(decompressor.GetData(), required, *result);
}

}  // namespace zidav
