// Decompress over any input: no fault; a failure leaves GetLength 0; a
// second call on the same object gives what the first gave.
#include <cstring>
#include <vector>

#include "core/gzip_decompressor.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    GZipDecompressor d;
    const bool ok = d.Decompress(data, static_cast<uint32_t>(size));
    if (!ok && d.GetLength() != 0)
        __builtin_trap();
    if (!ok && d.GetError() != 0 && d.GetError() != -5)
        __builtin_trap();
    const std::vector<unsigned char> first(d.GetData(), d.GetData() + d.GetLength());
    const int error = d.GetError();
    if (d.Decompress(data, static_cast<uint32_t>(size)) != ok || d.GetError() != error ||
        d.GetLength() != first.size() ||
        (!first.empty() && std::memcmp(d.GetData(), first.data(), first.size()) != 0))
        __builtin_trap();
    return 0;
}
