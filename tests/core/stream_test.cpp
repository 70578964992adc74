// The streaming codecs on their own: the reason of each refusal, the
// warnings and strict reading, the output limit, failing sinks, storage
// exhaustion, and the streaming writers against the whole-input ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base64.h"
#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "tests/core/seam.h"
#include "core/stream_reader.h"
#include "core/stream_writer.h"
#include "tests/core/test_util.h"
#include "core/upload_codec.h"

using namespace coretest;
using zidav::Reason;

namespace {

struct Collect : zidav::ByteSink {
    Bytes bytes;
    size_t failAfter = SIZE_MAX;  // bytes taken before Write fails
    bool Write(const unsigned char* data, size_t count) override {
        if (bytes.size() + count > failAfter)
            return false;
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
};

struct Outcome {
    bool ok;
    Reason reason;
    unsigned warnings;
    Bytes out;
};

Outcome Read(const Bytes& in, size_t piece = 5, uint64_t limit = zidav::kModuleMaxOutput,
             bool strict = false) {
    zidav::StreamReader reader(limit, strict);
    Collect out;
    bool ok = true;
    for (size_t at = 0; at < in.size() && ok; at += piece)
        ok = reader.Feed(in.data() + at, std::min(piece, in.size() - at), out);
    ok = ok && reader.Finish(out);
    return {ok, reader.reason(), reader.warnings(), out.bytes};
}

TEST(StreamReasons, EachRefusal) {
    const Bytes text = Text(5000);
    const Bytes m = ExpectedMember(text);
    const Bytes zipText = ZipEntry(text, 8);
    auto with = [](Bytes b, size_t at, int v) {
        b[at] = static_cast<unsigned char>(v);
        return b;
    };
    ZipHeader enc;
    enc.flags = 1;
    enc.method = 0;
    enc.size = 3;
    ZipHeader desc;
    desc.flags = 8;
    ZipHeader bz;
    bz.method = 12;
    ZipHeader stored;
    stored.method = 0;
    stored.size = 100;
    stored.crc = 1;
    struct Case {
        const char* name;
        Bytes input;
        Reason reason;
    } cases[] = {
        {"plain", B("hello, plain world"), Reason::kNotGzipOrZip},
        {"empty", Bytes(), Reason::kNotGzipOrZip},
        {"reserved", with(m, 3, 0x20), Reason::kReservedFlags},
        {"method", with(m, 2, 7), Reason::kUnsupportedMethod},
        {"zip_method", Cat(bz.Build(), Bytes(10, 1)), Reason::kUnsupportedMethod},
        {"encrypted", Cat(enc.Build(), B("xyz")), Reason::kEncrypted},
        {"descriptor", Cat(desc.Build(), Bytes(10, 1)), Reason::kDataDescriptor},
        {"short_header", Bytes(m.begin(), m.begin() + 5), Reason::kTruncatedHeader},
        {"name_cut", Cat(B({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3}), B("name")),
         Reason::kTruncatedHeader},
        {"zip_names_cut", Bytes(zipText.begin(), zipText.begin() + 33), Reason::kTruncatedHeader},
        {"corrupt", Cat(B({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}), B({0xFF, 0xFF, 0xFF, 0xFF})),
         Reason::kCorruptDeflate},
        {"truncated", Bytes(m.begin(), m.begin() + 60), Reason::kTruncatedDeflate},
        {"crc", with(m, m.size() - 8, m[m.size() - 8] ^ 1), Reason::kCrcMismatch},
        {"length", with(m, m.size() - 1, 1), Reason::kLengthMismatch},
        {"trailing", Cat(m, B("\n")), Reason::kTrailingBytes},
        {"trailing_many", Cat(m, Bytes(5000, 0)), Reason::kTrailingBytes},
        {"second", Cat(m, m), Reason::kSecondMember},
        {"short_trailer", Bytes(m.begin(), m.end() - 3), Reason::kTruncatedTrailer},
        {"stored_cut", Cat(stored.Build(), Bytes(50, 1)), Reason::kTruncatedStored},
        {"zip_crc", with(ZipEntry(text, 0), 14, 0), Reason::kCrcMismatch},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
            const Outcome o = Read(c.input, piece);
            EXPECT_FALSE(o.ok) << c.name;
            EXPECT_EQ(o.reason, c.reason)
                << c.name << " in pieces of " << piece << ": " << zidav::ReasonText(o.reason);
        }
        GZipDecompressor d;
        d.Decompress(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(d.GetReason(), c.reason) << c.name;
    }
    // Every reason has a text of its own.
    for (int i = 1; i <= static_cast<int>(Reason::kLast); ++i)
        for (int k = 1; k < i; ++k)
            EXPECT_STRNE(zidav::ReasonText(static_cast<Reason>(i)),
                         zidav::ReasonText(static_cast<Reason>(k)));
}

TEST(StreamReader, RefusesEarlyWithoutReadingOn) {
    // Ten bytes after the trailer decide; the rest of a long tail is not needed.
    const Bytes m = ExpectedMember(B("abc"));
    zidav::StreamReader reader;
    Collect out;
    EXPECT_TRUE(reader.Feed(m.data(), m.size(), out));
    EXPECT_FALSE(reader.Feed(m.data(), 10, out));
    EXPECT_EQ(reader.reason(), Reason::kSecondMember);
    EXPECT_FALSE(reader.Finish(out));
}

TEST(StreamReader, WarningsAndStrict) {
    const Bytes text = Text(3000);
    const Bytes m = ExpectedMember(text);
    ZipHeader folder;
    folder.name = "dir/";
    folder.method = 0;
    const Bytes second = ZipEntry(B("more"), 8);
    // A name that ends in "/" with data: a file, whatever its name says.
    auto slashNamed = [](const Bytes& content, uint16_t method) {
        Bytes entry = ZipEntry(content, method);
        ZipHeader h;
        h.name = "a.tx/";  // as long as ZipEntry's "a.txt"
        const Bytes header = h.Build();
        std::copy(header.end() - 5, header.end(), entry.begin() + 30);
        return entry;
    };
    struct Case {
        const char* name;
        Bytes input;
        unsigned warnings;
        Bytes out;
    } cases[] = {
        {"whole", m, 0, text},
        {"no_trailer", Bytes(m.begin(), m.end() - 8), zidav::kWarnNoTrailer, text},
        {"folder", folder.Build(), zidav::kWarnFolderEntry, Bytes()},
        {"folder_then_file", Cat(folder.Build(), second),
         zidav::kWarnFolderEntry | zidav::kWarnMoreEntries, Bytes()},
        {"slash_named_stored", slashNamed(text, 0), 0, text},
        {"slash_named_deflated", slashNamed(text, 8), 0, text},
        {"more_deflated", Cat(ZipEntry(text, 8), second), zidav::kWarnMoreEntries, text},
        {"more_stored", Cat(ZipEntry(text, 0), second), zidav::kWarnMoreEntries, text},
        {"central_directory_only", Cat(ZipEntry(text, 8), B({0x50, 0x4B, 1, 2, 0, 0})), 0, text},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{1}, size_t{64}, size_t{1000000}}) {
            Outcome o = Read(c.input, piece);
            EXPECT_TRUE(o.ok) << c.name << ": " << zidav::ReasonText(o.reason);
            EXPECT_EQ(o.warnings, c.warnings) << c.name << " " << piece;
            EXPECT_TRUE(o.out == c.out) << c.name;
            o = Read(c.input, piece, zidav::kModuleMaxOutput, true);
            EXPECT_EQ(o.ok, c.warnings == 0) << c.name;
            if (c.warnings != 0) {
                const unsigned first = c.warnings & (0u - c.warnings);
                EXPECT_EQ(o.reason, zidav::StrictReason(first)) << c.name;
                EXPECT_STREQ(zidav::ReasonText(o.reason), zidav::WarningText(first));
            }
        }
    }
}

TEST(StreamReader, OutputLimit) {
    const Bytes text = Text(100000);
    for (const Bytes& in : {ExpectedMember(text), ZipEntry(text, 0), ZipEntry(text, 8)}) {
        EXPECT_TRUE(Read(in, 999, text.size()).ok);
        const Outcome o = Read(in, 999, text.size() - 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reason, Reason::kOutputLimit);
        EXPECT_LE(o.out.size(), text.size() - 1);
        EXPECT_EQ(Read(in, 999, 0).reason, Reason::kOutputLimit);
    }
}

TEST(StreamReader, FailingSinkStopsIt) {
    const Bytes text = Text(600000);
    for (const Bytes& in : {ExpectedMember(text), ZipEntry(text, 0)}) {
        zidav::StreamReader reader;
        Collect out;
        out.failAfter = 1000;
        EXPECT_FALSE(reader.Feed(in.data(), in.size(), out));
        EXPECT_EQ(reader.reason(), Reason::kWriteFailed);
        EXPECT_LE(out.bytes.size(), 1000u);
        EXPECT_FALSE(reader.Finish(out));
    }
}

// Each storage request of a read failed in turn: every answer is "out of
// memory", never another reason or a crash, until enough is granted and the
// read gives the text; the reader and the upload decoder alike.
TEST(StreamReader, NoStorage) {
    const Bytes text = Text(1000);
    const Bytes m = ExpectedMember(text);
    Bytes upload(4 * ((m.size() + 2) / 3) + 1);
    uint32_t uploadLen = static_cast<uint32_t>(upload.size() - 1);
    ASSERT_EQ(Base64Encode(m.data(), static_cast<uint32_t>(m.size()),
                           reinterpret_cast<char*>(upload.data()), &uploadLen),
              0);
    upload.resize(uploadLen);
    for (const bool base64 : {false, true}) {
        int needed = -1;
        for (int granted = 0; granted < 16 && needed < 0; ++granted) {
            MallocSeam seam(granted);
            zidav::UploadDecoder d(base64, zidav::kModuleMaxOutput, false);
            const Bytes& in = base64 ? upload : m;
            Collect out;
            bool ok = true;
            for (size_t at = 0; at < in.size() && ok; at += 100)
                ok = d.Feed(in.data() + at, std::min<size_t>(100, in.size() - at), out);
            ok = ok && d.Finish(out);
            if (ok) {
                EXPECT_TRUE(out.bytes == text) << granted;
                needed = granted;
            } else {
                EXPECT_EQ(d.reason(), Reason::kNoMemory) << base64 << " " << granted;
            }
        }
        EXPECT_GT(needed, 0) << base64;  // inflate's state at least
    }
}

TEST(StreamWriter, SameMemberAsTheCompressorInAnyPieces) {
    for (const Bytes& in : {B("abc"), B("x"), Text(700000), Random(300000)}) {
        GZipCompressor c(-1, 0);
        ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
        const Bytes want(c.GetData(), c.GetData() + c.GetLength());
        for (const size_t piece : {size_t{1}, size_t{4095}, size_t{1} << 20}) {
            if (piece == 1 && in.size() > 100000)
                continue;
            zidav::GzipStreamWriter w;
            Collect out;
            for (size_t at = 0; at < in.size(); at += piece)
                ASSERT_TRUE(w.Write(in.data() + at, std::min(piece, in.size() - at), out));
            ASSERT_TRUE(w.Finish(out));
            EXPECT_TRUE(out.bytes == want) << in.size() << " in pieces of " << piece;
        }
    }
    zidav::GzipStreamWriter empty;
    Collect out;
    ASSERT_TRUE(empty.Finish(out));
    EXPECT_TRUE(out.bytes == ExpectedMember(Bytes())) << Hex(out.bytes);
}

TEST(StreamBase64, PiecesGiveWhatTheWholeGives) {
    const std::string texts[] = {"",
                                 "TWFu",
                                 "TWE",
                                 "TQ==x",
                                 "T W\r\nF u",
                                 "TWFu=",
                                 "T=",
                                 "TWFuTQ",
                                 "TQ",
                                 "-_TW\x80"
                                 "Fu",
                                 "TWFu\0TWFu",
                                 std::string("TW\0Fu", 5),
                                 "SGVsbG8sIHdvcmxkIQ==",
                                 "SGVsbG8sIHdvcmxkIQ",
                                 "SGVs\nbG8s\nIHdv\ncmxk\nIQ=="};
    for (const std::string& t : texts) {
        Bytes whole(t.size() + 1);
        uint32_t wholeLen = static_cast<uint32_t>(t.size() + 1);
        const int r =
            Base64Decode(t.data(), static_cast<uint32_t>(t.size()), whole.data(), &wholeLen);
        for (size_t piece = 1; piece <= t.size() + 1; ++piece) {
            zidav::Base64StreamDecoder dec;
            Collect out;
            bool ok = true;
            for (size_t at = 0; at < t.size() && ok; at += piece)
                ok = dec.Write(t.data() + at, std::min(piece, t.size() - at), out);
            EXPECT_EQ(ok, r == 0) << t << " " << piece;
            if (r == 0) {
                EXPECT_TRUE(out.bytes == Bytes(whole.begin(), whole.begin() + wholeLen))
                    << t << " " << piece;
            } else {
                EXPECT_EQ(dec.reason(), Reason::kBadBase64);
            }
        }
    }
}

TEST(StreamBase64, EncoderInPiecesAndEmptyUploads) {
    const Bytes in = Random(100000);
    std::string whole(4 * ((in.size() + 2) / 3) + 1, '\0');
    uint32_t len = static_cast<uint32_t>(whole.size() - 1);
    ASSERT_EQ(Base64Encode(in.data(), static_cast<uint32_t>(in.size()), &whole[0], &len), 0);
    whole.resize(len);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{65536}}) {
        zidav::Base64StreamEncoder e;
        Collect out;
        for (size_t at = 0; at < in.size(); at += piece)
            ASSERT_TRUE(e.Write(in.data() + at, std::min(piece, in.size() - at), out));
        ASSERT_TRUE(e.Finish(out));
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), whole) << piece;
    }
    // gzip64 of nothing is no text, and no text decodes to nothing.
    zidav::UploadEncoder enc(true);
    Collect text;
    ASSERT_TRUE(enc.Finish(text));
    EXPECT_TRUE(text.bytes.empty());
    for (const std::string t : {"", "\r\n", "\n\n-_"}) {
        zidav::UploadDecoder dec(true, zidav::kModuleMaxOutput, true);
        Collect out;
        EXPECT_TRUE(dec.Feed(reinterpret_cast<const unsigned char*>(t.data()), t.size(), out));
        EXPECT_TRUE(dec.Finish(out)) << zidav::ReasonText(dec.reason());
        EXPECT_TRUE(out.bytes.empty());
    }
    zidav::UploadDecoder one(true, zidav::kModuleMaxOutput, false);
    Collect out;
    EXPECT_TRUE(one.Feed(reinterpret_cast<const unsigned char*>("A"), 1, out));
    EXPECT_FALSE(one.Finish(out));
    EXPECT_EQ(one.reason(), Reason::kNotGzipOrZip);
}

}  // namespace
