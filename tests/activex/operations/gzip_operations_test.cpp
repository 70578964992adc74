// Table tests of the control's four operations, against zlib's own gzip
// reader and Python-made zip and gzip files; natively and under Wine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/core_alloc.h"
#include "activex/operations/gzip_operations.h"
#include "ops_fixtures.h"
#include "tests/activex/operations/test_platform.h"
#include "activex/operations/text_convert.h"
#include "activex/operations/text_seam.h"

namespace zidav {
// The tests read the operations' texts as strings: a destination over one,
// handed to *result only on success, as the COM shell hands out its BSTR.
class StringDestination final : public TextDestination {
public:
    char16_t* Reserve(uint32_t length) override {
        storage.assign(length, u'#');
        return &storage[0];
    }
    std::u16string storage;
};

template <class Op>
Outcome IntoString(Op op, const char16_t* text, std::u16string* result) {
    StringDestination out;
    const Outcome outcome = op(text, result != nullptr ? &out : nullptr);
    if (SUCCEEDED(outcome.hr))
        result->swap(out.storage);
    return outcome;
}
Outcome GZipBase64(const char16_t* text, std::u16string* result) {
    return IntoString(static_cast<Outcome (*)(const char16_t*, TextDestination*)>(GZipBase64), text,
                      result);
}
Outcome UnGZipBase64(const char16_t* text, std::u16string* result) {
    return IntoString(static_cast<Outcome (*)(const char16_t*, TextDestination*)>(UnGZipBase64),
                      text, result);
}
Outcome AnsiToWide(const unsigned char* bytes, uint32_t n, std::u16string& out) {
    CoreChars<char16_t> wide;
    const Outcome outcome = AnsiToWide(bytes, n, wide);
    if (SUCCEEDED(outcome.hr))
        out.assign(wide.data(), wide.size());
    return outcome;
}

bool operator==(const Outcome& a, const Outcome& b) {
    return a.hr == b.hr && a.cause == b.cause;
}
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{0x" << std::hex << static_cast<uint32_t>(o.hr) << std::dec << ", cause "
        << static_cast<int>(o.cause) << "}";
}
}  // namespace zidav

namespace {
using Bytes = std::vector<unsigned char>;
using zidav::Cause;
using zidav::Outcome;

const Outcome kOk = {S_OK, Cause::kNone};
const Outcome kNoStorage = {E_OUTOFMEMORY, Cause::kOutOfMemory};

const char16_t kTooSmall[] = u"提供的输出缓冲区太小!";
const char16_t kAbcBase64[] = u"H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";
const Bytes kAbcMember = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x4B, 0x4C,
                          0x4A, 0x06, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
const char16_t kUntouched[] = u"left as it was";

// The tests' own base64 reader, apart from the codec under test.
Bytes DecodeBase64(const std::u16string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    uint32_t bits = 0;
    int count = 0;
    for (char16_t c : text) {
        if (c == u'=')
            break;
        const size_t v = c < 128 ? alphabet.find(static_cast<char>(c)) : std::string::npos;
        if (v == std::string::npos) {
            ADD_FAILURE() << "not base64: " << static_cast<unsigned>(c);
            return Bytes();
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return out;
}

// zlib's own gzip reader; fails the test unless member is exactly one
// complete, valid gzip member.
Bytes Gunzip(const Bytes& member) {
    struct Stream {
        z_stream z{};
        ~Stream() { inflateEnd(&z); }
    } s;
    EXPECT_EQ(inflateInit2(&s.z, 15 + 16), Z_OK);
    s.z.next_in = const_cast<Bytef*>(member.data());
    s.z.avail_in = static_cast<uInt>(member.size());
    Bytes out;
    int r = Z_OK;
    while (r == Z_OK) {
        unsigned char chunk[4096];
        s.z.next_out = chunk;
        s.z.avail_out = sizeof chunk;
        r = inflate(&s.z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.z.avail_out));
    }
    EXPECT_EQ(r, Z_STREAM_END);
    EXPECT_EQ(s.z.avail_in, 0u) << "bytes after the member";
    return out;
}

Bytes HexBytes(const char* hex) {
    Bytes out;
    for (; hex[0] != 0 && hex[1] != 0; hex += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(std::string(hex, 2), nullptr, 16)));
    return out;
}

// Records the size of every core block asked for in the scope; grants all.
class CoreBlockSizes {
public:
    CoreBlockSizes() : previous(zidav::SetCoreMalloc(&Allocate)) { sizes.clear(); }
    ~CoreBlockSizes() { zidav::SetCoreMalloc(previous); }
    CoreBlockSizes(const CoreBlockSizes&) = delete;
    CoreBlockSizes& operator=(const CoreBlockSizes&) = delete;

    static size_t Count(size_t size) { return std::count(sizes.begin(), sizes.end(), size); }
    static size_t First() { return sizes.empty() ? 0 : sizes.front(); }

private:
    static void* Allocate(size_t size) {
        sizes.push_back(size);
        return std::malloc(size);
    }
    static inline std::vector<size_t> sizes;
    zidav::CoreMallocFn previous;
};

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseCodePage(1252));
        TakeDebugOutput();
    }
    void TearDown() override { UseCodePage(1252); }

    // The debug lines seen since the last look: none, or the one message.
    static void ExpectDebugLine(bool seen) {
        const std::vector<std::u16string> lines = TakeDebugOutput();
        if (seen)
            EXPECT_EQ(lines, std::vector<std::u16string>{AsSeenInDebugOutput(kTooSmall)});
        else
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    }
};

// ---- GZipBase64: results independent of the code page, and refusals.

struct Base64Case {
    const char* what;
    unsigned codePage;
    std::u16string text;
    bool nullText;
    Outcome outcome;
    const char16_t* expected;  // null: *result stays untouched
};

TEST_F(Operations, GZipBase64Table) {
    const Base64Case cases[] = {
        {"abc in 1252", 1252, u"abc", false, kOk, kAbcBase64},
        {"abc in 936", 936, u"abc", false, kOk, kAbcBase64},
        {"a NUL mid-text cuts it", 1252, std::u16string(u"abc\0def", 7), false, kOk, kAbcBase64},
        {"empty text", 1252, u"", false, {E_FAIL, Cause::kEmptyText}, nullptr},
        {"null text", 1252, u"", true, {E_FAIL, Cause::kEmptyText}, nullptr},
        {"NUL first",
         1252,
         std::u16string(u"\0abc", 4),
         false,
         {E_FAIL, Cause::kEmptyText},
         nullptr},
        {"NUL first in 936",
         936,
         std::u16string(u"\0abc", 4),
         false,
         {E_FAIL, Cause::kEmptyText},
         nullptr},
    };
    for (const Base64Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(UseCodePage(c.codePage));
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::GZipBase64(c.nullText ? nullptr : c.text.c_str(), &out), c.outcome);
        EXPECT_EQ(out, c.expected != nullptr ? c.expected : kUntouched);
        ExpectDebugLine(FAILED(c.outcome.hr));
    }
}

// ---- Text through the code page and back: the member holds the ANSI bytes.

struct RoundTripCase {
    const char* what;
    unsigned codePage;
    const char16_t* text;
    const char* ansiHex;   // the bytes the member must hold
    const char16_t* back;  // what UnGZipBase64 gives back
};

TEST_F(Operations, TextRoundTripsThroughTheThreadCodePage) {
    const RoundTripCase cases[] = {
        {"ASCII", 1252, u"Hello, page script.", "48656c6c6f2c2070616765207363726970742e",
         u"Hello, page script."},
        {"Latin text in 1252", 1252, u"caf\u00e9 \u20ac5",
         "636166e92080"
         "35",
         u"caf\u00e9 \u20ac5"},
        {"a character 1252 lacks", 1252, u"a\u4e2db", "613f62", u"a?b"},
        {"Chinese in 936", 936, u"\u4e2d\u6587abc", "d6d0cec4616263", u"\u4e2d\u6587abc"},
        {"a character 936 lacks", 936, u"\u4e2d\u0e01",
         "d6d0"
         "3f",
         u"\u4e2d?"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(UseCodePage(c.codePage));
        std::u16string encoded;
        ASSERT_EQ(zidav::GZipBase64(c.text, &encoded), kOk);
        EXPECT_EQ(Gunzip(DecodeBase64(encoded)), HexBytes(c.ansiHex));
        std::u16string back = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), kOk);
        EXPECT_EQ(back, c.back);
        ExpectDebugLine(false);
    }
}

// Text of ASCII units takes no conversion call: its bytes must be those the
// code page's own conversion gives, both ways, in every ANSI code page,
// single-byte and double-byte (932's 0x5C and 0x7E included). The bytes 0x80
// and above take the conversion as ever.
TEST_F(Operations, AsciiTextIsItsOwnAnsiFormInEveryCodePage) {
    std::u16string ascii;
    for (char16_t c = 1; c < 0x80; ++c)
        ascii += c;
    ascii += u"\\~ yen? \\ tilde ~";
    const unsigned required[] = {1252, 932};
    const unsigned others[] = {936, 949, 950, 874, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258};
    std::vector<unsigned> pages(std::begin(required), std::end(required));
    for (unsigned cp : others)
        if (UseCodePage(cp))
            pages.push_back(cp);
    EXPECT_GE(pages.size(), 4u) << "too few code pages to compare in";
    int singleByte = 0;
    for (unsigned cp : pages) {
        SCOPED_TRACE(cp);
        ASSERT_TRUE(UseCodePage(cp));
        zidav::CoreChars<char> fast, converted;
        ASSERT_EQ(zidav::WideToAnsi(ascii.c_str(), fast), kOk);
        ASSERT_EQ(zidav::NarrowText(ascii.c_str(), converted), S_OK);
        ASSERT_EQ(std::string(fast.data(), fast.size()),
                  std::string(converted.data(), converted.size()));
        const auto* bytes = reinterpret_cast<const unsigned char*>(fast.data());
        const uint32_t n = static_cast<uint32_t>(fast.size());
        zidav::CoreChars<char16_t> wideFast, wideConverted;
        ASSERT_EQ(zidav::AnsiToWide(bytes, n, wideFast), kOk);
        ASSERT_EQ(zidav::WidenText(fast.data(), static_cast<int>(n), wideConverted), S_OK);
        EXPECT_EQ(std::u16string(wideFast.data(), wideFast.size()), ascii);
        EXPECT_EQ(std::u16string(wideConverted.data(), wideConverted.size()), ascii);

        // The operations give the same answers in each: one member, and the
        // text back. A text with one unit past ASCII still converts.
        std::u16string encoded, back;
        ASSERT_EQ(zidav::GZipBase64(ascii.c_str(), &encoded), kOk);
        EXPECT_EQ(Gunzip(DecodeBase64(encoded)), Bytes(bytes, bytes + n));
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), kOk);
        EXPECT_EQ(back, ascii);
        ASSERT_EQ(zidav::GZipBase64(u"abc", &encoded), kOk);
        EXPECT_EQ(encoded, kAbcBase64);
        // Every byte but NUL, widened straight into place where the code
        // page has one byte per character, as the conversion widens it.
        Bytes all;
        for (int b = 1; b < 256; ++b)
            all.push_back(static_cast<unsigned char>(b));
        zidav::CoreChars<char16_t> allConverted;
        ASSERT_EQ(zidav::WidenText(reinterpret_cast<const char*>(all.data()),
                                   static_cast<int>(all.size()), allConverted),
                  S_OK);
        if (zidav::SingleByteCodePage()) {
            std::u16string inPlace(all.size(), u'#');
            ASSERT_TRUE(
                zidav::WidenSingleByte(all.data(), static_cast<uint32_t>(all.size()), &inPlace[0]));
            EXPECT_EQ(inPlace, std::u16string(allConverted.data(), allConverted.size()));
            ++singleByte;
        }
        std::u16string allBack;
        ASSERT_EQ(zidav::AnsiToWide(all.data(), static_cast<uint32_t>(all.size()), allBack), kOk);
        const std::u16string allText = allBack;
        ASSERT_EQ(zidav::GZipBase64(allText.c_str(), &encoded), kOk);
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), kOk);
        EXPECT_EQ(back, std::u16string(allConverted.data(), allConverted.size()));

        const std::u16string mixed = ascii + u"\u00e9";
        zidav::CoreChars<char> mixedNarrow, mixedConverted;
        ASSERT_EQ(zidav::WideToAnsi(mixed.c_str(), mixedNarrow), kOk);
        ASSERT_EQ(zidav::NarrowText(mixed.c_str(), mixedConverted), S_OK);
        EXPECT_EQ(std::string(mixedNarrow.data(), mixedNarrow.size()),
                  std::string(mixedConverted.data(), mixedConverted.size()));
        EXPECT_GT(mixedNarrow.size(), ascii.size());
    }
#ifdef _WIN32
    EXPECT_GE(singleByte, 2) << "1252 and another single-byte code page at least";
#endif
    ExpectDebugLine(false);
}

// Short ASCII texts are narrowed on the stack, longer ones and any with a
// unit past ASCII in storage: both ways give the same members, at every
// length around the stack's room and the four-unit steps.
TEST_F(Operations, ShortAndLongTextsGiveTheSameMembers) {
    for (size_t n : {1, 2, 3, 4, 5, 7, 8, 4093, 4094, 4095, 4096, 4097, 4100, 9000}) {
        for (bool latin : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (latin ? " ending in e-acute" : ""));
            std::u16string text;
            for (size_t i = 0; i < n; ++i)
                text += static_cast<char16_t>(u'a' + i * 7 % 26);
            if (latin)
                text.back() = u'\u00e9';
            Bytes ansi(text.begin(), text.end());  // 1252: e-acute is 0xE9
            std::u16string encoded, back;
            ASSERT_EQ(zidav::GZipBase64(text.c_str(), &encoded), kOk);
            EXPECT_EQ(Gunzip(DecodeBase64(encoded)), ansi);
            EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), kOk);
            EXPECT_EQ(back, text);
        }
    }
    ExpectDebugLine(false);
}

// ---- UnGZipBase64 of texts that are no gzip member, or no base64.

struct UnBase64Case {
    const char* what;
    const char16_t* text;  // null: the null text
    Outcome outcome;
    const char16_t* expected;  // null: *result stays untouched
    bool debugLine;
};

TEST_F(Operations, UnGZipBase64Table) {
    const UnBase64Case cases[] = {
        {"the worked example", kAbcBase64, kOk, u"abc", false},
        {"base64 of ABC, no gzip member", u"QUJD", kOk, u"", false},
        {"a lone pad", u"=", {E_FAIL, Cause::kNotBase64}, nullptr, true},
        {"empty text", u"", {E_FAIL, Cause::kEmptyText}, nullptr, true},
        {"null text", nullptr, {E_FAIL, Cause::kEmptyText}, nullptr, true},
        {"no symbol at all", u"!!!!", {E_FAIL, Cause::kNotBase64}, nullptr, true},
        {"a pad after one symbol", u"QUJDR===", {E_FAIL, Cause::kNotBase64}, nullptr, true},
    };
    for (const UnBase64Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(c.text, &out), c.outcome);
        EXPECT_EQ(out, c.expected != nullptr ? c.expected : kUntouched);
        ExpectDebugLine(c.debugLine);
    }
}

TEST_F(Operations, UnGZipBase64ReadsPythonZipAndGzipFiles) {
    for (const PeerFixture& f : kPeerFixtures) {
        SCOPED_TRACE(f.what);
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(f.base64, &out), kOk);
        EXPECT_EQ(out, std::u16string(f.text, f.textLength));
        ExpectDebugLine(false);
    }
}

// ---- GZipData and UnGZipData: the caller-buffer contract.

using BufferOperation = Outcome (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*);

struct BufferCase {
    const char* what;
    BufferOperation operation;
    Bytes source;
    bool nullSource;
    bool nullDestination;
    uint32_t capacity;  // the destination length on entry
    Outcome outcome;
    uint32_t lengthAfter;  // the destination length on return
    Bytes result;          // the bytes copied; empty: nothing copied
};

TEST_F(Operations, CallerBufferContract) {
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes notGzip = {'A', 'B', 'C'};
    const uint32_t member = static_cast<uint32_t>(kAbcMember.size());
    const Outcome tooSmall = {E_FAIL, Cause::kDestinationTooSmall};
    const Outcome noSource = {E_FAIL, Cause::kEmptySource};
    const BufferCase cases[] = {
        {"gzip: exactly the member's length", zidav::GZipData, abc, false, false, member, kOk,
         member, kAbcMember},
        {"gzip: room to spare", zidav::GZipData, abc, false, false, 64, kOk, member, kAbcMember},
        {"gzip: one byte short",
         zidav::GZipData,
         abc,
         false,
         false,
         member - 1,
         tooSmall,
         member,
         {}},
        {"gzip: size probe", zidav::GZipData, abc, false, true, 0, tooSmall, member, {}},
        {"gzip: null source", zidav::GZipData, abc, true, false, 64, noSource, 64, {}},
        {"gzip: empty source", zidav::GZipData, {}, false, false, 64, noSource, 64, {}},
        {"gunzip: exactly the length", zidav::UnGZipData, kAbcMember, false, false, 3, kOk, 3, abc},
        {"gunzip: one byte short", zidav::UnGZipData, kAbcMember, false, false, 2, tooSmall, 3, {}},
        {"gunzip: size probe", zidav::UnGZipData, kAbcMember, false, true, 0, tooSmall, 3, {}},
        {"gunzip: no gzip member", zidav::UnGZipData, notGzip, false, false, 64, kOk, 0, {}},
        {"gunzip: null source", zidav::UnGZipData, kAbcMember, true, false, 64, noSource, 64, {}},
        {"gunzip: empty source", zidav::UnGZipData, {}, false, false, 64, noSource, 64, {}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes destination(c.capacity + 8, 0xEE);
        uint32_t length = c.capacity;
        const unsigned char* source = c.nullSource ? nullptr : c.source.data();
        const uint32_t sourceLength = c.source.empty() ? 0 : static_cast<uint32_t>(c.source.size());
        EXPECT_EQ(c.operation(source, sourceLength,
                              c.nullDestination ? nullptr : destination.data(), &length),
                  c.outcome);
        EXPECT_EQ(length, c.lengthAfter);
        Bytes expected = c.result;
        expected.resize(destination.size(), 0xEE);
        EXPECT_EQ(destination, expected);
    }
    ExpectDebugLine(false);
}

// ---- The faults mended.

// Text whose ANSI bytes deflate cannot shrink: the member outgrows the
// text by more than the first attempt's 128 bytes of headroom.
TEST_F(Operations, IncompressibleTextStillCompresses) {
    ASSERT_TRUE(UseCodePage(1256));  // every byte but NUL is a character there
    std::mt19937 random(20200102);
    std::vector<unsigned char> ansi(1024 * 1024);
    for (unsigned char& b : ansi)
        b = static_cast<unsigned char>(random() % 255 + 1);
    std::u16string text;
    ASSERT_EQ(zidav::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), text), kOk);

    std::u16string encoded;
    ASSERT_EQ(zidav::GZipBase64(text.c_str(), &encoded), kOk);
    const Bytes member = DecodeBase64(encoded);
    EXPECT_GT(member.size(), ansi.size() + 128) << "the text compresses; the case proves nothing";
    EXPECT_EQ(Gunzip(member), ansi);

    std::u16string back;
    EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), kOk);
    EXPECT_EQ(back, text);
    ExpectDebugLine(false);
}

// The member that outgrows the headroom is the one encoded: the text is
// compressed once. Every compression sets up a deflate stream, whose first
// block is zlib's state, so that block's size counts the compressions.
TEST_F(Operations, TextIsCompressedOnce) {
    size_t stateSize = 0;
    {
        CoreBlockSizes probe;
        const unsigned char abc[] = {'a', 'b', 'c'};
        uint32_t length = 0;
        EXPECT_EQ(zidav::GZipData(abc, 3, nullptr, &length).hr, E_FAIL);
        stateSize = CoreBlockSizes::First();
        ASSERT_EQ(CoreBlockSizes::Count(stateSize), 1u);
    }
    ASSERT_TRUE(UseCodePage(1256));  // every byte but NUL is a character there
    std::mt19937 random(7);
    std::vector<unsigned char> ansi(1024 * 1024);
    for (unsigned char& b : ansi)
        b = static_cast<unsigned char>(random() % 255 + 1);
    std::u16string incompressible;
    ASSERT_EQ(zidav::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), incompressible).hr,
              S_OK);
    for (const std::u16string& text : {std::u16string(u"abc"), incompressible}) {
        SCOPED_TRACE(text.size());
        std::u16string encoded;
        {
            CoreBlockSizes seen;
            ASSERT_EQ(zidav::GZipBase64(text.c_str(), &encoded).hr, S_OK);
            EXPECT_EQ(CoreBlockSizes::Count(stateSize), 1u);
        }
        std::u16string back;
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back).hr, S_OK);
        EXPECT_EQ(back, text);
    }
    ExpectDebugLine(false);
}

// The text goes straight into the caller's storage, asked for once with its
// exact length; storage that cannot be had is E_OUTOFMEMORY, without the
// debug line, as for a result string that cannot be allocated.
TEST_F(Operations, GZipBase64WritesIntoTheDestination) {
    struct Destination final : zidav::TextDestination {
        char16_t* Reserve(uint32_t length) override {
            lengths.push_back(length);
            if (refuse)
                return nullptr;
            storage.assign(length + 1, u'#');
            return &storage[0];
        }
        bool refuse = false;
        std::vector<uint32_t> lengths;
        std::u16string storage;
    };
    Destination d;
    ASSERT_EQ(zidav::GZipBase64(u"abc", &d).hr, S_OK);
    EXPECT_EQ(d.lengths, std::vector<uint32_t>{32});
    EXPECT_EQ(d.storage, std::u16string(kAbcBase64) + u'\0');

    Destination refusing;
    refusing.refuse = true;
    EXPECT_EQ(zidav::GZipBase64(u"abc", &refusing).hr, E_OUTOFMEMORY);
    EXPECT_EQ(refusing.lengths, std::vector<uint32_t>{32});
    ExpectDebugLine(false);
    // Nothing to compress is refused before any storage is asked for.
    Destination unused;
    EXPECT_EQ(zidav::GZipBase64(u"", &unused).hr, E_FAIL);
    EXPECT_TRUE(unused.lengths.empty());
    ExpectDebugLine(true);
}

// Every allocation the operations make through the core's seam, the work
// blocks and zlib's and the codecs' storage alike, is failed in turn: each
// call must answer E_OUTOFMEMORY with its output untouched, never an empty
// success or "not gzip", until the first allocation past the last succeeds.
struct StorageCase {
    const char* what;
    // Runs the operation; observed receives what the caller gets (the text,
    // or the bytes and the length), or stays as it was.
    std::function<Outcome(std::string& observed)> run;
};

std::string Narrowed(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

StorageCase TextCase(const char* what, Outcome (*op)(const char16_t*, std::u16string*),
                     std::u16string text) {
    return {what, [op, text](std::string& observed) {
                std::u16string out = kUntouched;
                const Outcome o = op(text.c_str(), &out);
                observed = out == kUntouched ? "untouched" : Narrowed(out);
                return o;
            }};
}

StorageCase BufferCaseOf(const char* what, BufferOperation op, Bytes source) {
    return {what, [op, source](std::string& observed) {
                // A size probe first, as a caller learns the size, then the call.
                uint32_t length = 0;
                Outcome o =
                    op(source.data(), static_cast<uint32_t>(source.size()), nullptr, &length);
                observed = "untouched";
                if (o.cause != Cause::kDestinationTooSmall)
                    return length == 0 ? o : Outcome{E_UNEXPECTED, Cause::kUnexpected};
                const uint32_t entry = length + 1;
                Bytes destination(entry, 0xEE);
                length = entry;
                o = op(source.data(), static_cast<uint32_t>(source.size()), destination.data(),
                       &length);
                if (length != entry)
                    observed = std::string(destination.begin(), destination.begin() + length);
                return o;
            }};
}

// Fails the nth CoreMalloc call on this thread, counted from 1, and grants
// every other; n == 0 fails none. calls() counts them all.
class FailNthCoreMalloc {
public:
    explicit FailNthCoreMalloc(unsigned long n) : previous(zidav::SetCoreMalloc(&Allocate)) {
        failAt = n;
        count = 0;
    }
    ~FailNthCoreMalloc() { zidav::SetCoreMalloc(previous); }
    FailNthCoreMalloc(const FailNthCoreMalloc&) = delete;
    FailNthCoreMalloc& operator=(const FailNthCoreMalloc&) = delete;
    static unsigned long calls() { return count; }

private:
    static void* Allocate(std::size_t size) {
        return ++count == failAt ? nullptr : std::malloc(size);
    }
    static inline unsigned long failAt = 0;
    static inline unsigned long count = 0;
    zidav::CoreMallocFn previous;
};

TEST_F(Operations, EveryStorageFailureIsOutOfMemory) {
    std::u16string longText;
    for (int i = 0; i < 4000; ++i)
        longText += u"Line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"; ";
    std::u16string longBase64;
    ASSERT_EQ(zidav::GZipBase64(longText.c_str(), &longBase64), kOk);
    Bytes zeros(300000, 0);
    uint32_t zerosMemberLength = 1 << 20;
    Bytes zerosMember(zerosMemberLength);
    ASSERT_EQ(zidav::GZipData(zeros.data(), static_cast<uint32_t>(zeros.size()), zerosMember.data(),
                              &zerosMemberLength),
              kOk);
    zerosMember.resize(zerosMemberLength);

    std::vector<StorageCase> cases = {
        TextCase("GZipBase64 of abc", zidav::GZipBase64, u"abc"),
        TextCase("GZipBase64 of a long text", zidav::GZipBase64, longText),
        TextCase("UnGZipBase64 of abc's member", zidav::UnGZipBase64, kAbcBase64),
        TextCase("UnGZipBase64 of a long text's member", zidav::UnGZipBase64, longBase64),
        BufferCaseOf("GZipData of abc", zidav::GZipData, {'a', 'b', 'c'}),
        BufferCaseOf("GZipData of 300000 zeros", zidav::GZipData, zeros),
        BufferCaseOf("UnGZipData of abc's member", zidav::UnGZipData, kAbcMember),
        BufferCaseOf("UnGZipData to 300000 zeros", zidav::UnGZipData, zerosMember),
    };
    for (const PeerFixture& f : kPeerFixtures)
        cases.push_back(TextCase(f.what, zidav::UnGZipBase64, f.base64));

    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        unsigned long total = 0;
        {
            FailNthCoreMalloc none(0);
            ASSERT_EQ(c.run(expected), kOk);
            total = FailNthCoreMalloc::calls();
        }
        // A work block, zlib's state and window, and the codec's buffer at least.
        EXPECT_GE(total, 2u);
        for (unsigned long n = 1; n <= total; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            FailNthCoreMalloc failing(n);
            const unsigned long failuresBefore = zidav::CoreAllocFailures();
            std::string observed;
            EXPECT_EQ(c.run(observed), kNoStorage);
            EXPECT_EQ(zidav::CoreAllocFailures(), failuresBefore + 1);
            EXPECT_EQ(observed, "untouched");
        }
        {
            FailNthCoreMalloc past(total + 1);
            std::string observed;
            EXPECT_EQ(c.run(observed), kOk);
            EXPECT_EQ(observed, expected);
        }
    }
    ExpectDebugLine(false);
}

TEST_F(Operations, NullResultIsRefusedBeforeAnyWork) {
    // An empty text would give the debug line if any work were done.
    const Outcome refused = {E_POINTER, Cause::kNullResult};
    zidav::TextDestination* none = nullptr;
    EXPECT_EQ(zidav::GZipBase64(u"", none), refused);
    EXPECT_EQ(zidav::UnGZipBase64(u"", none), refused);
    EXPECT_EQ(zidav::GZipBase64(u"abc", none), refused);
    EXPECT_EQ(zidav::UnGZipBase64(kAbcBase64, none), refused);
    ExpectDebugLine(false);
}
}  // namespace
