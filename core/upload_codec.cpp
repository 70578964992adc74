// A server's decoding and encoding of the module's uploads, in pieces.
#include "core/upload_codec.h"

namespace zidav {

// Chains the codecs for uploads: decoding runs optional base64 text into the stream reader, and
// encoding runs the gzip writer into optional base64 text. Small sink adapters join the stages, so
// data moves through in one call without being collected. Each class reports one reason for the
// whole chain.
UploadDecoder::UploadDecoder(bool isBase64, uint64_t maxOutput, bool strict) noexcept
    : base64(isBase64), reader(maxOutput, strict) {}

Reason UploadDecoder::reason() const {
    if (unverifiedUrlSafe)
        return Reason::kUrlSafeBase64;
    const Reason r = text.reason() != Reason::kNone && text.reason() != Reason::kWriteFailed
                         ? text.reason()
                         : reader.reason();
    // URL-safe text reads as the module reads it, "-" and "_" skipped, and
    // what it gives goes wrong somewhere: the alphabet is the reason. Told,
    // as every verdict on base64 text, only at its end, so whatever the cut.
    if (base64 && text.urlSafe() && (InputVerdict(r) || r == Reason::kNoTrailer))
        return Reason::kUrlSafeBase64;
    return r;
}

namespace {
// Failures of the work itself, not verdicts on the input: they end it now.
bool Failure(Reason why) {
    return why == Reason::kWriteFailed || why == Reason::kNoMemory;
}
}  // namespace

bool UploadDecoder::ToReader::Write(const unsigned char* data, size_t count) {
    // Returning true for a refused member keeps the base64 decoder running, so a later bad "=" can
    // still take precedence as the reason.
    if (reader->reason() != Reason::kNone)
        return !Failure(reader->reason());
    return reader->Feed(data, count, *out) || !Failure(reader->reason());
}

bool UploadDecoder::Feed(const unsigned char* data, size_t count, ByteSink& sink) noexcept {
    if (ended)
        return false;
    inputCount += count;
    if (!base64)
        return reader.Feed(data, count, sink);
    if (text.reason() != Reason::kNone)
        return false;
    ToReader next;
    next.reader = &reader;
    next.out = &sink;
    if (!text.Write(reinterpret_cast<const char*>(data), count, next))
        return false;
    // A refused member is reported only once the text has stopped and can no longer turn out bad.
    return reader.reason() == Reason::kNone || !text.stopped();
}

bool UploadDecoder::Finish(ByteSink& sink) noexcept {
    ended = true;
    if (reason() != Reason::kNone)
        return false;
    if (base64 && text.empty())
        return true;  // the module's empty upload: an empty text
    if (!reader.Finish(sink))
        return false;
    // What URL-safe text gives may also end where a member without trailer
    // could: nothing verifies those bytes, and the text is none the module
    // writes, so it is refused as any other URL-safe text.
    if (base64 && text.urlSafe() && (reader.warnings() & kWarnNoTrailer) != 0) {
        unverifiedUrlSafe = true;
        return false;
    }
    return true;
}

bool UploadEncoder::Fail(Reason why) {
    refusal = why;
    return false;
}

bool UploadEncoder::Write(const unsigned char* data, size_t count, ByteSink& sink) noexcept {
    if (refusal != Reason::kNone)
        return false;
    if (!base64)
        return writer.Write(data, count, sink) || Fail(writer.reason());
    ToText next;
    next.text = &text;
    next.out = &sink;
    return writer.Write(data, count, next) ||
           Fail(text.reason() != Reason::kNone ? text.reason() : writer.reason());
}

bool UploadEncoder::Finish(ByteSink& sink) noexcept {
    if (refusal != Reason::kNone)
        return false;
    if (!base64)
        return writer.Finish(sink) || Fail(writer.reason());
    // Without this, Finish would encode the header and trailer of an empty member.
    if (writer.inputLength() == 0)
        return true;  // as the module's gzip64 of an empty text: no text
    ToText next;
    next.text = &text;
    next.out = &sink;
    if (!writer.Finish(next))
        return Fail(text.reason() != Reason::kNone ? text.reason() : writer.reason());
    // Must follow the writer's Finish, whose trailer may leave a base64 group open.
    return text.Finish(sink) || Fail(text.reason());
}

namespace {
// The value of a base64 symbol, as the decoder reads it (a space is "+"),
// or -1 for a byte it skips or stops at.
int SymbolValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == ' ')
        return 62;
    return c == '/' ? 63 : -1;
}

// Deflate turns one input byte into at most 1032 output bytes.
const uint64_t kMostInflation = 1032;

// The last four bytes that base64 text encodes, assuming (as base64 writers
// do) that its last line starts at a group of four symbols.
bool TextTail(const unsigned char* data, size_t count, unsigned char tail[4]) {
    size_t end = count;
    while (end > 0 && data[end - 1] != '=' && SymbolValue(data[end - 1]) < 0)
        --end;
    unsigned pad = 0;
    while (end > 0 && data[end - 1] == '=' && pad < 2) {
        --end;
        ++pad;
    }
    // Without padding, where the last group starts: after the last line
    // break, or, for a text of one long line, at the start of the text (a
    // guess that looks at no more than a line's worth of it).
    size_t run = 0;
    const size_t line = 1024;
    while (pad == 0 && run < end && run <= line && SymbolValue(data[end - 1 - run]) >= 0)
        ++run;
    if (run > line)
        run = end;
    const unsigned partial = pad != 0 ? 4 - pad : static_cast<unsigned>(run % 4);
    if (partial == 1)
        return false;
    // Two whole groups, or one and the partial one: 4 to 6 bytes.
    const unsigned want = partial == 0 ? 8 : 4 + partial;
    int symbols[8];
    unsigned got = 0;
    for (size_t at = end; at > 0 && got < want; --at) {
        const int v = SymbolValue(data[at - 1]);
        if (v >= 0)
            symbols[want - 1 - got++] = v;
    }
    if (got < want)
        return false;
    unsigned char bytes[6];
    unsigned n = 0;
    for (unsigned g = 0; g < want; g += 4) {
        const unsigned k = want - g < 4 ? want - g : 4;
        uint32_t bits = 0;
        for (unsigned i = 0; i < 4; ++i)
            bits = (bits << 6) | static_cast<uint32_t>(i < k ? symbols[g + i] : 0);
        for (unsigned i = 0; i + 1 < k; ++i)
            bytes[n++] = static_cast<unsigned char>(bits >> (16 - 8 * i));
    }
    for (unsigned i = 0; i < 4; ++i)
        tail[i] = bytes[n - 4 + i];
    return true;
}
}  // namespace

uint64_t OutputSizeHint(const unsigned char* data, size_t count, bool isBase64,
                        uint64_t maxOutput) noexcept {
    unsigned char tail[4];
    uint64_t memberBytes;
    if (!isBase64) {
        if (count < 18 || data[0] != 0x1f || data[1] != 0x8b)
            return 0;
        for (unsigned i = 0; i < 4; ++i)
            tail[i] = data[count - 4 + i];
        memberBytes = count;
    } else {
        // "H4s" begins the text of every gzip member.
        int head[3];
        unsigned got = 0;
        for (size_t at = 0; at < count && got < 3; ++at) {
            const int v = SymbolValue(data[at]);
            if (v >= 0)
                head[got++] = v;
        }
        if (got < 3 || head[0] != 7 || head[1] != 56 || (head[2] >> 2) != 11 ||
            !TextTail(data, count, tail))
            return 0;
        memberBytes = count / 4 * 3 + 3;
    }
    uint64_t hint = static_cast<uint64_t>(tail[0]) | static_cast<uint64_t>(tail[1]) << 8 |
                    static_cast<uint64_t>(tail[2]) << 16 | static_cast<uint64_t>(tail[3]) << 24;
    if (memberBytes < UINT64_MAX / kMostInflation && hint > memberBytes * kMostInflation)
        hint = memberBytes * kMostInflation;
    return hint < maxOutput ? hint : maxOutput;
}

}  // namespace zidav
