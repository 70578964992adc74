// The streaming codecs on their own: the reason of each refusal, the
// warnings and strict reading, the output limit, failing sinks, storage
// exhaustion, and the streaming writers against the whole-input ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

// A sink that takes a write whole or not at all: a refused write leaves bytes as it was, so a test
// can look at exactly what was accepted before the failure.
struct Collect : zidav::ByteSink {
    Bytes bytes;
    // The default cannot be reached, so a sink is unlimited unless a test lowers this.
    size_t failAfter = SIZE_MAX;  // bytes taken before Write fails
    bool Write(const unsigned char* data, size_t count) override {
        // The sum is tested before anything is stored. With failAfter 1000 and 900 bytes held, a
        // write of 100 fits and a write of 101 is refused entirely.
        if (bytes.size() + count > failAfter)
            return false;
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
};

// What one read gave. After a refusal, out still holds the bytes that reached the sink before it,
// which the output limit test relies on.
struct Outcome {
    bool ok;
    Reason reason;
    unsigned warnings;
    Bytes out;
};

// Runs one input through a fresh reader in pieces and gathers the result. The piece must not be
// zero, or the loop would never advance.
Outcome Read(const Bytes& in, size_t piece = 5, uint64_t limit = zidav::kModuleMaxOutput,
             bool strict = false) {
    zidav::StreamReader reader(limit, strict);
    Collect out;
    bool ok = true;
    // The last piece is cut to what is left: 12 bytes in pieces of 5 go in as 5, 5 and 2. An empty
    // input makes no Feed call at all, so its verdict comes from Finish alone.
    for (size_t at = 0; at < in.size() && ok; at += piece)
        ok = reader.Feed(in.data() + at, std::min(piece, in.size() - at), out);
    // Finish is skipped once a Feed has refused, so the reason reported is the one that Feed set.
    ok = ok && reader.Finish(out);
    return {ok, reader.reason(), reader.warnings(), out.bytes};
}

// Builds one broken input per reason and expects the same verdict however the input is cut, and
// from the whole-input decompressor too. A new reason needs a case here and a text that differs
// from the others.
TEST(StreamReasons, EachRefusal) {
    const Bytes text = Text(5000);
    const Bytes m = ExpectedMember(text);
    const Bytes zipText = ZipEntry(text, 8);
    // Takes the bytes by value and returns the changed copy, so m and zipText stay intact for the
    // cases that follow.
    auto with = [](Bytes b, size_t at, int v) {
        b[at] = static_cast<unsigned char>(v);
        return b;
    };
    ZipHeader enc;
    // Bit 0 of a zip entry's flags marks encryption. Method 0 is one the reader supports, so the
    // flag is the sole ground for refusal.
    enc.flags = 1;
    enc.method = 0;
    enc.size = 3;
    ZipHeader desc;
    // Bit 3 says that the CRC and sizes come after the data, so the header cannot tell where the
    // entry ends.
    desc.flags = 8;
    ZipHeader bz;
    bz.method = 12;
    ZipHeader stored;
    stored.method = 0;
    // The header promises 100 bytes and the stored_cut case supplies 50. The data runs out before
    // the made-up CRC of 1 could matter.
    stored.size = 100;
    stored.crc = 1;
    // Zip64 records: one too short for the size, one that says 2^32 + 3.
    ZipHeader zip64Short = stored;
    // All ones in the 32-bit size field sends the reader to the Zip64 extra record for the real
    // size.
    zip64Short.size = 0xFFFFFFFFu;
    // Little-endian record: id 1, length 4, then four bytes, where a Zip64 size takes eight.
    zip64Short.extra = B({1, 0, 4, 0, 3, 0, 0, 0});
    ZipHeader zip64Big = zip64Short;
    // Length 8, low word 3, high word 1, so the size is 1 * 2^32 + 3. The case supplies just
    // "abc": a reader that dropped the high word would take those three bytes as complete and
    // report a CRC mismatch instead of a cut entry.
    zip64Big.extra = B({1, 0, 8, 0, 3, 0, 0, 0, 1, 0, 0, 0});
    // Offsets used below: in a gzip member byte 2 is the method, byte 3 the flags, and the last
    // eight bytes are the CRC followed by the length, low byte first. Setting the final byte to 1
    // therefore claims 5000 + 2^24 bytes. In a zip local header the CRC starts at byte 14 and the
    // name at byte 30, so 33 bytes end inside the name.
    struct Case {
        const char* name;
        // The corrupt case follows a valid ten-byte header with 0xFF: its low bits read as a final
        // block of type 3, which deflate reserves. In name_cut the flag value 8 announces a file
        // name, and the input ends before the name's closing zero.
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
        {"zip64_record_short", Cat(zip64Short.Build(), B("abc")), Reason::kTruncatedHeader},
        {"zip64_over_32_bits", Cat(zip64Big.Build(), B("abc")), Reason::kTruncatedStored},
        {"zip_crc", with(ZipEntry(text, 0), 14, 0), Reason::kCrcMismatch},
    };
    for (const Case& c : cases) {
        // Single bytes split each header and trailer at every position, 7 makes the cuts fall
        // unevenly, and 100000 hands the input over in one call.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
            const Outcome o = Read(c.input, piece);
            EXPECT_FALSE(o.ok) << c.name;
            EXPECT_EQ(o.reason, c.reason)
                << c.name << " in pieces of " << piece << ": " << zidav::ReasonText(o.reason);
        }
        // The whole-input decompressor has to name the same reason as the streaming reader, so the
        // two cannot drift apart unnoticed.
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
    // The member is complete and nothing follows it yet, so this call has no ground for refusal.
    EXPECT_TRUE(reader.Feed(m.data(), m.size(), out));
    // Feeds the start of the same member again. Ten bytes are a full fixed gzip header, enough to
    // tell a second member from stray bytes without waiting for Finish.
    EXPECT_FALSE(reader.Feed(m.data(), 10, out));
    EXPECT_EQ(reader.reason(), Reason::kSecondMember);
    // A refusal is final: finishing afterwards must not turn it into success.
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
        // The fixed part of a local header is 30 bytes and the name comes right after it. Only the
        // five name bytes are replaced, so the new name must be as long as the old one or the
        // entry's name length would no longer fit.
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
            // The lenient read succeeds and merely notes the warnings; the output must be right as
            // well, whatever the piece size.
            Outcome o = Read(c.input, piece);
            EXPECT_TRUE(o.ok) << c.name << ": " << zidav::ReasonText(o.reason);
            EXPECT_EQ(o.warnings, c.warnings) << c.name << " " << piece;
            EXPECT_TRUE(o.out == c.out) << c.name;
            o = Read(c.input, piece, zidav::kModuleMaxOutput, true);
            // Strict reading turns a warning into a refusal, and must still accept the inputs that
            // raise none.
            EXPECT_EQ(o.ok, c.warnings == 0) << c.name;
            if (c.warnings != 0) {
                // Isolates the lowest set bit, for example 6 & -6 = 2. An input may raise two
                // warnings, as folder_then_file does, while a strict read can report one reason;
                // the test fixes that it is the one for the lowest bit.
                const unsigned first = c.warnings & (0u - c.warnings);
                EXPECT_EQ(o.reason, zidav::StrictReason(first)) << c.name;
                // The same finding must read the same to a user whether it comes as a warning or
                // as a strict refusal.
                EXPECT_STREQ(zidav::ReasonText(o.reason), zidav::WarningText(first));
            }
        }
    }
}

TEST(StreamReader, OutputLimit) {
    const Bytes text = Text(100000);
    // The three inputs take the gzip, the stored and the deflated zip path, since each has to keep
    // the limit.
    for (const Bytes& in : {ExpectedMember(text), ZipEntry(text, 0), ZipEntry(text, 8)}) {
        // The limit is inclusive: output of exactly that size passes, and one byte less of
        // allowance is refused.
        EXPECT_TRUE(Read(in, 999, text.size()).ok);
        const Outcome o = Read(in, 999, text.size() - 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reason, Reason::kOutputLimit);
        // The excess must not have reached the sink before the refusal was reported.
        EXPECT_LE(o.out.size(), text.size() - 1);
        EXPECT_EQ(Read(in, 999, 0).reason, Reason::kOutputLimit);
    }
}

TEST(StreamReader, FailingSinkStopsIt) {
    const Bytes text = Text(600000);
    for (const Bytes& in : {ExpectedMember(text), ZipEntry(text, 0)}) {
        zidav::StreamReader reader;
        Collect out;
        // Far below the 600000 bytes of text, so the sink is certain to refuse during the single
        // Feed call.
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
    // Base64 turns each started group of three bytes into four digits: 31 bytes need 4 * 11 = 44,
    // plus one spare byte here.
    Bytes upload(4 * ((m.size() + 2) / 3) + 1);
    // Goes in as the room available, without the spare byte, and comes back as the length written.
    uint32_t uploadLen = static_cast<uint32_t>(upload.size() - 1);
    ASSERT_EQ(Base64Encode(m.data(), static_cast<uint32_t>(m.size()),
                           reinterpret_cast<char*>(upload.data()), &uploadLen),
              0);
    upload.resize(uploadLen);
    for (const bool base64 : {false, true}) {
        // Stays -1 until a read succeeds, then holds the smallest number of grants that was enough
        // and ends the loop.
        int needed = -1;
        for (int granted = 0; granted < 16 && needed < 0; ++granted) {
            // Must come before the decoder, so that requests made while the decoder is constructed
            // are counted too and the seam outlives it. A new seam each round resets the shared
            // allowance.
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
        // Fails in two situations: at 0, where the read succeeded without asking the seam for
        // storage and so tested nothing, and at -1, where 15 grants were still not enough.
        EXPECT_GT(needed, 0) << base64;  // inflate's state at least
    }
}

TEST(StreamWriter, SameMemberAsTheCompressorInAnyPieces) {
    for (const Bytes& in : {B("abc"), B("x"), Text(700000), Random(300000)}) {
        GZipCompressor c(-1, 0);
        ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
        const Bytes want(c.GetData(), c.GetData() + c.GetLength());
        // The last size, 1048576, is above the largest input, so that input goes in with one
        // Write.
        for (const size_t piece : {size_t{1}, size_t{4095}, size_t{1} << 20}) {
            // Byte by byte is kept to the short inputs, as it would take hundreds of thousands of
            // calls for the long ones.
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
    // No Write came before, so Finish alone has to produce header, empty deflate data and trailer.
    ASSERT_TRUE(empty.Finish(out));
    EXPECT_TRUE(out.bytes == ExpectedMember(Bytes())) << Hex(out.bytes);
}

TEST(StreamBase64, PiecesGiveWhatTheWholeGives) {
    // Covers padding, missing padding, line breaks and bytes outside the alphabet. The literal
    // with \x80 is closed before "Fu" because F is a hex digit and would be read as part of the
    // escape.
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
        // The extra byte keeps the buffer from being empty for the empty text.
        Bytes whole(t.size() + 1);
        uint32_t wholeLen = static_cast<uint32_t>(t.size() + 1);
        const int r =
            Base64Decode(t.data(), static_cast<uint32_t>(t.size()), whole.data(), &wholeLen);
        // Tries each piece size up to one beyond the text's length, so cuts fall inside digit
        // groups and padding. The empty text still gets one round, in which no Write is made.
        for (size_t piece = 1; piece <= t.size() + 1; ++piece) {
            zidav::Base64StreamDecoder dec;
            Collect out;
            bool ok = true;
            for (size_t at = 0; at < t.size() && ok; at += piece)
                ok = dec.Write(t.data() + at, std::min(piece, t.size() - at), out);
            // No finishing call is made on this decoder: its verdict and its last bytes must be
            // there when the final Write returns.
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
    // 100000 bytes are 33333 full groups and one byte over, giving 4 * 33334 = 133336 digits
    // including two of padding.
    std::string whole(4 * ((in.size() + 2) / 3) + 1, '\0');
    uint32_t len = static_cast<uint32_t>(whole.size() - 1);
    ASSERT_EQ(Base64Encode(in.data(), static_cast<uint32_t>(in.size()), &whole[0], &len), 0);
    whole.resize(len);
    // None of these sizes is a multiple of three, so the encoder has to carry one or two bytes
    // from one Write to the next.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{65536}}) {
        zidav::Base64StreamEncoder e;
        Collect out;
        for (size_t at = 0; at < in.size(); at += piece)
            ASSERT_TRUE(e.Write(in.data() + at, std::min(piece, in.size() - at), out));
        // Writes out the last, incomplete group with its padding; without it the text would end
        // four characters short.
        ASSERT_TRUE(e.Finish(out));
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), whole) << piece;
    }
    // gzip64 of nothing is no text, and no text decodes to nothing.
    zidav::UploadEncoder enc(true);
    Collect text;
    ASSERT_TRUE(enc.Finish(text));
    EXPECT_TRUE(text.bytes.empty());
    // The last text shows that "-" and "_" are not taken as digits: as the URL-safe 62 and 63 they
    // would give the byte 0xFB, and the read would not end as an empty one.
    for (const std::string t : {"", "\r\n", "\n\n-_"}) {
        zidav::UploadDecoder dec(true, zidav::kModuleMaxOutput, true);
        Collect out;
        EXPECT_TRUE(dec.Feed(reinterpret_cast<const unsigned char*>(t.data()), t.size(), out));
        EXPECT_TRUE(dec.Finish(out)) << zidav::ReasonText(dec.reason());
        EXPECT_TRUE(out.bytes.empty());
    }
    zidav::UploadDecoder one(true, zidav::kModuleMaxOutput, false);
    Collect out;
    // One digit carries six bits, too few for a byte, yet the text is not empty. Finish must
    // therefore tell this apart from the texts above, although no byte was decoded in either.
    EXPECT_TRUE(one.Feed(reinterpret_cast<const unsigned char*>("A"), 1, out));
    EXPECT_FALSE(one.Finish(out));
    EXPECT_EQ(one.reason(), Reason::kNotGzipOrZip);
}

}  // namespace

// Encodes in one call for the size hint tests. The check inside is an EXPECT because ASSERT macros
// return without a value and cannot be used in a function that returns a string.
std::string Base64(const Bytes& b) {
    std::string t(4 * ((b.size() + 2) / 3) + 1, '\0');
    uint32_t len = static_cast<uint32_t>(t.size() - 1);
    EXPECT_EQ(Base64Encode(b.data(), static_cast<uint32_t>(b.size()), &t[0], &len), 0);
    t.resize(len);
    return t;
}

using zidav::kModuleMaxOutput;
using zidav::OutputSizeHint;

// The size guess reads the trailer's length through the forms base64 text
// takes, and never goes beyond the limit or what the input could inflate to.
TEST(UploadSizeHint, ReadsTheTrailerAndStaysBounded) {
    const Bytes text = Text(54321);
    const Bytes member = ExpectedMember(text);
    const std::string b64 = Base64(member);
    std::string lines, unpadded = b64;
    // Breaks the text into 76-digit lines ending in CR LF, so the trailer has to be found by
    // digits and not by counting back characters.
    for (size_t at = 0; at < b64.size(); at += 76)
        lines += b64.substr(at, 76) + "\r\n";
    while (unpadded.back() == '=')
        unpadded.pop_back();
    for (const std::string& t : {b64, lines, unpadded, b64 + "\n\n", std::string("\r\n") + b64})
        EXPECT_EQ(OutputSizeHint(reinterpret_cast<const unsigned char*>(t.data()), t.size(), true,
                                 kModuleMaxOutput),
                  text.size())
            << t.substr(t.size() - 10);
    EXPECT_EQ(OutputSizeHint(member.data(), member.size(), false, kModuleMaxOutput), text.size());
    // The trailer says 54321, and the caller's limit wins.
    EXPECT_EQ(OutputSizeHint(member.data(), member.size(), false, 1000), 1000u);
    Bytes lying = member;
    // Replaces the four length bytes at the end with the largest value, a claim of nearly 4 GiB.
    lying.resize(lying.size() - 4);
    PutLE32(lying, 0xFFFFFFFFu);
    // Deflate cannot expand beyond about 1032 to 1, so the input's own size bounds the guess: a
    // 500-byte input could give at most 516000.
    EXPECT_EQ(OutputSizeHint(lying.data(), lying.size(), false, kModuleMaxOutput),
              lying.size() * 1032);
    const Bytes zip = ZipEntry(text, 8);
    // A zip entry has no gzip trailer to read, so the answer is 0 and its final bytes must not be
    // mistaken for a length.
    EXPECT_EQ(OutputSizeHint(zip.data(), zip.size(), false, kModuleMaxOutput), 0u);
    const std::string zip64 = Base64(zip);
    EXPECT_EQ(OutputSizeHint(reinterpret_cast<const unsigned char*>(zip64.data()), zip64.size(),
                             true, kModuleMaxOutput),
              0u);
    EXPECT_EQ(OutputSizeHint(nullptr, 0, true, kModuleMaxOutput), 0u);
    EXPECT_EQ(OutputSizeHint(nullptr, 0, false, kModuleMaxOutput), 0u);
}

namespace {
// A sink of fixed capacity that offers its free room for decoding in place,
// and says how much came in place and how much was copied.
struct RoomSink : zidav::ByteSink {
    Bytes block;
    // Bytes in use at the front of block. It never exceeds block.size() through Write, which keeps
    // the subtractions below from wrapping.
    size_t length = 0;
    size_t inPlace = 0;
    size_t copied = 0;
    explicit RoomSink(size_t capacity) : block(capacity) {}
    // The pointer stays good between calls because block is sized once and never grows.
    unsigned char* Room(size_t* size) override {
        *size = block.size() - length;
        return block.data() + length;
    }
    bool Write(const unsigned char* data, size_t count) override {
        // Compared by subtraction, since length + count could wrap for a huge count.
        if (count > block.size() - length)
            return false;
        // Data that starts exactly at the free room was decoded there already, so it needs only to
        // be counted in; copying would be a memcpy onto itself.
        if (data == block.data() + length) {
            inPlace += count;
        } else {
            std::memcpy(block.data() + length, data, count);
            copied += count;
        }
        length += count;
        return true;
    }
    Bytes bytes() const { return Bytes(block.begin(), block.begin() + length); }
};
}  // namespace

// Deflate data is inflated straight into a sink's room where it has more
// than a chunk of it, with the same bytes and the same limit as through a
// chunk; a sink with little room is written to as any other.
TEST(StreamReader, InflatesInPlaceWhereTheSinkHasRoom) {
    // Mixes compressible text with random bytes that deflate can hardly shrink, so both kinds of
    // data go through the in-place path.
    const Bytes text = Cat(Text(300000), Random(100000));
    const Bytes member = ExpectedMember(text);
    for (const size_t piece : {size_t{7}, size_t{4096}, member.size()}) {
        zidav::StreamReader reader;
        RoomSink sink(text.size() + 100);
        bool ok = true;
        for (size_t at = 0; at < member.size() && ok; at += piece)
            ok = reader.Feed(member.data() + at, std::min(piece, member.size() - at), sink);
        ASSERT_TRUE(ok && reader.Finish(sink)) << static_cast<int>(reader.reason());
        EXPECT_TRUE(sink.bytes() == text);
        // Not the full size: the sink has just 100 bytes to spare, so its room shrinks as it fills
        // and the tail may come through the reader's chunk.
        EXPECT_GT(sink.inPlace, text.size() / 2);
    }
    // Room beyond the limit is not the reader's to fill.
    zidav::StreamReader limited(text.size() - 1);
    // Twice the text's size, so it is the reader's limit and not the sink's capacity that stops
    // the output.
    RoomSink roomy(2 * text.size());
    EXPECT_FALSE(limited.Feed(member.data(), member.size(), roomy));
    EXPECT_EQ(limited.reason(), Reason::kOutputLimit);
    EXPECT_LT(roomy.length, text.size());
    // A chunk's worth of room or less: copied from the reader's own chunk.
    zidav::StreamReader small;
    RoomSink tight(text.size());
    // Pretends that all but 1000 bytes are used, leaving too little room to inflate in place.
    tight.length = tight.block.size() - 1000;
    const Bytes abc = ExpectedMember(B("abc"));
    ASSERT_TRUE(small.Feed(abc.data(), abc.size(), tight) && small.Finish(tight));
    EXPECT_EQ(tight.copied, 3u);
    EXPECT_EQ(tight.inPlace, 0u);
}
