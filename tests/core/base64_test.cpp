// Base64Encode / Base64Decode: the pad forms, the length rules,
// the decoder's tolerances, and agreement with a plain transcription of the
// codec's algorithms, one symbol at a time, over many generated texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <memory>

#include "core/base64.h"
#include "core/base64_simd.h"
#include "tests/core/test_util.h"

using namespace coretest;

namespace {

// Checks the encoder and decoder against fixed tables and against two slow reference codecs,
// RefEncode and RefDecode. Most decoding goes through Decode, which returns the result, the length
// and the whole buffer so that stray writes show. BothModes repeats a test body at each vector
// level; the level outlives the test that sets it, so it is put back to the highest at the end.
// Both codec calls return 0 or -1, and their length argument is the capacity going in and the
// count coming out, unchanged on refusal.
const char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The encoding algorithm in its plainest form, one look-up per 6-bit group.
std::string RefEncode(const Bytes& d) {
    std::string s;
    size_t i = 0;
    for (; i + 3 <= d.size(); i += 3) {
        // Four symbols carry 24 bits. "Man" is 4D 61 6E, which splits into 19, 22, 5 and 46 and so
        // gives TWFu.
        s += kA[d[i] >> 2];
        s += kA[((d[i] & 3) << 4) | (d[i + 1] >> 4)];
        s += kA[((d[i + 1] & 15) << 2) | (d[i + 2] >> 6)];
        s += kA[d[i + 2] & 63];
    }
    // The loop stops with zero, one or two bytes left over, and with zero nothing more is added.
    // One byte, "M", gives 19 and 16, the low four bits being zero: TQ==.
    if (d.size() - i == 1) {
        s += kA[d[i] >> 2];
        s += kA[(d[i] & 3) << 4];
        s += "==";
    } else if (d.size() - i == 2) {
        // Two bytes need three symbols. "Ma" gives 19, 22 and 4, the last with two zero bits
        // below: TWE=.
        s += kA[d[i] >> 2];
        s += kA[((d[i] & 3) << 4) | (d[i + 1] >> 4)];
        s += kA[(d[i + 1] & 15) << 2];
        s += '=';
    }
    return s;
}

// The decoding algorithm in its plainest form, character by character. Returns -1 on
// refusal; out receives the bytes written (including the partial byte).
int RefDecode(const std::string& text, uint32_t len, Bytes& out, uint32_t& outLen,
              uint32_t* written = nullptr) {
    // Entries of -1 mark bytes that are not symbols. The index is made unsigned because plain char
    // may be negative for bytes from 0x80 up.
    int table[256];
    for (int& v : table)
        v = -1;
    for (int v = 0; v < 64; ++v)
        table[static_cast<unsigned char>(kA[v])] = v;
    // Four symbols make three bytes, so len + 1 has room for the decoded bytes, a partial one and
    // the closing zero.
    out.assign(static_cast<size_t>(len) + 1, 0);
    // n counts symbols taken and j counts completed bytes. They are kept apart from i because
    // skipped bytes advance i alone.
    uint32_t n = 0, j = 0;
    for (uint32_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            break;
        if (c == '=') {
            // A pad is accepted after two or three symbols of a group. "TQ=" has n = 2 and passes;
            // "TWFu=" has n = 4, remainder 0, and is refused. Text after an accepted pad is not
            // looked at.
            if (n % 4 < 2) {
                // Gives the caller the number of completed bytes, since outLen stays as it was on
                // this path.
                if (written)
                    *written = j;
                return -1;
            }
            break;
        }
        // This has to come before the look-up, where a space would count as a byte to skip. Four
        // spaces decode like ++++ to FB EF BE.
        if (c == ' ')
            c = '+';
        const int v = table[c];
        if (v < 0)
            continue;
        // Each symbol after the first completes a byte, and the second and third also start the
        // next one. For TWFu, 19 gives 4C; 22 makes it 4D and starts 60; 5 makes that 61 and
        // starts 40; 46 makes that 6E.
        switch (n % 4) {
            case 0:
                out[j] = static_cast<unsigned char>(v << 2);
                break;
            case 1:
                out[j] |= static_cast<unsigned char>(v >> 4);
                out[++j] = static_cast<unsigned char>(v << 4);
                break;
            case 2:
                out[j] |= static_cast<unsigned char>(v >> 2);
                out[++j] = static_cast<unsigned char>(v << 6);
                break;
            default:
                out[j] |= static_cast<unsigned char>(v);
                ++j;
                break;
        }
        ++n;
    }
    // The zero replaces any partial byte. "TR==" leaves 10 after 4D, which is overwritten, so the
    // result is "M" with length 1. A lone symbol likewise yields length 0.
    out[j] = 0;
    outLen = j;
    return 0;
}

// Decodes text (exactly len characters in a heap block of that size, so a
// read past len is caught by the sanitizers).
struct Decoded {
    int result;
    // Holds the capacity before the call, so a refused decode can be checked to have left it
    // alone.
    uint32_t outLen;
    Bytes out;  // whole buffer
};

// The fill value shows which output bytes were not written. Blocks are at least one byte long even
// for size 0, so there is a real byte to watch.
Decoded Decode(const std::string& text, uint32_t len, uint32_t outSize, unsigned char fill = 0xAA) {
    std::unique_ptr<char[]> t(new char[len ? len : 1]);
    std::memcpy(t.get(), text.data(), std::min<size_t>(len, text.size()));
    Decoded d;
    d.out.assign(outSize ? outSize : 1, fill);
    // The size is passed on exactly as asked, even 0, although the buffer then has one byte.
    d.outLen = outSize;
    d.result = Base64Decode(t.get(), len, d.out.data(), &d.outLen);
    return d;
}

// Runs body with the widest vector loops the build and the processor have,
// then with SSSE3 at most, then with the scalar loops alone; all must give
// the same results.
template <class Body>
void BothModes(Body body) {
    for (int level : {zidav::kBase64Avx2, zidav::kBase64Ssse3, zidav::kBase64Scalar}) {
        // The level obtained may be lower than the one asked for, in which case the same loops run
        // more than once. The trace therefore names the loops in use.
        const int active = zidav::Base64SetSimd(level);
        SCOPED_TRACE(active == zidav::kBase64Avx2    ? "AVX2 loops"
                     : active == zidav::kBase64Ssse3 ? "SSSE3 loops"
                                                     : "scalar loops");
        // A failed ASSERT returns from body alone, so the remaining levels still run and the level
        // is still restored.
        body();
    }
    zidav::Base64SetSimd(zidav::kBase64Avx2);
}

// The loops the processor has are the ones used: asking for a level gets
// it, or the best below it that this build and processor offer. And each
// level in use encodes and decodes to the same bytes as the scalar loops,
// over lengths around the 16- and 32-character steps and text with line
// breaks and other skipped bytes.
TEST(Base64, LevelsInUse) {
    // Worked out from the processor here, not asked of the codec, so that the codec's own choice
    // can be checked against it. AVX2 counts in 64-bit builds alone.
    int offered = zidav::kBase64Scalar;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        offered = zidav::kBase64Ssse3;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        offered = zidav::kBase64Avx2;
#endif
#endif
    std::printf("base64 loops: %s\n", offered == zidav::kBase64Avx2    ? "AVX2"
                                      : offered == zidav::kBase64Ssse3 ? "SSSE3"
                                                                       : "scalar");
    for (const int asked : {-1, 0, 1, 2, 3}) {
        // Requests are clamped to the range from 0 to what is offered. With offered at 1, the
        // requests -1, 0, 1, 2 and 3 give 0, 0, 1, 1 and 1.
        const int want = std::max(0, std::min(asked, offered));
        EXPECT_EQ(zidav::Base64SetSimd(asked), want) << asked;
    }

    const Bytes data = Random(5000);
    std::string noisy;
    // Appends one text and one decoded buffer per length, so that two levels can be compared list
    // against list. A failed ASSERT ends this lambda alone, and the shorter lists then fail the
    // comparison.
    auto run = [&](std::vector<std::string>& texts, std::vector<Bytes>& decoded) {
        for (uint32_t len = 0; len < 200; ++len) {
            // Lengths 0 to 99 are used as they are and 100 to 199 become 4100 to 4199. That covers
            // the short tails and also long runs of vector steps, within the 5000 bytes of data.
            const uint32_t n = len < 100 ? len : 4000 + len;
            std::vector<char> text(4 * ((n + 2) / 3) + 1);
            // The capacity leaves out the closing NUL, for which the buffer has one character
            // more.
            uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
            ASSERT_EQ(Base64Encode(data.data(), n, text.data(), &textLen), 0);
            texts.emplace_back(text.data(), textLen);
            // Every 7th character a byte to skip.
            std::string t;
            for (size_t i = 0; i < textLen; ++i) {
                t += text[i];
                // Position 3 adds \x80, 10 a tab, 17 a line feed and 24 a carriage return. With
                // noise this close together, a 16-character step in a long text cannot avoid it.
                if (i % 7 == 3)
                    t += "\r\n\t\x80"[i % 4];
            }
            const Decoded d =
                Decode(t, static_cast<uint32_t>(t.size()), static_cast<uint32_t>(t.size() + 1));
            ASSERT_EQ(d.result, 0) << n;
            // Keeps the decoded bytes alone, so whatever lies past the length does not enter the
            // comparison between levels.
            decoded.emplace_back(d.out.begin(), d.out.begin() + d.outLen);
        }
    };
    std::vector<std::string> scalarTexts;
    std::vector<Bytes> scalarBytes;
    zidav::Base64SetSimd(zidav::kBase64Scalar);
    run(scalarTexts, scalarBytes);
    // Does not run at all where the scalar loops are the best on offer.
    for (int level = zidav::kBase64Ssse3; level <= offered; ++level) {
        ASSERT_EQ(zidav::Base64SetSimd(level), level);
        std::vector<std::string> texts;
        std::vector<Bytes> bytes;
        run(texts, bytes);
        // Compared as a plain condition so that a failure does not print the whole lists.
        EXPECT_TRUE(texts == scalarTexts) << level;
        EXPECT_TRUE(bytes == scalarBytes) << level;
    }
    zidav::Base64SetSimd(zidav::kBase64Avx2);
}

TEST(Base64Encode, Rfc4648Vectors) {
    BothModes([&] {
        const std::pair<const char*, const char*> v[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"M", "TQ=="},
                                                         {"Ma", "TWE="},
                                                         {"Man", "TWFu"}};
        for (auto& p : v) {
            const Bytes in = B(p.first);
            std::vector<char> text(64, '#');
            // One less than the buffer, since the capacity does not count the NUL. The checks
            // below expect that NUL right after the text and the fill untouched behind it.
            uint32_t textLen = 63;
            ASSERT_EQ(
                Base64Encode(in.data(), static_cast<uint32_t>(in.size()), text.data(), &textLen),
                0);
            EXPECT_EQ(std::string(text.data(), textLen), p.second);
            EXPECT_EQ(text[textLen], '\0');
            EXPECT_EQ(text[textLen + 1], '#');
        }
    });
}

TEST(Base64Encode, PadForms) {
    BothModes([&] {
        for (uint32_t len = 0; len < 40; ++len) {
            const Bytes in = Random(len, len + 1);
            std::vector<char> text(100, '#');
            uint32_t textLen = 99;
            ASSERT_EQ(Base64Encode(in.data(), len, text.data(), &textLen), 0);
            // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters.
            EXPECT_EQ(textLen, 4 * ((len + 2) / 3));
            const std::string s(text.data(), textLen);
            EXPECT_EQ(s, RefEncode(in));
            // The pads fill the last group: 4 bytes leave one over and need two pads, 5 bytes
            // leave two over and need one. The first '=' must sit exactly there, or nowhere.
            const size_t pads = len % 3 == 0 ? 0 : 3 - len % 3;
            EXPECT_EQ(s.find('='), pads ? s.size() - pads : std::string::npos);
        }
    });
}

TEST(Base64Encode, EmptyWithAnyTextLen) {
    char text[2] = {'#', '#'};
    // A capacity of 0 is enough for empty input, yet the NUL is still written, so the buffer needs
    // one byte beyond the capacity. Null data is accepted with length 0.
    uint32_t textLen = 0;
    ASSERT_EQ(Base64Encode(nullptr, 0, text, &textLen), 0);
    EXPECT_EQ(textLen, 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], '#');
}

TEST(Base64Encode, TextLenExactAndOneShort) {
    BothModes([&] {
        for (uint32_t len : {1u, 2u, 3u, 4u, 5u, 6u, 100u, 1000u}) {
            const Bytes in = Random(len, len);
            const uint32_t need = 4 * ((len + 2) / 3);
            std::vector<char> text(need + 2, '#');
            // One character short must be refused before anything is written. For 5 bytes the need
            // is 8: 7 fails with the buffer still full of '#', while 8 succeeds and puts the NUL
            // at index 8.
            uint32_t textLen = need - 1;
            EXPECT_EQ(Base64Encode(in.data(), len, text.data(), &textLen), -1);
            EXPECT_EQ(textLen, need - 1);
            EXPECT_EQ(std::string(text.begin(), text.end()), std::string(need + 2, '#'));
            textLen = need;
            ASSERT_EQ(Base64Encode(in.data(), len, text.data(), &textLen), 0);
            EXPECT_EQ(textLen, need);
            EXPECT_EQ(text[need], '\0');
            EXPECT_EQ(text[need + 1], '#');
        }
    });
}

TEST(Base64Encode, GroupCountWithoutWrap) {
    // These lengths cannot be encoded in 32 bits (or not into this buffer);
    // each must be refused before a byte of data is read: data is 4 bytes.
    unsigned char data[4] = {1, 2, 3, 4};
    char text[8] = "#######";
    // In 32-bit arithmetic 0xFFFFFFFF + 2 wraps to 1, giving no groups and a need of 0, which
    // would fit a capacity of 0. 2^30 groups times 4 wraps to 0 as well. The length 3221225469
    // does not wrap and is refused for being one character over the capacity 0xFFFFFFFB.
    struct {
        uint32_t len, textLen;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0u},          {0xFFFFFFFEu, 0u},
        {0xFFFFFFFDu, 0u},          {3221225470u, 0xFFFFFFFFu},  // exactly 2^30 groups
        {3221225469u, 0xFFFFFFFBu},  // 2^30 - 1 groups need 0xFFFFFFFC characters
        {3221225469u, 3u},
    };
    for (auto c : cases) {
        uint32_t textLen = c.textLen;
        EXPECT_EQ(Base64Encode(data, c.len, text, &textLen), -1) << c.len << " " << c.textLen;
        EXPECT_EQ(textLen, c.textLen);
        EXPECT_STREQ(text, "#######");
    }
}

TEST(Base64Encode, EveryTwelveBitValue) {
    BothModes([&] {
        // Bytes that make every 12-bit half of a group appear: checks the pair table.
        Bytes in;
        // The upper half of each group counts up while the lower half counts down, so both halves
        // take all 4096 values. For v = 1 the group is 0x001FFE, the bytes 00 1F FE.
        for (uint32_t v = 0; v < 4096; ++v) {
            const uint32_t g = (v << 12) | (4095 - v);
            in.push_back(static_cast<unsigned char>(g >> 16));
            in.push_back(static_cast<unsigned char>(g >> 8));
            in.push_back(static_cast<unsigned char>(g));
        }
        std::vector<char> text(in.size() / 3 * 4 + 1);
        uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
        ASSERT_EQ(Base64Encode(in.data(), static_cast<uint32_t>(in.size()), text.data(), &textLen),
                  0);
        EXPECT_EQ(std::string(text.data(), textLen), RefEncode(in));
    });
}

struct DecodeCase {
    const char* name;
    // A std::string so that a case can hold NULs, given with an explicit size.
    std::string text;
    int64_t len;  // -1: the text's size
    int result;
    std::string bytes;  // decoded, for result 0
};

class Base64DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, Outcome) {
    BothModes([&] {
        const DecodeCase& c = GetParam();
        const uint32_t len =
            c.len < 0 ? static_cast<uint32_t>(c.text.size()) : static_cast<uint32_t>(c.len);
        // len + 1 is the smallest capacity the decoder accepts.
        const Decoded d = Decode(c.text, len, len + 1);
        ASSERT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.outLen, c.bytes.size());
            EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + d.outLen), c.bytes);
            EXPECT_EQ(d.out[d.outLen], 0);
        } else {
            EXPECT_EQ(d.outLen, len + 1);  // unchanged
        }
        // And the plain algorithm agrees, byte for byte over the whole buffer.
        Bytes ref;
        uint32_t refLen = len + 1;
        // The zeros appended keep the reference's reads inside the string for the given len.
        const int rr = RefDecode(c.text + std::string(len, '\0'), len, ref, refLen);
        EXPECT_EQ(rr, d.result);
        if (rr == 0) {
            EXPECT_EQ(refLen, d.outLen);
            // One byte more than the length, so that the closing zero is compared too.
            EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + refLen + 1, d.out.begin()));
        }
    });
}

using S = std::string;
// Skipped bytes use up len: "TW\nFu" with len 4 ends at F and gives "Ma". Some literals are split
// because a hex escape would otherwise take in a following F. The names become test names, so they
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64DecodeTable,
    ::testing::Values(
        DecodeCase{"empty", "", -1, 0, ""}, DecodeCase{"nul_first", S("\0TWFu", 5), -1, 0, ""},
        DecodeCase{"man", "TWFu", -1, 0, "Man"}, DecodeCase{"pad_two", "TQ==", -1, 0, "M"},
        DecodeCase{"pad_one", "TWE=", -1, 0, "Ma"}, DecodeCase{"unpadded_two", "TQ", -1, 0, "M"},
        DecodeCase{"unpadded_three", "TWE", -1, 0, "Ma"},
        DecodeCase{"one_symbol_dropped", "T", -1, 0, ""},
        DecodeCase{"five_symbols", "TWFuT", -1, 0, "Man"},
        DecodeCase{"low_bits_nonzero", "TR==", -1, 0, "M"},
        DecodeCase{"low_bits_nonzero_3", "TWF=", -1, 0, "Ma"},
        DecodeCase{"pad_alone", "=", -1, -1, ""}, DecodeCase{"pad_first", "=TWFu", -1, -1, ""},
        DecodeCase{"pad_after_group", "TWFu=", -1, -1, ""},
        DecodeCase{"pad_after_group_then_more", "TWFu=TWFu", -1, -1, ""},
        DecodeCase{"pad_after_one_symbol", "TWFuT=", -1, -1, ""},
        DecodeCase{"pad_after_one_symbol_2", "T==", -1, -1, ""},
        DecodeCase{"pad_after_skipped_only", "\r\n=", -1, -1, ""},
        DecodeCase{"pad_after_two", "TWFuTQ=", -1, 0, "ManM"},
        DecodeCase{"rest_after_pad_ignored", "TQ=garbage!", -1, 0, "M"},
        DecodeCase{"second_pad_and_more_ignored", "TQ==TWFu", -1, 0, "M"},
        DecodeCase{"pad_after_three_then_pad", "TWE==", -1, 0, "Ma"},
        DecodeCase{"space_is_plus", "+/+/", -1, 0, "\xfb\xff\xbf"},
        DecodeCase{"space_is_plus_2", " / /", -1, 0, "\xfb\xff\xbf"},
        DecodeCase{"spaces_all", "    ", -1, 0, "\xfb\xef\xbe"},
        DecodeCase{"crlf_skipped", "TW\r\nFu", -1, 0, "Man"},
        DecodeCase{"tab_dash_underscore", "\tT-W_F\tu-", -1, 0, "Man"},
        DecodeCase{"high_bytes_skipped",
                   "\x80TW\xff"
                   "F\xc3\xa9u",
                   -1, 0, "Man"},
        DecodeCase{"control_bytes_skipped",
                   "\x01T\x02W\x1f"
                   "F\x7fu",
                   -1, 0, "Man"},
        DecodeCase{"mime_lines", "TWFu\r\nTWFu\r\nTQ==\r\n", -1, 0, "ManManM"},
        DecodeCase{"only_skipped", "\r\n\t-_.", -1, 0, ""},
        DecodeCase{"skipped_count_against_len", "TW\nFu", 4, 0, "Ma"},
        DecodeCase{"len_shorter_mid_group", "TWFuTWFu", 6, 0, "ManM"},
        DecodeCase{"len_shorter_than_pad", "TWFu=", 4, 0, "Man"},
        DecodeCase{"len_stops_before_bad_pad", "TQ=", 1, 0, ""},
        DecodeCase{"len_zero", "TWFu", 0, 0, ""},
        DecodeCase{"nul_stops", S("TW\0Fu", 5), -1, 0, "M"},
        DecodeCase{"nul_stops_before_pad", S("TWFu\0=", 6), -1, 0, "Man"},
        DecodeCase{"nul_after_group", S("TWFu\0TWFu", 9), -1, 0, "Man"},
        DecodeCase{"zero_bytes_decoded", "AAAA", -1, 0, S("\0\0\0", 3)},
        DecodeCase{"long_with_noise", "TW Fu\nTWF uT\rWFu", -1, 0,
                   "Mo\x85\xb9"
                   "5\x85\xfa\xe4\xd6\x16"}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(Base64Decode, OutLenMustExceedLen) {
    const std::string t = "TWFu";
    // The capacity is measured against len, not against the decoded size. "TWFu" needs four bytes
    // with its NUL, yet 4 is refused and 5 is the first size accepted.
    for (uint32_t outSize : {0u, 3u, 4u}) {
        const Decoded d = Decode(t, 4, outSize, 0xAA);
        EXPECT_EQ(d.result, -1) << outSize;
        EXPECT_EQ(d.outLen, outSize);
        for (unsigned char c : d.out)
            EXPECT_EQ(c, 0xAA);  // nothing written
    }
    const Decoded ok = Decode(t, 4, 5);
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.outLen, 3u);
}

TEST(Base64Decode, MaximumLenRefused) {
    // len + 1 does not fit 32 bits: refused before the text is read (it is
    // four bytes here) or the buffer written.
    const char text[4] = {'T', 'W', 'F', 'u'};
    unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // No 32-bit capacity can exceed this len, so even the largest one is refused.
    for (uint32_t outLen0 : {0xFFFFFFFFu, 0u, 4u}) {
        uint32_t outLen = outLen0;
        EXPECT_EQ(Base64Decode(text, 0xFFFFFFFFu, out, &outLen), -1);
        EXPECT_EQ(outLen, outLen0);
    }
    for (unsigned char c : out)
        EXPECT_EQ(c, 0xAA);
}

TEST(Base64Decode, RefusedPadLeavesBytesWithoutNul) {
    BothModes([&] {
        // The capacity is sufficient, so the pad alone causes the refusal. The group before it has
        // been written by then, but no NUL follows, which leaves the fill at index 3.
        const Decoded d = Decode("TWFu=", 5, 6, 0xAA);
        ASSERT_EQ(d.result, -1);
        EXPECT_EQ(d.outLen, 6u);
        EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + 3), "Man");
        EXPECT_EQ(d.out[3], 0xAA);
    });
}

TEST(Base64Decode, AgreesWithThePartOnGeneratedTexts) {
    BothModes([&] {
        // Mixtures of symbols, spaces, skipped bytes, NULs and pads at every
        // offset, so that the fast path and the careful loop meet everywhere.
        // Skipped bytes, among them the neighbours of every symbol range.
        const char noise[] = {'\r', '\n', '\t', '-', '_', '.', ' ', '\x80', '\xff', '=',
                              '@',  '[',  '`',  '{', ',', '*', ':', '\x7f', '\xc1', '\x01'};
        uint32_t x = 12345;
        // A fixed seed gives the same texts on each run and at each level. The low eight bits are
        // dropped because they repeat after short periods in this kind of generator.
        auto next = [&]() {
            x = x * 1103515245u + 12345u;
            return x >> 8;
        };
        for (int round = 0; round < 20000; ++round) {
            const uint32_t n = next() % 40;
            std::string t;
            // Zero means a text without noise, and 19 makes about 19 characters in 20 noise.
            const uint32_t density = next() % 20;  // how often noise appears
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t r = next();
                if (r % 20 < density)
                    t += noise[(r >> 5) % sizeof noise];
                else if (r % 997 == 0)
                    t += '\0';
                else
                    t += kA[(r >> 7) % 64];
            }
            // Any length from 0 to n, so texts are also cut in the middle of a group or just
            // before a pad.
            const uint32_t len = n == 0 ? 0 : static_cast<uint32_t>(next() % (n + 1));
            const Decoded d = Decode(t, len, len + 1);
            Bytes ref;
            uint32_t refLen = 0, written = 0;
            const int rr = RefDecode(t, len, ref, refLen, &written);
            ASSERT_EQ(d.result, rr) << "text [" << t << "] len " << len;
            if (rr == 0) {
                ASSERT_EQ(d.outLen, refLen) << t;
                ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + refLen + 1, d.out.begin())) << t;
            } else {
                // The bytes completed before the pad match the plain algorithm's; outLen unchanged.
                ASSERT_EQ(d.outLen, len + 1);
                // Stops at the completed bytes. A pad refused after one symbol of a group leaves a
                // partial byte behind them, which is not compared.
                ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + written, d.out.begin())) << t;
            }
        }
    });
}

TEST(Base64Decode, EveryByteAtEveryPositionOfABlock) {
    // A block of symbols but one, that one any of the 256 byte values: the
    // vector loops may take the block only when the byte is a symbol or space.
    BothModes([&] {
        for (int c = 0; c < 256; ++c) {
            // 32 neighbouring positions fall on each lane of a 16- or 32-character step. The
            // offset of 4 keeps the first group whole, and symbols remain after the last position.
            for (int at = 0; at < 32; ++at) {
                std::string t = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn";  // 44 symbols
                t[static_cast<size_t>(at) + 4] = static_cast<char>(c);
                const uint32_t len = static_cast<uint32_t>(t.size());
                const Decoded d = Decode(t, len, len + 1);
                Bytes ref;
                uint32_t refLen = 0, written = 0;
                const int rr = RefDecode(t, len, ref, refLen, &written);
                // The outcome depends on the place as well: '=' at index 4 opens a group and is
                // refused, while at index 6 it follows two symbols and ends the text. A NUL ends
                // it anywhere.
                ASSERT_EQ(d.result, rr) << c << " at " << at;
                if (rr == 0) {
                    ASSERT_EQ(d.outLen, refLen) << c << " at " << at;
                    ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + refLen + 1, d.out.begin()))
                        << c << " at " << at;
                } else {
                    ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + written, d.out.begin()));
                }
            }
        }
    });
}

// A "-" or "_" read before the end marks the text URL-safe, wherever it
// stands in a block and whichever loops run; any other skipped byte, or
// one after the "=" or NUL that ends the text, does not.
TEST(Base64DecodePiece, MarksUrlSafeText) {
    auto marked = [](const std::string& text) {
        std::vector<unsigned char> out(text.size() + 4);
        zidav::Base64DecodeState s;
        zidav::Base64DecodePiece(text.data(), static_cast<uint32_t>(text.size()), out.data(), s);
        return s.urlSafe;
    };
    BothModes([&] {
        for (const char c : {'-', '_', '.', '\n', '\x80'}) {
            for (size_t at = 0; at <= 44; ++at) {
                std::string t = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn";  // 44 symbols
                t.insert(at, 1, c);
                EXPECT_EQ(marked(t), c == '-' || c == '_') << int(c) << " at " << at;
            }
        }
        EXPECT_TRUE(marked("QU-JDRA=="));
        EXPECT_FALSE(marked("QUJDRA==-_"));
        EXPECT_FALSE(marked(std::string("QUJD\0-", 6)));
    });
}

TEST(Base64, RoundTrip) {
    BothModes([&] {
        // Covers all three remainders of a division by 3, at small and at large sizes. 57 bytes
        // make 76 characters, a full MIME line, and 58 and 59 go just past it.
        for (uint32_t len : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 65537u, 1048576u}) {
            const Bytes in = Random(len, len * 7 + 1);
            std::vector<char> text(4 * ((len + 2) / 3) + 1);
            uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
            ASSERT_EQ(Base64Encode(in.data(), len, text.data(), &textLen), 0);
            Bytes out(static_cast<size_t>(textLen) + 1);
            // The decoder wants more room than the text length, although the decoded bytes take
            // about three quarters of it. Afterwards outLen must be the original length, pads not
            // counted.
            uint32_t outLen = textLen + 1;
            ASSERT_EQ(Base64Decode(text.data(), textLen, out.data(), &outLen), 0);
            EXPECT_EQ(outLen, len);
            EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
        }
    });
}

}  // namespace
