// libzidav: the C interface of include/zidav/zidav.h over the streaming codecs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/byte_block.h"
#include "core/upload_codec.h"
#include "zidav/zidav.h"

namespace {

using zidav::Reason;

// The public codes are the core's own.
#define ZIDAV_SAME(core, code) static_assert(static_cast<int>(Reason::core) == code, #code)
// Reasons are cast straight to int and handed to C callers without a translation table, so these
// checks are what keep the two lists of numbers in step.
ZIDAV_SAME(kNone, ZIDAV_OK);
ZIDAV_SAME(kNotGzipOrZip, ZIDAV_NOT_GZIP_OR_ZIP);
ZIDAV_SAME(kReservedFlags, ZIDAV_RESERVED_FLAGS);
ZIDAV_SAME(kUnsupportedMethod, ZIDAV_UNSUPPORTED_METHOD);
ZIDAV_SAME(kEncrypted, ZIDAV_ENCRYPTED);
ZIDAV_SAME(kDataDescriptor, ZIDAV_DATA_DESCRIPTOR);
ZIDAV_SAME(kTruncatedHeader, ZIDAV_TRUNCATED_HEADER);
ZIDAV_SAME(kCorruptDeflate, ZIDAV_CORRUPT_DEFLATE);
ZIDAV_SAME(kTruncatedDeflate, ZIDAV_TRUNCATED_DEFLATE);
ZIDAV_SAME(kCrcMismatch, ZIDAV_CRC_MISMATCH);
ZIDAV_SAME(kLengthMismatch, ZIDAV_LENGTH_MISMATCH);
ZIDAV_SAME(kTrailingBytes, ZIDAV_TRAILING_BYTES);
ZIDAV_SAME(kSecondMember, ZIDAV_SECOND_MEMBER);
ZIDAV_SAME(kTruncatedTrailer, ZIDAV_TRUNCATED_TRAILER);
ZIDAV_SAME(kTruncatedStored, ZIDAV_TRUNCATED_STORED);
ZIDAV_SAME(kBadBase64, ZIDAV_BAD_BASE64);
ZIDAV_SAME(kOutputLimit, ZIDAV_OUTPUT_LIMIT);
ZIDAV_SAME(kNoMemory, ZIDAV_NO_MEMORY);
ZIDAV_SAME(kReadFailed, ZIDAV_READ_FAILED);
ZIDAV_SAME(kWriteFailed, ZIDAV_WRITE_FAILED);
ZIDAV_SAME(kNoTrailer, ZIDAV_NO_TRAILER);
ZIDAV_SAME(kFolderEntry, ZIDAV_FOLDER_ENTRY);
ZIDAV_SAME(kMoreEntries, ZIDAV_MORE_ENTRIES);
ZIDAV_SAME(kBadArgument, ZIDAV_BAD_ARGUMENT);
ZIDAV_SAME(kUrlSafeBase64, ZIDAV_URL_SAFE_BASE64);
// Pins the last code: a reason added after kUrlSafeBase64 moves kLast and stops the build here
// until it has been dealt with.
static_assert(Reason::kLast == Reason::kUrlSafeBase64, "every code has its text");
#undef ZIDAV_SAME
// The warning mask goes into the status unchanged, so each bit must have the same value on both
// sides.
static_assert(zidav::kWarnNoTrailer == ZIDAV_WARN_NO_TRAILER, "warning bits");
static_assert(zidav::kWarnFolderEntry == ZIDAV_WARN_FOLDER_ENTRY, "warning bits");
static_assert(zidav::kWarnMoreEntries == ZIDAV_WARN_MORE_ENTRIES, "warning bits");
static_assert(zidav::kModuleMaxOutput == ZIDAV_MAX_OUTPUT, "the module's limit");

static_assert(zidav::kMaxHandedPiece == ZIDAV_MAX_PIECE, "the piece a write callback gets");

// Calls the caller's write function, ZIDAV_MAX_PIECE bytes at most at a
// time: what a caller holds per call does not depend on how far a piece of
// input expands, nor on how large a stored entry's pieces are.
struct CallbackSink : zidav::ByteSink {
    zidav_write_fn write;
    void* ctx;
    // The context is passed back to the write function untouched. Each interface call builds its
    // own sink, so a caller may give a different function or context with every feed.
    CallbackSink(zidav_write_fn fn, void* context) : write(fn), ctx(context) {}
    bool Write(const unsigned char* data, size_t count) override {
        // A C callback returns 0 when it took the piece, while a sink returns true, hence the
        // comparison.
        return zidav::InPieces(data, count, [this](const unsigned char* piece, size_t n) {
            return write(ctx, piece, n) == 0;
        });
    }
};

// Fills the optional status and returns the reason, so callers can end with one return statement.
// Pass a null d when there is no decoder to ask: error, method and warnings then stay 0.
int Report(zidav_status* status, int reason, const zidav::UploadDecoder* d, uint64_t in,
           uint64_t out) {
    if (status != nullptr) {
        // Clears everything first, so that a status reused from an earlier call keeps no old
        // value.
        std::memset(status, 0, sizeof *status);
        status->reason = reason;
        if (d != nullptr) {
            status->error = d->error();
            // The method number is given only with the refusal it explains; with any other reason
            // the field reads 0.
            status->method = reason == ZIDAV_UNSUPPORTED_METHOD ? d->method() : 0;
            status->warnings = d->warnings();
        }
        status->input_len = in;
        status->output_len = out;
    }
    return reason;
}

// Has to be asked before the format is reduced to a base64 yes or no, since an unknown number
// would otherwise be treated as plain gzip.
bool KnownFormat(int format) {
    return format == ZIDAV_GZIP || format == ZIDAV_GZIP64;
}

// Counts what passes on to the next sink.
struct Counting : zidav::ByteSink {
    // Both pointers must be set before the first Write, which uses them without a check.
    zidav::ByteSink* next = nullptr;
    uint64_t* count = nullptr;
    // Adds the size before handing the piece on, so the count also includes a piece that the next
    // sink then fails to take.
    bool Write(const unsigned char* data, size_t n) override {
        *count += n;
        return next->Write(data, n);
    }
};

const size_t kReadSize = 256 * 1024;

// Reads the whole input through read into take; false when read fails or
// take stops. A read failure is told by *failed.
template <typename Take>
bool Pump(zidav_read_fn read, void* ctx, Take take, bool* failed) {
    *failed = false;
    // A failed allocation returns false with *failed still false. Callers recognise it by the
    // codec having no reason of its own, and report ZIDAV_NO_MEMORY.
    unsigned char* block = static_cast<unsigned char*>(std::malloc(kReadSize));
    if (block == nullptr)
        return false;
    bool going = true;
    for (;;) {
        size_t got = 0;
        // Because got starts at 0, a callback that succeeds without setting it ends the input. A
        // count above the block's size is treated as a read failure, so take is never given a
        // length that runs past the block.
        if (read(ctx, block, kReadSize, &got) != 0 || got > kReadSize) {
            *failed = true;
            going = false;
            break;
        }
        // Only a count of 0 ends the input; a short read just makes a smaller piece. If the very
        // first read gives 0, the result is true without take having run, and the codec's Finish
        // judges the empty input.
        if (got == 0)
            break;
        if (!take(block, got)) {
            going = false;
            break;
        }
    }
    // The loop is left by break and not by return, so that each way out frees the block.
    std::free(block);
    return going;
}

}  // namespace

// The handle C callers hold: one streaming decoder whose state lasts from zidav_decoder_new to
// zidav_decoder_free.
struct zidav_decoder {
    zidav::UploadDecoder decoder;
    zidav_decoder(bool base64, uint64_t maxOutput, bool strict)
        : decoder(base64, maxOutput, strict) {}
};

extern "C" {

const char* zidav_version(void) {
    return ZIDAV_VERSION;
}

const char* zidav_reason_text(int reason) {
    // Reason has int as its fixed underlying type, so casting any number is defined; ReasonText
    // does the range check.
    return zidav::ReasonText(static_cast<Reason>(reason));
}

const char* zidav_warning_text(unsigned warning) {
    // Takes a single bit. A mask with two bits set, such as 1 | 2 = 3, gives null, so callers test
    // the bits of the status one by one.
    return zidav::WarningText(warning);
}

zidav_decoder* zidav_decoder_new(int format, unsigned long long max_output, unsigned flags) {
    if (!KnownFormat(format))
        return nullptr;
    // The nothrow form turns a failed allocation into null instead of an exception thrown at a C
    // caller. Flag bits other than ZIDAV_STRICT are ignored.
    return new (std::nothrow)
        zidav_decoder(format == ZIDAV_GZIP64, max_output, (flags & ZIDAV_STRICT) != 0);
}

int zidav_decoder_feed(zidav_decoder* d, const void* data, size_t len, zidav_write_fn write,
                       void* write_ctx) {
    // A null data pointer is accepted only with a length of 0.
    if (d == nullptr || write == nullptr || (data == nullptr && len != 0))
        return ZIDAV_BAD_ARGUMENT;
    // Input after an accepted end would be lost: refused as a misuse.
    if (d->decoder.finished() && d->decoder.reason() == Reason::kNone)
        return ZIDAV_BAD_ARGUMENT;
    CallbackSink sink(write, write_ctx);
    if (d->decoder.Feed(static_cast<const unsigned char*>(data), len, sink))
        return ZIDAV_OK;
    return static_cast<int>(d->decoder.reason());
}

int zidav_decoder_finish(zidav_decoder* d, zidav_write_fn write, void* write_ctx,
                         zidav_status* status) {
    // Finishing takes a write function too, because the decoder is handed a sink for any output it
    // still has to pass on.
    if (d == nullptr || write == nullptr)
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    CallbackSink sink(write, write_ctx);
    const int reason = d->decoder.Finish(sink) ? ZIDAV_OK : static_cast<int>(d->decoder.reason());
    // The totals come from the decoder and so cover all feeds, not just this call; feed itself
    // returns only a code.
    return Report(status, reason, &d->decoder, d->decoder.inputLength(), d->decoder.outputLength());
}

void zidav_decoder_free(zidav_decoder* d) {
    // Null is accepted, as deleting a null pointer does nothing.
    delete d;
}

int zidav_decode(int format, zidav_read_fn read, void* read_ctx, zidav_write_fn write,
                 void* write_ctx, unsigned long long max_output, unsigned flags,
                 zidav_status* status) {
    if (!KnownFormat(format) || read == nullptr || write == nullptr)
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    zidav::UploadDecoder d(format == ZIDAV_GZIP64, max_output, (flags & ZIDAV_STRICT) != 0);
    CallbackSink sink(write, write_ctx);
    bool readFailed = false;
    const bool pumped = Pump(
        read, read_ctx, [&](const unsigned char* data, size_t n) { return d.Feed(data, n, sink); },
        &readFailed);
    int reason;
    // The order of these tests matters. A read that fails midway leaves pumped false and may leave
    // the decoder without a reason, which the second test would report as ZIDAV_NO_MEMORY. Finish
    // runs only when the whole input went through.
    if (readFailed)
        reason = ZIDAV_READ_FAILED;
    else if (!pumped && d.reason() == Reason::kNone)
        reason = ZIDAV_NO_MEMORY;
    else if (!pumped)
        reason = static_cast<int>(d.reason());
    else
        reason = d.Finish(sink) ? ZIDAV_OK : static_cast<int>(d.reason());
    return Report(status, reason, &d, d.inputLength(), d.outputLength());
}

int zidav_encode(int format, zidav_read_fn read, void* read_ctx, zidav_write_fn write,
                 void* write_ctx, zidav_status* status) {
    if (!KnownFormat(format) || read == nullptr || write == nullptr)
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    zidav::UploadEncoder e(format == ZIDAV_GZIP64);
    CallbackSink sink(write, write_ctx);
    uint64_t out = 0;
    // Stands between the encoder and the caller's sink to obtain the output length for the status.
    Counting counting;
    counting.next = &sink;
    counting.count = &out;
    bool readFailed = false;
    const bool pumped = Pump(
        read, read_ctx,
        [&](const unsigned char* data, size_t n) { return e.Write(data, n, counting); },
        &readFailed);
    int reason;
    // Same order as in zidav_decode: read failure, then a missing block, then the encoder's own
    // reason, and Finish only after complete input.
    if (readFailed)
        reason = ZIDAV_READ_FAILED;
    else if (!pumped && e.reason() == Reason::kNone)
        reason = ZIDAV_NO_MEMORY;
    else if (!pumped)
        reason = static_cast<int>(e.reason());
    else
        reason = e.Finish(counting) ? ZIDAV_OK : static_cast<int>(e.reason());
    return Report(status, reason, nullptr, e.inputLength(), out);
}

namespace {
// Lets a memory buffer serve as a read callback. With 600000 bytes and a cap of 262144, Read gives
// 262144, 262144 and 75712 bytes, then 0, which Pump takes as the end.
struct BufferReader {
    const unsigned char* data;
    size_t left;
    static int Read(void* ctx, void* buf, size_t cap, size_t* got) {
        BufferReader* r = static_cast<BufferReader*>(ctx);
        const size_t n = r->left < cap ? r->left : cap;
        // For empty input the data pointer may be null, which memcpy must not be given even for 0
        // bytes.
        if (n != 0)
            std::memcpy(buf, r->data, n);
        r->data += n;
        r->left -= n;
        *got = n;
        return 0;
    }
};

// The write callback over a ByteBlock, turning its true into the 0 that CallbackSink expects.
int WriteBlock(void* ctx, const void* data, size_t len) {
    return static_cast<zidav::ByteBlock*>(ctx)->Write(static_cast<const unsigned char*>(data), len)
               ? 0
               : 1;
}

// Last step of both buffer functions. The status is already filled by then, so only its reason is
// changed here.
int Finish(int reason, zidav::ByteBlock& block, void** out, size_t* out_len, zidav_status* status) {
    if (reason == ZIDAV_WRITE_FAILED)  // only the block can fail to grow
        reason = ZIDAV_NO_MEMORY;
    if (status != nullptr)
        status->reason = reason;
    // On failure the caller's pointer and length keep the null and 0 set at the start, and partial
    // output stays in the block.
    if (reason != ZIDAV_OK)
        return reason;
    *out_len = block.size();
    *out = block.size() != 0 ? block.release() : std::malloc(1);
    // Empty output still gets a one-byte allocation, so a successful call never returns a null
    // pointer; the length tells that it holds nothing.
    if (*out == nullptr) {
        if (status != nullptr)
            status->reason = ZIDAV_NO_MEMORY;
        return ZIDAV_NO_MEMORY;
    }
    return ZIDAV_OK;
}
}  // namespace

int zidav_decode_buffer(int format, const void* in, size_t in_len, void** out, size_t* out_len,
                        unsigned long long max_output, unsigned flags, zidav_status* status) {
    if (out == nullptr || out_len == nullptr || (in == nullptr && in_len != 0))
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    *out = nullptr;
    *out_len = 0;
    // The whole input in one piece: no copy through the read callback.
    if (!KnownFormat(format))
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    zidav::UploadDecoder d(format == ZIDAV_GZIP64, max_output, (flags & ZIDAV_STRICT) != 0);
    zidav::ByteBlock block;
    // Sized once from the trailer's length where there is one, so that the
    // output is not copied as the block grows.
    const uint64_t hint = zidav::OutputSizeHint(static_cast<const unsigned char*>(in), in_len,
                                                format == ZIDAV_GZIP64, max_output);
    // Where size_t has 32 bits, a larger hint would be cut by the cast: 4294967297 would become 1.
    if (hint != 0 && hint <= SIZE_MAX)
        block.Reserve(static_cast<size_t>(hint));
    // Finish is skipped once Feed has failed, so the reason read next is the one Feed left.
    const bool ok = d.Feed(static_cast<const unsigned char*>(in), in_len, block) && d.Finish(block);
    const int reason = ok ? ZIDAV_OK : static_cast<int>(d.reason());
    // The returned reason is dropped here because the Finish below may still replace it.
    Report(status, reason, &d, d.inputLength(), d.outputLength());
    return Finish(reason, block, out, out_len, status);
}

int zidav_encode_buffer(int format, const void* in, size_t in_len, void** out, size_t* out_len,
                        zidav_status* status) {
    if (out == nullptr || out_len == nullptr || (in == nullptr && in_len != 0))
        return Report(status, ZIDAV_BAD_ARGUMENT, nullptr, 0, 0);
    *out = nullptr;
    *out_len = 0;
    BufferReader reader{static_cast<const unsigned char*>(in), in_len};
    zidav::ByteBlock block;
    // The format is checked inside zidav_encode, which also fills the status.
    const int reason =
        zidav_encode(format, &BufferReader::Read, &reader, &WriteBlock, &block, status);
    return Finish(reason, block, out, out_len, status);
}

void zidav_free(void* block) {
    // Matches the std::malloc that provides the block for empty output.
    std::free(block);
}

}  // extern "C"
