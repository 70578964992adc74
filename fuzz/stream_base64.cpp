// The streaming base64 decoder against Base64Decode on any text cut into any
// pieces (the same decision and bytes), and the streaming encoder against
// Base64Encode (the same text).
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "fuzz/fuzz_pieces.h"
#include "core/stream_writer.h"

// Draws a seed for the piece sizes from the first two bytes and uses the rest twice, as text to
// decode and then as raw bytes to encode. Each half runs the whole-buffer function first as the
// reference, then the streaming class over the cuts, and traps on a difference. Refused text still
// goes on to the encoder half.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2 || size > (1 << 20))
        return 0;
    const uint32_t seed = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    const uint32_t len = static_cast<uint32_t>(size);
    std::vector<unsigned char> whole(size + 1);
    uint32_t wholeLen = len + 1;
    const int r = Base64Decode(reinterpret_cast<const char*>(data), len, whole.data(), &wholeLen);

    Pieces pieces(seed);
    zidav::Base64StreamDecoder decoder;
    Collect out;
    bool ok = true;
    for (size_t at = 0; at < size && ok;) {
        const size_t n = pieces.Next(size - at);
        ok = decoder.Write(reinterpret_cast<const char*>(data) + at, n, out);
        at += n;
    }
    // No closing call follows the loop, so the last Write must already give the verdict; for empty
    // text no Write runs and Base64Decode has to accept.
    if (ok != (r == 0))
        __builtin_trap();
    if (ok && (out.bytes.size() != wholeLen ||
               (wholeLen != 0 && std::memcmp(out.bytes.data(), whole.data(), wholeLen) != 0)))
        __builtin_trap();

    // Four characters per three bytes begun, plus one: 4 bytes make 8 characters in a block of 9.
    std::vector<char> text(4 * ((size + 2) / 3) + 1);
    uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
    if (Base64Encode(data, len, text.data(), &textLen) != 0)
        __builtin_trap();
    Pieces again(seed ^ 0x9E3779B9u);
    zidav::Base64StreamEncoder encoder;
    Collect enc;
    for (size_t at = 0; at < size;) {
        const size_t n = again.Next(size - at);
        if (!encoder.Write(data + at, n, enc))
            __builtin_trap();
        at += n;
    }
    if (!encoder.Finish(enc) || enc.bytes.size() != textLen ||
        (textLen != 0 && std::memcmp(enc.bytes.data(), text.data(), textLen) != 0))
        __builtin_trap();
    return 0;
}
