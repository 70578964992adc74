// Helpers shared by the core's tests: byte strings, reference deflate, and
// builders for hand-made gzip members and zip local entries.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace coretest {

using Bytes = std::vector<unsigned char>;

inline Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<unsigned char>(x));
    return b;
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) {
    return Hex(b.data(), b.size());
}

inline uint32_t Crc(const Bytes& b) {
    return static_cast<uint32_t>(
        crc32(0, b.empty() ? Z_NULL : b.data(), static_cast<uInt>(b.size())));
}
inline void PutLE16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutLE32(Bytes& b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}

// Deterministic pseudo-random bytes (xorshift32).
inline Bytes Random(size_t n, uint32_t seed = 0x2545F491u) {
    Bytes b(n);
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<unsigned char>(x >> 24);
    }
    return b;
}

// Deterministic compressible text: words from a small vocabulary.
inline Bytes Text(size_t n, uint32_t seed = 7) {
    static const char* const words[] = {
        "the",    "quick",   "brown",   "fox",     "jumps",  "over",   "lazy",
        "dog",    "gzip",    "member",  "deflate", "stream", "buffer", "window",
        "header", "trailer", "plug-in", "control", "page",   "script", "upload",
        "server", "base64",  "text",    "and",     "of",     "to",     "a"};
    Bytes b;
    b.reserve(n + 16);
    uint32_t x = seed;
    size_t col = 0;
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof *words)];
        const size_t len = std::strlen(w);
        b.insert(b.end(), w, w + len);
        col += len + 1;
        if (((x >> 8) & 15) == 0) {
            b.push_back('.');
            ++col;
        }
        if (col > 70) {
            b.push_back('\n');
            col = 0;
        } else {
            b.push_back(' ');
        }
    }
    b.resize(n);
    return b;
}

// Raw deflate of the whole input with zlib (level, window -15, memLevel 8),
// the input handed over at once and the output taken in 4096-byte chunks as
// the compressor does (at level 0 the stored blocks follow the output space).
inline Bytes RawDeflate(const Bytes& in, int level = -1, int strategy = 0) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
    s.next_in = const_cast<Bytef*>(in.empty() ? Z_NULL : in.data());
    s.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    unsigned char chunk[4096];
    int r;
    do {
        const int flush = s.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        r = deflate(&s, flush);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (r == Z_OK);
    deflateEnd(&s);
    return out;
}

// The gzip member the compressor writes for in, built independently.
inline Bytes ExpectedMember(const Bytes& in) {
    Bytes m = B({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B});
    m = Cat(m, RawDeflate(in));
    PutLE32(m, Crc(in));
    PutLE32(m, static_cast<uint32_t>(in.size()));
    return m;
}

inline Bytes Trailer(const Bytes& in) {
    Bytes t;
    PutLE32(t, Crc(in));
    PutLE32(t, static_cast<uint32_t>(in.size()));
    return t;
}

// A zip local file header (30 bytes + name + extra).
struct ZipHeader {
    uint16_t version = 20;
    uint16_t flags = 0;
    uint16_t method = 8;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    std::string name = "a.txt";
    Bytes extra;
    int nameLenDelta = 0;   // added to the declared name length
    int extraLenDelta = 0;  // added to the declared extra length

    Bytes Build() const {
        Bytes h = B({0x50, 0x4B, 0x03, 0x04});
        PutLE16(h, version);
        PutLE16(h, flags);
        PutLE16(h, method);
        PutLE16(h, 0);  // time
        PutLE16(h, 0);  // date
        PutLE32(h, crc);
        PutLE32(h, compressedSize);
        PutLE32(h, size);
        PutLE16(h, static_cast<uint32_t>(static_cast<int>(name.size()) + nameLenDelta));
        PutLE16(h, static_cast<uint32_t>(static_cast<int>(extra.size()) + extraLenDelta));
        h.insert(h.end(), name.begin(), name.end());
        h.insert(h.end(), extra.begin(), extra.end());
        return h;
    }
};

// A complete single-entry zip: local header, data, nothing else (the core
// ignores what follows the first entry's data).
inline Bytes ZipEntry(const Bytes& content, uint16_t method) {
    ZipHeader h;
    h.method = method;
    h.crc = Crc(content);
    h.size = static_cast<uint32_t>(content.size());
    const Bytes data = method == 8 ? RawDeflate(content) : content;
    h.compressedSize = static_cast<uint32_t>(data.size());
    return Cat(h.Build(), data);
}

}  // namespace coretest
