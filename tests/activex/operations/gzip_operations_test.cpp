// Table tests of the control's four operations, against zlib's own gzip
// reader and Python-made zip and gzip files; natively and under Wine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_alloc.h"
#include "gzip_operations.h"
#include "ops_fixtures.h"
#include "test_platform.h"
#include "text_seam.h"

namespace {
using Bytes = std::vector<unsigned char>;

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

// Installs a core allocator for the scope that grants the first `granted`
// blocks and refuses every later one: 0 fails the operations' own work block,
// 1 lets that through and fails the codec's storage.
class CoreStorageExhausted {
public:
    explicit CoreStorageExhausted(int granted) : previous(SetCoreMalloc(&Allocate)) {
        left = granted;
    }
    ~CoreStorageExhausted() { SetCoreMalloc(previous); }
    CoreStorageExhausted(const CoreStorageExhausted&) = delete;
    CoreStorageExhausted& operator=(const CoreStorageExhausted&) = delete;

private:
    static void* Allocate(std::size_t size) {
        if (left == 0)
            return nullptr;
        --left;
        return std::malloc(size);
    }
    static inline int left = 0;
    CoreMallocFn previous;
};

// Records the size of every core block asked for in the scope; grants all.
class CoreBlockSizes {
public:
    CoreBlockSizes() : previous(SetCoreMalloc(&Allocate)) { sizes.clear(); }
    ~CoreBlockSizes() { SetCoreMalloc(previous); }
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
    CoreMallocFn previous;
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
    HRESULT hr;
    const char16_t* expected;  // null: *result stays untouched
};

TEST_F(Operations, GZipBase64Table) {
    const Base64Case cases[] = {
        {"abc in 1252", 1252, u"abc", false, S_OK, kAbcBase64},
        {"abc in 936", 936, u"abc", false, S_OK, kAbcBase64},
        {"a NUL mid-text cuts it", 1252, std::u16string(u"abc\0def", 7), false, S_OK, kAbcBase64},
        {"empty text", 1252, u"", false, E_FAIL, nullptr},
        {"null text", 1252, u"", true, E_FAIL, nullptr},
        {"NUL first", 1252, std::u16string(u"\0abc", 4), false, E_FAIL, nullptr},
        {"NUL first in 936", 936, std::u16string(u"\0abc", 4), false, E_FAIL, nullptr},
    };
    for (const Base64Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(UseCodePage(c.codePage));
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::GZipBase64(c.nullText ? nullptr : c.text.c_str(), &out), c.hr);
        EXPECT_EQ(out, c.expected != nullptr ? c.expected : kUntouched);
        ExpectDebugLine(FAILED(c.hr));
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
        ASSERT_EQ(zidav::GZipBase64(c.text, &encoded), S_OK);
        EXPECT_EQ(Gunzip(DecodeBase64(encoded)), HexBytes(c.ansiHex));
        std::u16string back = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), S_OK);
        EXPECT_EQ(back, c.back);
        ExpectDebugLine(false);
    }
}

// ---- UnGZipBase64 of texts that are no gzip member, or no base64.

struct UnBase64Case {
    const char* what;
    const char16_t* text;  // null: the null text
    HRESULT hr;
    const char16_t* expected;  // null: *result stays untouched
    bool debugLine;
};

TEST_F(Operations, UnGZipBase64Table) {
    const UnBase64Case cases[] = {
        {"the worked example", kAbcBase64, S_OK, u"abc", false},
        {"base64 of ABC, no gzip member", u"QUJD", S_OK, u"", false},
        {"a lone pad", u"=", E_FAIL, nullptr, true},
        {"empty text", u"", E_FAIL, nullptr, true},
        {"null text", nullptr, E_FAIL, nullptr, true},
        {"no symbol at all", u"!!!!", E_FAIL, nullptr, true},
        {"a pad after one symbol", u"QUJDR===", E_FAIL, nullptr, true},
    };
    for (const UnBase64Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(c.text, &out), c.hr);
        EXPECT_EQ(out, c.expected != nullptr ? c.expected : kUntouched);
        ExpectDebugLine(c.debugLine);
    }
}

TEST_F(Operations, UnGZipBase64ReadsPythonZipAndGzipFiles) {
    for (const PeerFixture& f : kPeerFixtures) {
        SCOPED_TRACE(f.what);
        std::u16string out = kUntouched;
        EXPECT_EQ(zidav::UnGZipBase64(f.base64, &out), S_OK);
        EXPECT_EQ(out, std::u16string(f.text, f.textLength));
        ExpectDebugLine(false);
    }
}

// ---- GZipData and UnGZipData: the caller-buffer contract.

using BufferOperation = HRESULT (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*);

struct BufferCase {
    const char* what;
    BufferOperation operation;
    Bytes source;
    bool nullSource;
    bool nullDestination;
    uint32_t capacity;  // the destination length on entry
    HRESULT hr;
    uint32_t lengthAfter;  // the destination length on return
    Bytes result;          // the bytes copied; empty: nothing copied
};

TEST_F(Operations, CallerBufferContract) {
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes notGzip = {'A', 'B', 'C'};
    const uint32_t member = static_cast<uint32_t>(kAbcMember.size());
    const BufferCase cases[] = {
        {"gzip: exactly the member's length", zidav::GZipData, abc, false, false, member, S_OK,
         member, kAbcMember},
        {"gzip: room to spare", zidav::GZipData, abc, false, false, 64, S_OK, member, kAbcMember},
        {"gzip: one byte short",
         zidav::GZipData,
         abc,
         false,
         false,
         member - 1,
         E_FAIL,
         member,
         {}},
        {"gzip: size probe", zidav::GZipData, abc, false, true, 0, E_FAIL, member, {}},
        {"gzip: null source", zidav::GZipData, abc, true, false, 64, E_FAIL, 64, {}},
        {"gzip: empty source", zidav::GZipData, {}, false, false, 64, E_FAIL, 64, {}},
        {"gunzip: exactly the length", zidav::UnGZipData, kAbcMember, false, false, 3, S_OK, 3,
         abc},
        {"gunzip: one byte short", zidav::UnGZipData, kAbcMember, false, false, 2, E_FAIL, 3, {}},
        {"gunzip: size probe", zidav::UnGZipData, kAbcMember, false, true, 0, E_FAIL, 3, {}},
        {"gunzip: no gzip member", zidav::UnGZipData, notGzip, false, false, 64, S_OK, 0, {}},
        {"gunzip: null source", zidav::UnGZipData, kAbcMember, true, false, 64, E_FAIL, 64, {}},
        {"gunzip: empty source", zidav::UnGZipData, {}, false, false, 64, E_FAIL, 64, {}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes destination(c.capacity + 8, 0xEE);
        uint32_t length = c.capacity;
        const unsigned char* source = c.nullSource ? nullptr : c.source.data();
        const uint32_t sourceLength = c.source.empty() ? 0 : static_cast<uint32_t>(c.source.size());
        EXPECT_EQ(c.operation(source, sourceLength,
                              c.nullDestination ? nullptr : destination.data(), &length),
                  c.hr);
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
    ASSERT_EQ(zidav::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), text), S_OK);

    std::u16string encoded;
    ASSERT_EQ(zidav::GZipBase64(text.c_str(), &encoded), S_OK);
    const Bytes member = DecodeBase64(encoded);
    EXPECT_GT(member.size(), ansi.size() + 128) << "the text compresses; the case proves nothing";
    EXPECT_EQ(Gunzip(member), ansi);

    std::u16string back;
    EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), S_OK);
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
        EXPECT_EQ(zidav::GZipData(abc, 3, nullptr, &length), E_FAIL);
        stateSize = CoreBlockSizes::First();
        ASSERT_EQ(CoreBlockSizes::Count(stateSize), 1u);
    }
    ASSERT_TRUE(UseCodePage(1256));  // every byte but NUL is a character there
    std::mt19937 random(7);
    std::vector<unsigned char> ansi(1024 * 1024);
    for (unsigned char& b : ansi)
        b = static_cast<unsigned char>(random() % 255 + 1);
    std::u16string incompressible;
    ASSERT_EQ(zidav::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), incompressible),
              S_OK);
    for (const std::u16string& text : {std::u16string(u"abc"), incompressible}) {
        SCOPED_TRACE(text.size());
        std::u16string encoded;
        {
            CoreBlockSizes seen;
            ASSERT_EQ(zidav::GZipBase64(text.c_str(), &encoded), S_OK);
            EXPECT_EQ(CoreBlockSizes::Count(stateSize), 1u);
        }
        std::u16string back;
        EXPECT_EQ(zidav::UnGZipBase64(encoded.c_str(), &back), S_OK);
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
    ASSERT_EQ(zidav::GZipBase64(u"abc", d), S_OK);
    EXPECT_EQ(d.lengths, std::vector<uint32_t>{32});
    EXPECT_EQ(d.storage, std::u16string(kAbcBase64) + u'\0');

    Destination refusing;
    refusing.refuse = true;
    EXPECT_EQ(zidav::GZipBase64(u"abc", refusing), E_OUTOFMEMORY);
    EXPECT_EQ(refusing.lengths, std::vector<uint32_t>{32});
    ExpectDebugLine(false);
    // Nothing to compress is refused before any storage is asked for.
    Destination unused;
    EXPECT_EQ(zidav::GZipBase64(u"", unused), E_FAIL);
    EXPECT_TRUE(unused.lengths.empty());
    ExpectDebugLine(true);
}

TEST_F(Operations, WorkBlockFailureIsOutOfMemory) {
    CoreStorageExhausted exhausted(0);
    std::u16string out = kUntouched;
    EXPECT_EQ(zidav::GZipBase64(u"abc", &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(zidav::UnGZipBase64(kAbcBase64, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, kUntouched);
    ExpectDebugLine(false);
}

TEST_F(Operations, CompressionFailureIsNoEmptySuccess) {
    std::u16string out = kUntouched;
    {
        CoreStorageExhausted codecStorage(1);
        EXPECT_EQ(zidav::GZipBase64(u"abc", &out), E_OUTOFMEMORY);
        EXPECT_EQ(out, kUntouched);
    }
    // The buffer operations keep their answer: an empty result.
    const unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char destination[64];
    uint32_t length = sizeof destination;
    {
        CoreStorageExhausted codecStorage(0);
        EXPECT_EQ(zidav::GZipData(abc, 3, destination, &length), S_OK);
        EXPECT_EQ(length, 0u);
    }
    {
        CoreStorageExhausted codecStorage(1);
        EXPECT_EQ(zidav::UnGZipBase64(kAbcBase64, &out), S_OK);
        EXPECT_EQ(out, u"");
    }
    ExpectDebugLine(false);
}

TEST_F(Operations, NullResultIsRefusedBeforeAnyWork) {
    // An empty text would give the debug line if any work were done.
    EXPECT_EQ(zidav::GZipBase64(u"", nullptr), E_POINTER);
    EXPECT_EQ(zidav::UnGZipBase64(u"", nullptr), E_POINTER);
    EXPECT_EQ(zidav::GZipBase64(u"abc", nullptr), E_POINTER);
    EXPECT_EQ(zidav::UnGZipBase64(kAbcBase64, nullptr), E_POINTER);
    ExpectDebugLine(false);
}
}  // namespace
