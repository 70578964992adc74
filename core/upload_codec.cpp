// A server's decoding and encoding of the module's uploads, in pieces.
#include "core/upload_codec.h"

namespace zidav {

UploadDecoder::UploadDecoder(bool isBase64, uint64_t maxOutput, bool strict) noexcept
    : base64(isBase64), reader(maxOutput, strict) {}

Reason UploadDecoder::reason() const {
    if (text.reason() != Reason::kNone && text.reason() != Reason::kWriteFailed)
        return text.reason();
    return reader.reason();
}

namespace {
// Failures of the work itself, not verdicts on the input: they end it now.
bool Failure(Reason why) {
    return why == Reason::kWriteFailed || why == Reason::kNoMemory;
}
}  // namespace

bool UploadDecoder::ToReader::Write(const unsigned char* data, size_t count) {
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
    return reader.reason() == Reason::kNone || !text.stopped();
}

bool UploadDecoder::Finish(ByteSink& sink) noexcept {
    ended = true;
    if (reason() != Reason::kNone)
        return false;
    if (base64 && text.empty())
        return true;  // the module's empty upload: an empty text
    return reader.Finish(sink);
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
    if (writer.inputLength() == 0)
        return true;  // as the module's gzip64 of an empty text: no text
    ToText next;
    next.text = &text;
    next.out = &sink;
    if (!writer.Finish(next))
        return Fail(text.reason() != Reason::kNone ? text.reason() : writer.reason());
    return text.Finish(sink) || Fail(text.reason());
}

}  // namespace zidav
