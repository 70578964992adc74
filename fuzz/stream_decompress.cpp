// The streaming reader against GZipDecompressor on any input cut into any
// pieces: the same decision, error value, reason and output bytes.
#include <cstring>

#include "fuzz_pieces.h"
#include "gzip_decompressor.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2)
        return 0;
    Pieces pieces(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    GZipDecompressor whole;
    const bool ok = whole.Decompress(data, static_cast<uint32_t>(size));

    zidav::StreamReader reader;
    Collect out;
    bool streamed = true;
    for (size_t at = 0; at < size && streamed;) {
        const size_t n = pieces.Next(size - at);
        streamed = reader.Feed(data + at, n, out);
        at += n;
    }
    streamed = streamed && reader.Finish(out);
    if (streamed != ok || reader.error() != whole.GetError() ||
        reader.reason() != whole.GetReason())
        __builtin_trap();
    if (ok && (out.bytes.size() != whole.GetLength() ||
               (whole.GetLength() != 0 &&
                std::memcmp(out.bytes.data(), whole.GetData(), whole.GetLength()) != 0)))
        __builtin_trap();
    return 0;
}
