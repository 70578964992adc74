// The streaming reader against GZipDecompressor on any input cut into any
// pieces: the same decision, error value, reason and output bytes. With the
// first byte's top bit set, the input is gzip64 text instead, and the
// server's decoder is held against Base64Decode followed by Decompress, as
// the control decodes an upload (the differences: text with no symbol at
// all is the server's empty upload, and URL-safe text is refused for its
// alphabet where the control's member fails or has no trailer).
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "fuzz/fuzz_pieces.h"
#include "core/gzip_decompressor.h"
#include "core/upload_codec.h"

namespace {
template <typename Codec>
bool FeedInPieces(Codec& codec, const unsigned char* data, size_t size, Pieces& pieces,
                  Collect& out) {
    bool going = true;
    for (size_t at = 0; at < size && going;) {
        const size_t n = pieces.Next(size - at);
        going = codec.Feed(data + at, n, out);
        at += n;
    }
    return going && codec.Finish(out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2 || size > (1 << 20))
        return 0;
    const bool text = (data[0] & 0x80) != 0;
    Pieces pieces(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    std::vector<unsigned char> member(size + 1);
    uint32_t memberLen = static_cast<uint32_t>(size + 1);
    const unsigned char* in = data;
    size_t inLen = size;
    // The text as the module reads it: whether it has symbols at all, and
    // whether a "-" or "_" comes before its end (URL-safe text).
    zidav::Base64DecodeState s;
    if (text) {
        std::vector<unsigned char> scratch(size * 3 / 4 + 4);
        zidav::Base64DecodePiece(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                                 scratch.data(), s);
        if (Base64Decode(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                         member.data(), &memberLen) != 0) {
            // Refused for the text, however it is cut, even where the
            // member it decodes to goes wrong before the bad "=".
            zidav::UploadDecoder upload(true, zidav::kModuleMaxOutput, false);
            Collect out;
            if (FeedInPieces(upload, data, size, pieces, out) ||
                upload.reason() !=
                    (s.urlSafe ? zidav::Reason::kUrlSafeBase64 : zidav::Reason::kBadBase64))
                __builtin_trap();
            return 0;
        }
        in = member.data();
        inLen = memberLen;
    }
    GZipDecompressor whole;
    const bool ok = whole.Decompress(in, static_cast<uint32_t>(inLen));

    Collect out;
    bool streamed;
    zidav::Reason reason;
    int32_t error;
    bool noSymbol = false;
    if (text) {
        zidav::UploadDecoder upload(true, zidav::kModuleMaxOutput, false);
        streamed = FeedInPieces(upload, data, size, pieces, out);
        reason = upload.reason();
        error = upload.error();
        noSymbol = !s.anySymbol;
    } else {
        zidav::StreamReader reader;
        streamed = FeedInPieces(reader, data, size, pieces, out);
        reason = reader.reason();
        error = reader.error();
    }
    if (noSymbol) {
        if (!streamed || !out.bytes.empty() || ok)
            __builtin_trap();
        return 0;
    }
    // URL-safe text that fails, or gives a member without trailer, is
    // refused for its alphabet.
    bool unverified = false;
    if (text && s.urlSafe && ok) {
        zidav::StreamReader check;
        Collect ignored;
        unverified = check.Feed(in, inLen, ignored) && check.Finish(ignored) &&
                     (check.warnings() & zidav::kWarnNoTrailer) != 0;
    }
    const bool accepted = ok && !unverified;
    const zidav::Reason expected =
        unverified || (s.urlSafe && zidav::InputVerdict(whole.GetReason()))
            ? zidav::Reason::kUrlSafeBase64
            : whole.GetReason();
    if (streamed != accepted || error != whole.GetError() || reason != expected)
        __builtin_trap();
    if (accepted && (out.bytes.size() != whole.GetLength() ||
                     (whole.GetLength() != 0 &&
                      std::memcmp(out.bytes.data(), whole.GetData(), whole.GetLength()) != 0)))
        __builtin_trap();
    return 0;
}
