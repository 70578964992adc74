// Base64 codec: table-driven, one pass, no allocation.
//
// On x86 processors the bulk of the work is done 16 characters at a time
// with SSSE3 or, in x86-64 builds (64-bit Windows included), 32 at a time with AVX2,
// each chosen at run time when the processor has it. The decoder takes a
// block that way only when it starts at a group boundary and holds nothing
// but symbols (space read as "+"); every other byte, and so every tolerance
// of the decoder, is left to the scalar loops, which define them.
#include "core/base64.h"

#include <atomic>
#include <cstring>

#include "core/base64_simd.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZIDAV_BASE64_SSSE3 1
#include <immintrin.h>
// 32-byte vectors only where the stack is known to keep their alignment, or
// where the build makes every aligned vector move an unaligned one: gcc on
// 64-bit Windows may spill a 32-byte vector to a slot aligned to 16 only.
#if defined(__x86_64__) && (!defined(_WIN32) || defined(ZIDAV_UNALIGNED_VECTOR_MOVES))
#define ZIDAV_BASE64_AVX2 1
#endif
#endif

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks a byte that is no symbol; set above the 24 bits a group decodes to,
// so one OR over a group's four entries tells whether all four are symbols.
constexpr uint32_t kNoSymbol = 0x80000000u;

struct Tables {
    char pairs[4096][2] = {};       // two characters for each 12-bit value
    int16_t value[256] = {};        // symbol value, or -1
    uint32_t shifted[4][256] = {};  // value << 18, 12, 6, 0; kNoSymbol for non-symbols

    constexpr Tables() {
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

// Built by the compiler: a function-local static would need a once-guard on
// every entry that encodes or decodes, and the run-time support of that guard
// allocates without checking.
constexpr Tables kTables;

const Tables& T() {
    return kTables;
}

// Base64Simd level in use; -1 until first decided. Atomic so that threads
// deciding it at once agree without a data race (they all find the same).
std::atomic<int> g_level{-1};

#if ZIDAV_BASE64_SSSE3
int CpuLevel() {
    __builtin_cpu_init();
#if ZIDAV_BASE64_AVX2
    if (__builtin_cpu_supports("avx2"))
        return zidav::kBase64Avx2;
#endif
    return __builtin_cpu_supports("ssse3") ? zidav::kBase64Ssse3 : zidav::kBase64Scalar;
}

// The vector steps, written once for 16-byte lanes: V is __m128i or __m256i
// and the operations are passed in as the SSSE3 or AVX2 intrinsics. Each
// 16-byte lane is handled alike.
#define ZIDAV_B64_ENCODE_LANES(V, set1_8, set1_32, shuffle, and_, or_, mulhi16, mullo16, subs_u8, \
                               cmpgt8, add8, lanes_offsets, lanes_shuf)                           \
    do {                                                                                          \
        /* Each 32-bit lane takes the bytes b, a, c, b of one group a b c. */                     \
        in = shuffle(in, lanes_shuf);                                                             \
        /* The four 6-bit fields of each group into four bytes, in order. */                      \
        const V t0 = and_(in, set1_32(0x0FC0FC00));                                               \
        const V t1 = mulhi16(t0, set1_32(0x04000040));                                            \
        const V t2 = and_(in, set1_32(0x003F03F0));                                               \
        const V t3 = mullo16(t2, set1_32(0x01000010));                                            \
        const V idx = or_(t1, t3);                                                                \
        /* Value -> character: an offset chosen by range (A-Z a-z 0-9 + /). */                    \
        V r = subs_u8(idx, set1_8(51));                                                           \
        r = or_(r, and_(cmpgt8(set1_8(26), idx), set1_8(13)));                                    \
        out = add8(shuffle(lanes_offsets, r), idx);                                               \
    } while (0)

// Nibble tables of the decoder. A byte c with high nibble h and low nibble
// l is a symbol (or space) exactly when bit h of kValid[l] is set; bits 8
// and up of h never are, so every byte from 0x80 up is no symbol.
//   h=2: space (l 0), "+" (l 11), "/" (l 15)   h=3: "0"-"9" (l 0-9)
//   h=4: "A"-"O" (l 1-15)   h=5: "P"-"Z" (l 0-10)
//   h=6: "a"-"o" (l 1-15)   h=7: "p"-"z" (l 0-10)
#define ZIDAV_B64_VALID_BY_LOW                                                     \
    static_cast<char>(0xAC), static_cast<char>(0xF8), static_cast<char>(0xF8),     \
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8), \
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8), \
        static_cast<char>(0xF8), static_cast<char>(0xF0), static_cast<char>(0x54), \
        static_cast<char>(0x50), static_cast<char>(0x50), static_cast<char>(0x50), \
        static_cast<char>(0x54)
#define ZIDAV_B64_BIT_BY_HIGH \
    1, 2, 4, 8, 16, 32, 64, static_cast<char>(0x80), 0, 0, 0, 0, 0, 0, 0, 0
// Value = byte + offset by high nibble ("+" 43 -> 62, "0" 48 -> 52, "A" 65
// -> 0, "a" 97 -> 26); "/" (47 -> 63) and space (read as "+") are adjusted.
#define ZIDAV_B64_OFFSET_BY_HIGH 0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0

__attribute__((target("ssse3"), always_inline)) inline void Encode12(const unsigned char* src,
                                                                     char* dst) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i out;
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    const __m128i shuf = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    ZIDAV_B64_ENCODE_LANES(__m128i, _mm_set1_epi8, _mm_set1_epi32, _mm_shuffle_epi8, _mm_and_si128,
                           _mm_or_si128, _mm_mulhi_epu16, _mm_mullo_epi16, _mm_subs_epu8,
                           _mm_cmpgt_epi8, _mm_add_epi8, offsets, shuf);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}

// Encodes 12 bytes at a time while at least 16 remain to be read; returns
// the bytes encoded (a multiple of 12), their characters written at text.
__attribute__((target("ssse3"))) uint32_t EncodeSsse3(const unsigned char* data, uint32_t len,
                                                      char* text) {
    uint32_t i = 0;
    for (; len - i >= 16; i += 12, text += 16)
        Encode12(data + i, text);
    return i;
}

// Decodes the 16 characters at src into 12 bytes at dst when all are
// symbols (space read as "+"); returns false, writing nothing, otherwise.
__attribute__((target("ssse3"), always_inline)) inline bool Decode16(const unsigned char* src,
                                                                     unsigned char* dst) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), _mm_set1_epi8(0x0F));
    const __m128i low = _mm_and_si128(c, _mm_set1_epi8(0x0F));
    const __m128i valid =
        _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(ZIDAV_B64_VALID_BY_LOW), low),
                      _mm_shuffle_epi8(_mm_setr_epi8(ZIDAV_B64_BIT_BY_HIGH), high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(valid, _mm_setzero_si128())) != 0)
        return false;
    // Space -> "+" (same high nibble); then value = byte + offset, "/" - 3.
    c = _mm_add_epi8(
        c, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_set1_epi8('+' - ' ')));
    __m128i v = _mm_add_epi8(c, _mm_shuffle_epi8(_mm_setr_epi8(ZIDAV_B64_OFFSET_BY_HIGH), high));
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8(3)));
    // Four 6-bit values per lane -> one 24-bit number -> three bytes, in order.
    const __m128i ab = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    __m128i w = _mm_madd_epi16(ab, _mm_set1_epi32(0x00011000));
    w = _mm_shuffle_epi8(w, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), w);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(w, 8));
    std::memcpy(dst + 8, &tail, 4);
    return true;
}

// Decodes up to `blocks` blocks of 16 characters, stopping before the first
// one that is not 16 symbols; returns the blocks decoded.
__attribute__((target("ssse3"))) uint32_t DecodeSsse3(const unsigned char* in, uint32_t blocks,
                                                      unsigned char* out) {
    uint32_t k = 0;
    for (; k < blocks && Decode16(in, out); ++k, in += 16, out += 12) {
    }
    return k;
}

#if ZIDAV_BASE64_AVX2
// Encodes 24 bytes at a time while at least 28 remain to be read.
__attribute__((target("avx2"))) uint32_t EncodeAvx2(const unsigned char* data, uint32_t len,
                                                    char* text) {
    const __m256i offsets =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    const __m256i shuf = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                          2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    uint32_t i = 0;
    for (; len - i >= 28; i += 24, text += 32) {
        // Lane 0 takes bytes 0-11, lane 1 bytes 12-23.
        __m256i in = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 12)), 1);
        __m256i out;
        ZIDAV_B64_ENCODE_LANES(__m256i, _mm256_set1_epi8, _mm256_set1_epi32, _mm256_shuffle_epi8,
                               _mm256_and_si256, _mm256_or_si256, _mm256_mulhi_epu16,
                               _mm256_mullo_epi16, _mm256_subs_epu8, _mm256_cmpgt_epi8,
                               _mm256_add_epi8, offsets, shuf);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), out);
    }
    return i;
}

// Decodes up to `blocks` blocks of 32 characters into 24 bytes each,
// stopping before the first one that is not 32 symbols.
__attribute__((target("avx2"))) uint32_t DecodeAvx2(const unsigned char* in, uint32_t blocks,
                                                    unsigned char* out) {
    const __m256i validByLow = _mm256_setr_epi8(ZIDAV_B64_VALID_BY_LOW, ZIDAV_B64_VALID_BY_LOW);
    const __m256i bitByHigh = _mm256_setr_epi8(ZIDAV_B64_BIT_BY_HIGH, ZIDAV_B64_BIT_BY_HIGH);
    const __m256i offsetByHigh =
        _mm256_setr_epi8(ZIDAV_B64_OFFSET_BY_HIGH, ZIDAV_B64_OFFSET_BY_HIGH);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    uint32_t k = 0;
    for (; k < blocks; ++k, in += 32, out += 24) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi8(0x0F));
        const __m256i low = _mm256_and_si256(c, _mm256_set1_epi8(0x0F));
        const __m256i valid = _mm256_and_si256(_mm256_shuffle_epi8(validByLow, low),
                                               _mm256_shuffle_epi8(bitByHigh, high));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(valid, _mm256_setzero_si256())) != 0)
            break;
        c = _mm256_add_epi8(c, _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')),
                                                _mm256_set1_epi8('+' - ' ')));
        __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(offsetByHigh, high));
        v = _mm256_sub_epi8(
            v, _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), _mm256_set1_epi8(3)));
        const __m256i ab = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        __m256i w = _mm256_madd_epi16(ab, _mm256_set1_epi32(0x00011000));
        w = _mm256_shuffle_epi8(w, pack);  // 12 bytes at the start of each lane
        w = _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(w));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(w, 1));
    }
    return k;
}
#endif  // ZIDAV_BASE64_AVX2
#endif  // ZIDAV_BASE64_SSSE3

[[maybe_unused]] int Level() {
    int level = g_level.load(std::memory_order_relaxed);
    if (level < 0) {
#if ZIDAV_BASE64_SSSE3
        level = CpuLevel();
#else
        level = zidav::kBase64Scalar;
#endif
        g_level.store(level, std::memory_order_relaxed);
    }
    return level;
}
}  // namespace

int zidav::Base64SetSimd(int level) {
#if ZIDAV_BASE64_SSSE3
    const int cpu = CpuLevel();
    const int chosen = level < cpu ? (level < 0 ? 0 : level) : cpu;
#else
    (void)level;
    const int chosen = zidav::kBase64Scalar;
#endif
    g_level.store(chosen, std::memory_order_relaxed);
    return chosen;
}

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
#if ZIDAV_BASE64_SSSE3
    // The vector loops read 16 (or 28) bytes for every 12 (or 24) they encode.
    if (len >= 16) {
        const int level = Level();
#if ZIDAV_BASE64_AVX2
        if (level >= zidav::kBase64Avx2)
            i = EncodeAvx2(data, len, out);
#endif
        if (level >= zidav::kBase64Ssse3)
            i += EncodeSsse3(data + i, len - i, out + i / 3 * 4);
        out += i / 3 * 4;
    }
#endif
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

// The decoding loop itself, resumable: `s` carries the symbols counted so far
// and the incomplete byte from one piece of text to the next. Decodes at most
// len characters into out, which holds the incomplete byte of `s` on entry
// at out[0] and takes at most 3 * len / 4 + 3 bytes (the incomplete byte is
// left at out[result]). Returns the bytes completed, or -1 at a "=" after 0
// or 1 symbols of a group. Stops, setting s.stopped, at a NUL or "=".
int64_t zidav::Base64DecodePiece(const char* text, uint32_t len, unsigned char* out,
                                 Base64DecodeState& s) {
    const Tables& t = T();
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    uint32_t n = s.symbols & 3;  // symbols accepted, modulo the group
    uint32_t j = 0;              // completed output bytes
    uint32_t i = 0;
    if (s.stopped)
        return 0;
    if (n != 0)
        out[0] = s.partial;
#if ZIDAV_BASE64_SSSE3
    const int level = len >= 16 ? Level() : zidav::kBase64Scalar;
#endif
    for (;;) {
        // Fast path: four symbols in a row at a group boundary.
        while ((n & 3) == 0 && len - i >= 4) {
#if ZIDAV_BASE64_SSSE3
            // 32 or 16 at a time. A block of b characters read at i writes
            // 3b/4 bytes at j <= 3i/4, ending before 3(i + b)/4 < len + 1:
            // inside the buffer.
#if ZIDAV_BASE64_AVX2
            if (level >= zidav::kBase64Avx2 && len - i >= 32) {
                const uint32_t k = DecodeAvx2(in + i, (len - i) / 32, out + j);
                j += 24 * k;
                n += 32 * k;
                i += 32 * k;
            }
#endif
            if (level >= zidav::kBase64Ssse3 && len - i >= 16) {
                const uint32_t k = DecodeSsse3(in + i, (len - i) / 16, out + j);
                j += 12 * k;
                n += 16 * k;
                i += 16 * k;
            }
            if (len - i < 4)
                break;
#endif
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
        if (c == '\0') {
            s.stopped = true;
            break;
        }
        if (c == '=') {
            if ((n & 3) < 2)
                return -1;
            s.stopped = true;
            break;
        }
        ++i;
        const int v = t.value[c == ' ' ? '+' : c];
        if (v < 0) {
            // Skipped as any other byte; noted, to name the alphabet when the
            // text fails.
            s.urlSafe = s.urlSafe || c == '-' || c == '_';
            continue;
        }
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
    s.symbols += n - (s.symbols & 3);
    s.anySymbol = s.anySymbol || n != 0;
    s.partial = out[j];
    return j;
}

int Base64Decode(const char* text, uint32_t len, unsigned char* out, uint32_t* outLen) {
    // len + 1 without wrapping: len 4294967295 needs a buffer no uint32_t holds.
    if (len == 0xFFFFFFFFu || *outLen < len + 1)
        return -1;
    zidav::Base64DecodeState s;
    const int64_t j = zidav::Base64DecodePiece(text, len, out, s);
    if (j < 0)
        return -1;
    out[j] = '\0';
    *outLen = static_cast<uint32_t>(j);
    return 0;
}
