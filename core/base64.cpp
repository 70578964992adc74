// Base64 codec: table-driven, one pass, no allocation.
#include "base64.h"

#include <cstring>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks a byte that is no symbol; set above the 24 bits a group decodes to,
// so one OR over a group's four entries tells whether all four are symbols.
const uint32_t kNoSymbol = 0x80000000u;

struct Tables {
    char pairs[4096][2];     // two characters for each 12-bit value
    int16_t value[256];      // symbol value, or -1
    uint32_t shifted[4][256];  // value << 18, 12, 6, 0; kNoSymbol for non-symbols

    Tables() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int v = 0; v < 64; ++v)
            value[static_cast<unsigned char>(kAlphabet[v])] = static_cast<int16_t>(v);
        for (int c = 0; c < 256; ++c) {
            // Space reads as "+"; NUL and "=" stay non-symbols so that the
            // fast path hands them to the careful loop, which stops there.
            const int v = c == ' ' ? 62 : value[c];
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = v < 0 ? kNoSymbol : static_cast<uint32_t>(v) << (18 - 6 * k);
        }
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}
}  // namespace

int Base64Encode(const unsigned char* data, uint32_t len, char* text, uint32_t* textLen) {
    const uint32_t groups = len / 3 + (len % 3 != 0 ? 1 : 0);
    if (groups >= 0x40000000u)
        return -1;
    const uint32_t needed = 4 * groups;
    if (*textLen < needed)
        return -1;

    const Tables& t = T();
    char* out = text;
    uint32_t i = 0;
    for (; len - i >= 3; i += 3) {
        const uint32_t v = (static_cast<uint32_t>(data[i]) << 16) |
                           (static_cast<uint32_t>(data[i + 1]) << 8) | data[i + 2];
        std::memcpy(out, t.pairs[v >> 12], 2);
        std::memcpy(out + 2, t.pairs[v & 0xFFF], 2);
        out += 4;
    }
    if (len - i == 1) {
        const unsigned b0 = data[i];
        out[0] = kAlphabet[b0 >> 2];
        out[1] = kAlphabet[(b0 & 0x03) << 4];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (len - i == 2) {
        const unsigned b0 = data[i], b1 = data[i + 1];
        out[0] = kAlphabet[b0 >> 2];
        out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out[2] = kAlphabet[(b1 & 0x0F) << 2];
        out[3] = '=';
        out += 4;
    }
    *out = '\0';
    *textLen = needed;
    return 0;
}

int Base64Decode(const char* text, uint32_t len, unsigned char* out, uint32_t* outLen) {
    // len + 1 without wrapping: len 4294967295 needs a buffer no uint32_t holds.
    if (len == 0xFFFFFFFFu || *outLen < len + 1)
        return -1;

    const Tables& t = T();
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    uint32_t n = 0;  // symbols accepted
    uint32_t j = 0;  // completed output bytes
    uint32_t i = 0;
    for (;;) {
        // Fast path: four symbols in a row at a group boundary.
        while ((n & 3) == 0 && len - i >= 4) {
            const uint32_t v = t.shifted[0][in[i]] | t.shifted[1][in[i + 1]] |
                               t.shifted[2][in[i + 2]] | t.shifted[3][in[i + 3]];
            if (v & kNoSymbol)
                break;
            out[j] = static_cast<unsigned char>(v >> 16);
            out[j + 1] = static_cast<unsigned char>(v >> 8);
            out[j + 2] = static_cast<unsigned char>(v);
            j += 3;
            n += 4;
            i += 4;
        }
        if (i == len)
            break;
        const unsigned char c = in[i];
        if (c == '\0')
            break;
        if (c == '=') {
            if ((n & 3) < 2)
                return -1;
            break;
        }
        ++i;
        const int v = t.value[c == ' ' ? '+' : c];
        if (v < 0)
            continue;
        switch (n & 3) {
        case 0:
            out[j] = static_cast<unsigned char>(v << 2);
            break;
        case 1:
            out[j] = static_cast<unsigned char>(out[j] | (v >> 4));
            ++j;
            out[j] = static_cast<unsigned char>(v << 4);
            break;
        case 2:
            out[j] = static_cast<unsigned char>(out[j] | (v >> 2));
            ++j;
            out[j] = static_cast<unsigned char>(v << 6);
            break;
        default:
            out[j] = static_cast<unsigned char>(out[j] | v);
            ++j;
            break;
        }
        ++n;
    }
    out[j] = '\0';
    *outLen = j;
    return 0;
}
