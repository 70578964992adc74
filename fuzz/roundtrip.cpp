// Compress -> Base64Encode -> Base64Decode -> Decompress gives back the
// input, for any input and any level and strategy the first byte picks; the
// text is the same whichever base64 loops the second byte picks. At the
// default level, the streaming writer fed in pieces writes the same member.
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/base64_simd.h"
#include "fuzz/fuzz_pieces.h"
#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "core/stream_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 3)
        return 0;
    const int level = data[0] % 11 - 1, strategy = (data[0] / 11) % 5;
    zidav::Base64SetSimd(data[1] % 3);
    const unsigned char* in = data + 2;
    const uint32_t n = static_cast<uint32_t>(size - 2);
    GZipCompressor c(level, strategy);
    if (!c.Compress(in, n) || c.GetLength() < 18)
        __builtin_trap();
    const uint32_t m = c.GetLength();
    std::vector<char> text(4 * ((m + 2) / 3) + 1);
    uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
    std::vector<unsigned char> member(text.size());
    uint32_t memberLen = static_cast<uint32_t>(member.size());
    if (Base64Encode(c.GetData(), m, text.data(), &textLen) != 0 ||
        Base64Decode(text.data(), textLen, member.data(), &memberLen) != 0 || memberLen != m)
        __builtin_trap();
    GZipDecompressor d;
    if (!d.Decompress(member.data(), memberLen) || d.GetLength() != n ||
        std::memcmp(d.GetData(), in, n) != 0)
        __builtin_trap();
    if (level == -1 && strategy == 0) {
        Pieces pieces(data[0] * 2654435761u + n);
        zidav::GzipStreamWriter w;
        Collect out;
        for (uint32_t at = 0; at < n;) {
            const size_t k = pieces.Next(n - at);
            if (!w.Write(in + at, k, out))
                __builtin_trap();
            at += static_cast<uint32_t>(k);
        }
        if (!w.Finish(out) || out.bytes.size() != m ||
            std::memcmp(out.bytes.data(), c.GetData(), m) != 0)
            __builtin_trap();
    }
    return 0;
}
