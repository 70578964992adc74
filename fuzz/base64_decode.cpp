// Base64Decode over any text: never reads past len or writes past len + 1;
// the vector loops and the scalar loops give the same result and bytes; and
// what it decodes encodes and decodes back to the same bytes.
#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/base64_simd.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    const uint32_t len = static_cast<uint32_t>(size);
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<unsigned char> out(size + 1), scalar(size + 1);
    uint32_t outLen = len + 1, scalarLen = len + 1;
    zidav::Base64SetSimd(zidav::kBase64Scalar);
    const int rs = Base64Decode(text, len, scalar.data(), &scalarLen);
    zidav::Base64SetSimd(zidav::kBase64Avx2);
    const int r = Base64Decode(text, len, out.data(), &outLen);
    if (r != rs || outLen != scalarLen ||
        (r == 0 && std::memcmp(out.data(), scalar.data(), outLen + 1) != 0))
        __builtin_trap();
    if (r != 0)
        return 0;
    if (outLen > len || out[outLen] != 0)
        __builtin_trap();
    std::vector<char> enc(4 * ((outLen + 2) / 3) + 1);
    uint32_t encLen = static_cast<uint32_t>(enc.size() - 1);
    std::vector<unsigned char> back(enc.size());
    uint32_t backLen = static_cast<uint32_t>(back.size());
    if (Base64Encode(out.data(), outLen, enc.data(), &encLen) != 0 ||
        Base64Decode(enc.data(), encLen, back.data(), &backLen) != 0 || backLen != outLen ||
        std::memcmp(back.data(), out.data(), outLen) != 0)
        __builtin_trap();
    return 0;
}
