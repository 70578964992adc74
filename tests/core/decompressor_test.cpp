// GZipDecompressor: header rules, trailer rules, zip entries,
// the error field, reuse of one object and storage exhaustion.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "tests/core/seam.h"
#include "core/stream_reader.h"
#include "tests/core/test_util.h"

using namespace coretest;

namespace {

// The ten fixed bytes of a gzip header. Head patches index 2 (method) and index 3 (flags), and
// several cases below use literal offsets such as 12 that count on this length of 10.
const Bytes kGzipHead = B({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B});

// Works on a copy, so the shared constant keeps method 8 and no flags. Optional fields that a flag
// announces are not added here; the caller appends them.
Bytes Head(int flg, int cm = 8) {
    Bytes h = kGzipHead;
    h[2] = static_cast<unsigned char>(cm);
    h[3] = static_cast<unsigned char>(flg);
    return h;
}

// A member with the given header (fixed part plus optional fields), the
// deflate data of content and its trailer.
Bytes Member(const Bytes& header, const Bytes& content) {
    return Cat(Cat(header, RawDeflate(content)), Trailer(content));
}

// The declared length and the bytes really present are separate arguments, so a case can make them
// disagree: Extra(5, 5) is 7 bytes with its length prefix, while Extra(100, 0) is 2 bytes that
// promise 100 more.
Bytes Extra(uint32_t xlen, size_t present) {
    Bytes e;
    PutLE16(e, xlen);
    for (size_t i = 0; i < present; ++i)
        e.push_back(static_cast<unsigned char>('x' + i % 3));
    return e;
}

// The dividing line is the header. Input turned away while its header is read is a refusal; input
// whose header was accepted but whose data, checksum or trailer is bad is a failure. Error 0 is
// also the value after success, so the return value has to be checked with it.
enum Expect {
    kOk,
    kFail,
    kRefuse
};  // kFail: error 0; kRefuse: error -5

// The name doubles as the gtest parameter name, so it must be unique in the table and hold nothing
// but letters, digits and underscores.
struct Case {
    std::string name;
    Bytes input;
    Expect expect;
    Bytes output;  // for kOk
};

// Overwrites bytes in a copy and never grows it, so at plus the number of values must stay within
// b.size().
Bytes Fixed(const Bytes& b, size_t at, std::initializer_list<int> v) {
    Bytes r = b;
    for (int x : v)
        r[at++] = static_cast<unsigned char>(x);
    return r;
}

std::vector<Case> Cases() {
    std::vector<Case> cs;
    const Bytes abc = B("abc");
    const Bytes text = Text(20000, 4);
    const Bytes rnd = Random(9000, 21);
    const Bytes m = Member(kGzipHead, abc);
    const Bytes d = RawDeflate(abc);
    const Bytes dText = RawDeflate(text);

    // Gzip members.
    cs.push_back({"abc_member", ExpectedMember(abc), kOk, abc});
    cs.push_back({"text_member", ExpectedMember(text), kOk, text});
    cs.push_back({"random_member", ExpectedMember(rnd), kOk, rnd});
    cs.push_back({"big_member", ExpectedMember(Text(1300000, 9)), kOk, Text(1300000, 9)});
    cs.push_back({"empty_content_member", ExpectedMember(Bytes()), kOk, Bytes()});
    for (size_t n = 0; n <= 9; ++n) {
        cs.push_back(
            {"short_prefix_" + std::to_string(n), Bytes(m.begin(), m.begin() + n), kRefuse, {}});
        cs.push_back({"short_zeros_" + std::to_string(n), Bytes(n, 0), kRefuse, {}});
        Bytes zipsig = B({0x50, 0x4B, 3, 4, 20, 0, 0, 0, 0, 0});
        zipsig.resize(n);
        cs.push_back({"short_zipsig_" + std::to_string(n), zipsig, kRefuse, {}});
    }
    cs.push_back({"header_only", kGzipHead, kRefuse, {}});
    cs.push_back({"no_trailer", Cat(kGzipHead, d), kOk, abc});
    cs.push_back({"no_trailer_text", Cat(kGzipHead, dText), kOk, text});
    cs.push_back({"no_trailer_even_if_wrong", Cat(kGzipHead, RawDeflate(B("abd"))), kOk, B("abd")});
    const Bytes trailer = Trailer(abc);
    for (size_t t = 1; t <= 7; ++t)
        cs.push_back({"trailer_" + std::to_string(t) + "_bytes",
                      Cat(Cat(kGzipHead, d), Bytes(trailer.begin(), trailer.begin() + t)),
                      kFail,
                      {}});
    cs.push_back({"trailer_bad_crc", Fixed(m, m.size() - 8, {0xC3}), kFail, {}});
    cs.push_back({"trailer_bad_length", Fixed(m, m.size() - 4, {4}), kFail, {}});
    cs.push_back({"trailer_length_high_byte", Fixed(m, m.size() - 1, {1}), kFail, {}});
    cs.push_back({"trailing_zero", Cat(m, Bytes(1, 0)), kFail, {}});
    cs.push_back({"trailing_zeros_8", Cat(m, Bytes(8, 0)), kFail, {}});
    cs.push_back({"two_members", Cat(m, m), kFail, {}});
    cs.push_back({"cm_7", Member(Head(0, 7), abc), kRefuse, {}});
    cs.push_back({"cm_0", Member(Head(0, 0), abc), kRefuse, {}});
    cs.push_back({"flg_32", Member(Head(0x20), abc), kRefuse, {}});
    cs.push_back({"flg_64", Member(Head(0x40), abc), kRefuse, {}});
    cs.push_back({"flg_128", Member(Head(0x80), abc), kRefuse, {}});
    cs.push_back({"flg_255", Member(Head(0xFF), abc), kRefuse, {}});
    cs.push_back({"ftext_ignored", Member(Head(0x01), abc), kOk, abc});
    cs.push_back(
        {"mtime_xfl_os_skipped", Member(B({0x1F, 0x8B, 8, 0, 1, 2, 3, 4, 2, 3}), abc), kOk, abc});
    // FEXTRA
    cs.push_back({"fextra", Member(Cat(Head(0x04), Extra(5, 5)), abc), kOk, abc});
    cs.push_back({"fextra_empty", Member(Cat(Head(0x04), Extra(0, 0)), abc), kOk, abc});
    cs.push_back({"fextra_runs_past", Cat(Cat(Head(0x04), Extra(100, 0)), d), kRefuse, {}});
    cs.push_back({"fextra_exactly_to_end", Cat(Head(0x04), Extra(3, 3)), kRefuse, {}});
    cs.push_back({"fextra_one_length_byte", Cat(Head(0x04), B({5})), kRefuse, {}});
    cs.push_back({"fextra_no_length", Head(0x04), kRefuse, {}});
    // FNAME
    cs.push_back({"fname", Member(Cat(Head(0x08), B(std::string("name.txt", 9))), abc), kOk, abc});
    cs.push_back({"fname_empty", Member(Cat(Head(0x08), Bytes(1, 0)), abc), kOk, abc});
    cs.push_back({"fname_runs_to_end", Cat(Head(0x08), B("name.txt")), kRefuse, {}});
    cs.push_back(
        {"fname_zero_is_last", Cat(Head(0x08), B(std::string("name.txt", 9))), kRefuse, {}});
    cs.push_back({"fname_nothing_after_head", Head(0x08), kRefuse, {}});
    // FCOMMENT
    cs.push_back(
        {"fcomment", Member(Cat(Head(0x10), B(std::string("a comment", 10))), abc), kOk, abc});
    cs.push_back({"fcomment_runs_to_end", Cat(Head(0x10), B("a comment")), kRefuse, {}});
    cs.push_back({"fcomment_zero_is_last", Cat(Head(0x10), B(std::string("c", 2))), kRefuse, {}});
    cs.push_back({"fname_fcomment",
                  Member(Cat(Cat(Head(0x18), B(std::string("n", 2))), B(std::string("c", 2))), abc),
                  kOk, abc});
    cs.push_back(
        {"fname_then_comment_missing", Cat(Head(0x18), B(std::string("n\0c", 3))), kRefuse, {}});
    // FHCRC: skipped, never verified
    cs.push_back({"fhcrc_wrong_value", Member(Cat(Head(0x02), B({0xDE, 0xAD})), abc), kOk, abc});
    cs.push_back({"fhcrc_one_byte", Cat(Head(0x02), B({0xDE})), kRefuse, {}});
    cs.push_back({"fhcrc_exactly_to_end", Cat(Head(0x02), B({0xDE, 0xAD})), kRefuse, {}});
    cs.push_back({"all_flags_in_order",
                  Member(Cat(Cat(Cat(Cat(Head(0x1F), Extra(2, 2)), B(std::string("f", 2))),
                                 B(std::string("c", 2))),
                             B({1, 2})),
                         abc),
                  kOk, abc});
    // Deflate data
    cs.push_back({"one_garbage_byte", Cat(kGzipHead, B({0xFF})), kFail, {}});
    cs.push_back(
        {"corrupt_deflate", Fixed(ExpectedMember(text), 12, {0xFF, 0xFF, 0xFF}), kFail, {}});
    cs.push_back({"truncated_deflate", Bytes(m.begin(), m.begin() + 12), kFail, {}});
    {
        const Bytes big = ExpectedMember(text);
        cs.push_back({"truncated_deflate_text",
                      Bytes(big.begin(), big.begin() + big.size() / 2),
                      kFail,
                      {}});
    }
    cs.push_back({"reserved_block_type", Cat(kGzipHead, B({0x07})), kFail, {}});

    // Zip local entries.
    cs.push_back({"zip_stored", ZipEntry(B("hello, zip"), 0), kOk, B("hello, zip")});
    cs.push_back({"zip_deflated", ZipEntry(text, 8), kOk, text});
    cs.push_back({"zip_stored_big", ZipEntry(Random(1100000, 3), 0), kOk, Random(1100000, 3)});
    cs.push_back({"zip_stored_empty", ZipEntry(Bytes(), 0), kOk, Bytes()});
    cs.push_back(
        {"zip_stored_empty_30_bytes", ZipHeader{20, 0, 0, 0, 0, 0, "", {}}.Build(), kOk, Bytes()});
    {
        ZipHeader h{20, 0, 0, 1, 0, 0, "", {}};
        cs.push_back({"zip_stored_empty_crc_nonzero", h.Build(), kFail, {}});
    }
    {
        ZipHeader h;
        h.method = 12;
        h.crc = Crc(abc);
        h.size = 3;
        cs.push_back({"zip_method_12", Cat(h.Build(), d), kRefuse, {}});
        h.method = 1;
        cs.push_back({"zip_method_1", Cat(h.Build(), d), kRefuse, {}});
        h.method = 9;
        cs.push_back({"zip_method_9", Cat(h.Build(), d), kRefuse, {}});
    }
    for (int method : {0, 8}) {
        const std::string mname = method ? "deflated" : "stored";
        ZipHeader h;
        h.method = static_cast<uint16_t>(method);
        h.crc = Crc(abc);
        h.size = 3;
        const Bytes data = method ? d : abc;
        h.compressedSize = static_cast<uint32_t>(data.size());
        h.flags = 0x08;
        cs.push_back({"zip_" + mname + "_flag_bit3",
                      Cat(Cat(h.Build(), data), B("PK\x07\x08")),
                      kRefuse,
                      {}});
        h.flags = 0x0800;  // UTF-8 name: no matter
        cs.push_back({"zip_" + mname + "_flag_utf8", Cat(h.Build(), data), kOk, abc});
        h.flags = 0;
        ZipHeader n = h;
        n.nameLenDelta = 200;
        cs.push_back({"zip_" + mname + "_name_past_input", Cat(n.Build(), data), kRefuse, {}});
        ZipHeader x = h;
        x.extra = B("ext!");
        x.extraLenDelta = 100;
        cs.push_back({"zip_" + mname + "_extra_past_input", Cat(x.Build(), data), kRefuse, {}});
        x.extraLenDelta = 0;
        cs.push_back({"zip_" + mname + "_extra", Cat(x.Build(), data), kOk, abc});
        ZipHeader c = h;
        c.crc ^= 1;
        cs.push_back({"zip_" + mname + "_crc_mismatch", Cat(c.Build(), data), kFail, {}});
        const Bytes one = Cat(h.Build(), data);
        for (size_t n2 = 10; n2 < 30; n2 += 19)
            cs.push_back({"zip_" + mname + "_header_" + std::to_string(n2) + "_bytes",
                          Bytes(one.begin(), one.begin() + n2),
                          kRefuse,
                          {}});
        const Bytes hdr = h.Build();
        cs.push_back(
            {"zip_" + mname + "_header_minus_one", Bytes(hdr.begin(), hdr.end() - 1), kRefuse, {}});
        cs.push_back({"zip_" + mname + "_then_more",
                      Cat(Cat(one, ZipEntry(text, 8)), B("PK\x01\x02junk")), kOk, abc});
    }
    {
        ZipHeader h;
        h.method = 0;
        h.crc = Crc(abc);
        h.size = 4;  // one more than the input holds
        cs.push_back({"zip_stored_size_past_input", Cat(h.Build(), abc), kRefuse, {}});
        h.size = 2;  // copies "ab": CRC-32 mismatch
        cs.push_back({"zip_stored_size_short", Cat(h.Build(), abc), kFail, {}});
    }
    {
        // Zip64: the header's sizes say 0xFFFFFFFF, the Zip64 record of the
        // extra field (id 1) holds the real ones, uncompressed size first.
        auto zip64 = [](uint64_t size, uint32_t dataSize, uint16_t declared) {
            Bytes r = B({1, 0});
            PutLE16(r, declared);
            for (uint32_t i = 0; i < dataSize; ++i)
                r.push_back(static_cast<unsigned char>(i < 8 ? size >> (8 * i) : 0));
            return r;
        };
        const Bytes unixTime = B({0x55, 0x54, 5, 0, 3, 1, 2, 3, 4});  // "UT", 5 bytes
        ZipHeader h;
        h.method = 0;
        h.crc = Crc(abc);
        h.size = h.compressedSize = 0xFFFFFFFFu;
        h.extra = zip64(3, 16, 16);
        cs.push_back({"zip64_stored", Cat(h.Build(), abc), kOk, abc});
        h.extra = Cat(unixTime, zip64(3, 16, 16));
        cs.push_back({"zip64_stored_after_other_record", Cat(h.Build(), abc), kOk, abc});
        h.extra = Cat(zip64(3, 16, 16), B({0, 0}));
        cs.push_back({"zip64_stored_padded", Cat(h.Build(), abc), kOk, abc});
        h.compressedSize = 3;  // only the size that is marked is in the record
        h.extra = zip64(3, 8, 8);
        cs.push_back({"zip64_stored_size_only", Cat(h.Build(), abc), kOk, abc});
        h.extra = zip64(4, 8, 8);
        cs.push_back({"zip64_stored_size_past_input", Cat(h.Build(), abc), kRefuse, {}});
        h.extra = zip64(2, 8, 8);
        cs.push_back({"zip64_stored_size_short", Cat(h.Build(), abc), kFail, {}});
        // 2^32 + 3 is no 3: the size does not wrap to 32 bits.
        h.extra = zip64(0x100000003ull, 16, 16);
        cs.push_back({"zip64_stored_size_over_32_bits", Cat(h.Build(), abc), kRefuse, {}});
        // A Zip64 record that cannot hold the size, or runs past the field.
        h.extra = zip64(3, 4, 4);
        cs.push_back({"zip64_stored_record_short", Cat(h.Build(), abc), kRefuse, {}});
        h.extra = zip64(3, 12, 16);
        cs.push_back({"zip64_stored_record_past_field", Cat(h.Build(), abc), kRefuse, {}});
        h.extra = zip64(3, 16, 16);
        h.extraLenDelta = 4;
        cs.push_back({"zip64_stored_field_past_input", Cat(h.Build(), abc), kRefuse, {}});
        h.extraLenDelta = 0;
        // No Zip64 record: 0xFFFFFFFF is the size, which the input lacks.
        h.extra = unixTime;
        cs.push_back({"zip64_stored_no_record", Cat(h.Build(), abc), kRefuse, {}});
        // A record that overruns the field ends what is read of it.
        h.extra = Cat(B({0x55, 0x54, 40, 0}), zip64(3, 16, 16));
        cs.push_back({"zip64_stored_behind_overrun", Cat(h.Build(), abc), kRefuse, {}});
        // An unmarked size is the header's, whatever the record says.
        h.size = 3;
        h.extra = zip64(99, 16, 16);
        cs.push_back({"zip64_record_unmarked_size", Cat(h.Build(), abc), kOk, abc});
        h.method = 8;
        h.size = h.compressedSize = 0xFFFFFFFFu;
        h.extra = zip64(3, 16, 16);
        cs.push_back({"zip64_deflated", Cat(h.Build(), d), kOk, abc});
    }
    {
        ZipHeader h;  // deflated: the header's sizes are not compared
        h.crc = Crc(text);
        h.size = 1;
        h.compressedSize = 2;
        cs.push_back({"zip_deflated_sizes_wrong", Cat(h.Build(), dText), kOk, text});
        cs.push_back({"zip_deflated_no_data", h.Build(), kFail, {}});
        cs.push_back({"zip_deflated_truncated",
                      Cat(h.Build(), Bytes(dText.begin(), dText.begin() + 100)),
                      kFail,
                      {}});
    }
    {
        Bytes eocd = B({0x50, 0x4B, 5, 6});
        eocd.resize(22, 0);
        cs.push_back({"zip_empty_archive", eocd, kRefuse, {}});
        cs.push_back({"zip_central_first", Cat(B({0x50, 0x4B, 1, 2}), Bytes(60, 0)), kRefuse, {}});
    }
    cs.push_back({"plain_text", B("just some plain text, not compressed"), kRefuse, {}});
    return cs;
}

// A snapshot with its own copy of the output, so it stays valid after the decompressor is used
// again or destroyed.
struct Result {
    bool ok;
    Bytes output;
    int32_t error;
    uint32_t length;
};

// GetData is left alone when the length is 0, because it may be null then, or point to a block
// kept from an earlier call.
Result RunOn(GZipDecompressor& d, const Bytes& in) {
    Result r;
    r.ok = d.Decompress(in.data(), static_cast<uint32_t>(in.size()));
    r.length = d.GetLength();
    r.output = r.length ? Bytes(d.GetData(), d.GetData() + r.length) : Bytes();
    r.error = d.GetError();
    return r;
}

// Carries no state. Both TEST_P bodies below hang on it, so each table entry runs once through the
// decompressor alone and once against the streaming reader.
class Decompress : public ::testing::TestWithParam<Case> {};

TEST_P(Decompress, Outcome) {
    const Case& c = GetParam();
    GZipDecompressor d;
    const Result r = RunOn(d, c.input);
    switch (c.expect) {
        case kOk:
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.length, c.output.size());
            EXPECT_TRUE(r.output == c.output);
            break;
        case kFail:
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.length, 0u);
            break;
        case kRefuse:
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, -5);
            EXPECT_EQ(r.length, 0u);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Decompress, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The streaming reader on every case of the table, in pieces of several
// sizes: the decision, error value, reason and bytes of GZipDecompressor.
struct Collect : zidav::ByteSink {
    Bytes bytes;
    // Returning true keeps the sink from ever stopping the reader, so a failed Feed or Finish
    // comes from the input.
    bool Write(const unsigned char* data, size_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
};

TEST_P(Decompress, StreamReaderAgrees) {
    const Case& c = GetParam();
    GZipDecompressor d;
    const Result whole = RunOn(d, c.input);
    // Size 1 splits every multi-byte field across calls, 3 misaligns them, 10 hands over exactly
    // the fixed gzip header first, and the last entry feeds the whole input at once.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{10}, size_t{4096}, c.input.size()}) {
        zidav::StreamReader reader;
        Collect out;
        bool ok = true;
        for (size_t at = 0; at < c.input.size() && ok; at += piece)
            ok = reader.Feed(c.input.data() + at, std::min(piece, c.input.size() - at), out);
        // Finish runs only if no Feed has failed. It is where an end that came too early has to be
        // noticed, and for an empty input it is the only call made, so the refusal must come from
        // it.
        ok = ok && reader.Finish(out);
        EXPECT_EQ(ok, whole.ok) << piece;
        EXPECT_EQ(reader.error(), whole.error) << piece;
        EXPECT_EQ(reader.reason(), d.GetReason())
            << piece << ": " << zidav::ReasonText(reader.reason());
        // The sink keeps what it was given before a failure, while GZipDecompressor drops its
        // output, so the bytes can be compared only after success.
        if (whole.ok) {
            EXPECT_TRUE(out.bytes == whole.output) << piece;
            EXPECT_EQ(reader.outputLength(), whole.length);
        }
        if (!piece)
            break;
    }
}

// A new object starts with error 0 and no block. Null is refused in spite of the stated length of
// 100, and no block is allocated for it.
TEST(DecompressBasics, NullInput) {
    GZipDecompressor d;
    EXPECT_EQ(d.GetError(), 0);
    EXPECT_FALSE(d.Decompress(nullptr, 100));
    EXPECT_EQ(d.GetError(), -5);
    EXPECT_EQ(d.GetLength(), 0u);
    EXPECT_EQ(d.GetData(), nullptr);
}

TEST(DecompressBasics, ExactInputBufferNoOverread) {
    // Every case again from a heap block of exactly its size, so that a read
    // past the input is caught by the sanitizers natively.
    for (const Case& c : Cases()) {
        if (c.input.empty())
            continue;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.input.size()]);
        std::memcpy(exact.get(), c.input.data(), c.input.size());
        GZipDecompressor d;
        const bool ok = d.Decompress(exact.get(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(ok, c.expect == kOk) << c.name;
    }
}

// One compressor and one decompressor serve all five inputs, so the buffers are also reused across
// small and large sizes. The last input, 2500000 equal bytes, expands greatly from a small member.
TEST(DecompressBasics, RoundTripOfCompressor) {
    GZipCompressor c(-1, 0);
    GZipDecompressor d;
    for (const Bytes& in : {B("abc"), B("x"), Text(100000), Random(70000), Bytes(2500000, 'z')}) {
        ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
        ASSERT_TRUE(d.Decompress(c.GetData(), c.GetLength()));
        EXPECT_TRUE(Bytes(d.GetData(), d.GetData() + d.GetLength()) == in);
        EXPECT_EQ(d.GetError(), 0);
    }
}

TEST(DecompressBasics, FailureLeavesNoPartialOutput) {
    // The first half of the text decodes before the corruption is met; none of
    // it survives.
    const Bytes text = Text(300000, 2);
    Bytes m = ExpectedMember(text);
    m[m.size() - 8] ^= 0xFF;  // CRC-32 mismatch found only at the end
    GZipDecompressor d;
    EXPECT_FALSE(d.Decompress(m.data(), static_cast<uint32_t>(m.size())));
    // The length, not the pointer, says whether there is output: after a failure GetData can still
    // be non-null.
    EXPECT_EQ(d.GetLength(), 0u);
    EXPECT_EQ(d.GetError(), 0);
    EXPECT_NE(d.GetData(), nullptr);  // the block is retained
}

// ReadHeader on its own: the kinds, the position and the fields it reports.
TEST(ReadHeader, KindsAndPositions) {
    const Bytes abc = B("abc");
    {
        // 0x0C announces an extra field and a name, so the header is 10 + (2 + 3) + 3 = 18 bytes.
        // ReadHeader takes its arguments by reference, moving pos past the header and lowering rem
        // by the same amount.
        const Bytes m = Member(Cat(Head(0x0C), Cat(Extra(3, 3), B(std::string("nm", 3)))), abc);
        const unsigned char* pos = m.data();
        uint32_t rem = static_cast<uint32_t>(m.size()), crc = 7, size = 9;
        EXPECT_EQ(GZipDecompressor::ReadHeader(pos, rem, crc, size), zidav::kHeaderGzip);
        EXPECT_EQ(pos - m.data(), 10 + 5 + 3);
        EXPECT_EQ(rem, m.size() - 18);
    }
    {
        ZipHeader h;
        h.method = 0;
        // An arbitrary value that does not match the data: ReadHeader reports the stored CRC-32
        // and leaves the comparison to later decoding.
        h.crc = 0xCAFEBABEu;
        h.size = 3;
        h.extra = B("xy");
        const Bytes z = Cat(h.Build(), abc);
        const unsigned char* pos = z.data();
        uint32_t rem = static_cast<uint32_t>(z.size()), crc = 0, size = 0;
        EXPECT_EQ(GZipDecompressor::ReadHeader(pos, rem, crc, size), zidav::kHeaderZipStored);
        // The fixed 30 bytes, the default five-byte name and the two extra bytes. What remains is
        // exactly the three bytes of "abc".
        EXPECT_EQ(pos - z.data(), 30 + 5 + 2);
        EXPECT_EQ(rem, 3u);
        EXPECT_EQ(crc, 0xCAFEBABEu);
        EXPECT_EQ(size, 3u);
        h.method = 8;
        const Bytes z8 = Cat(h.Build(), RawDeflate(abc));
        pos = z8.data();
        rem = static_cast<uint32_t>(z8.size());
        // Cleared so that the check below proves the second call filled it in, not that the first
        // call's value was still there.
        crc = 0;
        EXPECT_EQ(GZipDecompressor::ReadHeader(pos, rem, crc, size), zidav::kHeaderZipDeflated);
        EXPECT_EQ(pos - z8.data(), 37);
        EXPECT_EQ(crc, 0xCAFEBABEu);
    }
    {
        // Sixteen bytes, long enough to pass the length minimum, so the refusal rests on the
        // signature.
        const Bytes junk = B("0123456789abcdef");
        const unsigned char* pos = junk.data();
        uint32_t rem = 16, crc = 0, size = 0;
        EXPECT_EQ(GZipDecompressor::ReadHeader(pos, rem, crc, size), zidav::kHeaderRefused);
    }
}

// Reuse: a Decompress on an object that has already decoded (or failed on,
// or refused) any other case gives exactly what a fresh object gives.
TEST(DecompressReuse, EveryPairEqualsFreshObject) {
    const std::vector<Case> cs = Cases();
    // Indexed in step with cs, including the large cases that the loops below skip.
    std::vector<Result> fresh;
    for (const Case& c : cs) {
        GZipDecompressor d;
        fresh.push_back(RunOn(d, c.input));
    }
    int checked = 0;
    for (size_t a = 0; a < cs.size(); ++a) {
        // The limit is on the input size, so members that are small but expand to a large output
        // stay in.
        if (cs[a].input.size() > 100000)
            continue;  // keep the square small
        GZipDecompressor d;
        RunOn(d, cs[a].input);
        for (size_t b = 0; b < cs.size(); ++b) {
            if (cs[b].input.size() > 100000)
                continue;
            // The object is not renewed between the b cases. When a message names a and b, a was
            // the first case on this object, but the direct predecessor of b is usually the case
            // before it in the table.
            const Result r = RunOn(d, cs[b].input);
            // Each b also serves as the "first" call for the next b.
            ASSERT_EQ(r.ok, fresh[b].ok) << cs[a].name << " then " << cs[b].name;
            ASSERT_EQ(r.error, fresh[b].error) << cs[a].name << " then " << cs[b].name;
            ASSERT_EQ(r.length, fresh[b].length) << cs[a].name << " then " << cs[b].name;
            ASSERT_TRUE(r.output == fresh[b].output) << cs[a].name << " then " << cs[b].name;
            ++checked;
        }
    }
    // Guards against the size filter quietly emptying the test. The count is the square of the
    // cases kept, so at least 32 must remain (32 * 32 = 1024).
    EXPECT_GT(checked, 1000);
}

// Walks one object through deflated, stored, deflated, corrupt, deflated, null and deflated input,
// so each success follows a different kind of leftover state. The final check shows that a success
// clears the -5.
TEST(DecompressReuse, AfterStoredAndAfterFailure) {
    const Bytes text = Text(50000, 8);
    const Bytes member = ExpectedMember(text);
    GZipDecompressor d;
    ASSERT_TRUE(d.Decompress(member.data(), static_cast<uint32_t>(member.size())));
    const Bytes stored = ZipEntry(B("stored!"), 0);
    ASSERT_TRUE(d.Decompress(stored.data(), static_cast<uint32_t>(stored.size())));
    EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), B("stored!"));
    ASSERT_TRUE(d.Decompress(member.data(), static_cast<uint32_t>(member.size())));
    EXPECT_TRUE(Bytes(d.GetData(), d.GetData() + d.GetLength()) == text);
    Bytes bad = member;
    bad[20] ^= 0x55;
    EXPECT_FALSE(d.Decompress(bad.data(), static_cast<uint32_t>(bad.size())));
    ASSERT_TRUE(d.Decompress(member.data(), static_cast<uint32_t>(member.size())));
    EXPECT_TRUE(Bytes(d.GetData(), d.GetData() + d.GetLength()) == text);
    EXPECT_FALSE(d.Decompress(nullptr, 0));
    EXPECT_EQ(d.GetError(), -5);
    ASSERT_TRUE(d.Decompress(member.data(), static_cast<uint32_t>(member.size())));
    EXPECT_EQ(d.GetError(), 0);
}

// Storage exhaustion while appending output.
struct SeamCase {
    const char* name;
    Bytes input;
    // For gzip input this counts from after zlib's own blocks: 3 with two zlib blocks becomes 5,
    // so the sixth request is refused. For input starting with 0x50 it is the full count, zlib's
    // blocks included if the entry is deflated.
    int allow;             // blocks granted before the seam refuses
    uint32_t minSize = 0;  // or, when set: refuse the first block of at least this size
};

// zlib's own blocks (its state, and its window on the first inflate call),
// all asked for before any block of the buffer.
int StreamBlocks() {
    const Bytes member = ExpectedMember(B("abc"));
    // A limit this high refuses nothing; the seam just records the sizes asked for. It must be in
    // place before the decompressor is created, and the record is read while it is still alive.
    MallocSeam all(1 << 20);
    GZipDecompressor probe;
    EXPECT_TRUE(probe.Decompress(member.data(), static_cast<uint32_t>(member.size())));
    return static_cast<int>(MallocSeam::Sizes().size()) - 1;  // less the buffer's one block
}

class DecompressSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(DecompressSeam, FailsEmptyThenRecovers) {
    const SeamCase& p = GetParam();
    const uint32_t n = static_cast<uint32_t>(p.input.size());
    GZipDecompressor fresh;
    ASSERT_TRUE(fresh.Decompress(p.input.data(), n));
    // A stored entry never sets up the stream.
    int allow = p.allow + (p.input[0] == 0x50 ? 0 : StreamBlocks());
    // A dry run with nothing refused lists the block sizes in order. The index of the first block
    // that is large enough equals the number of blocks before it, which is the number to grant: if
    // it is at index 4, four are allowed and the fifth is refused.
    if (p.minSize != 0) {
        MallocSeam all(1 << 20);
        GZipDecompressor probe;
        probe.Decompress(p.input.data(), n);
        const auto& sizes = MallocSeam::Sizes();
        // Marks "not found" and also ends the search at the first hit. If no block reaches minSize
        // the assertion below stops the test.
        allow = -1;
        for (size_t i = 0; i < sizes.size() && allow < 0; ++i)
            if (sizes[i] >= p.minSize)
                allow = static_cast<int>(i);
        ASSERT_GE(allow, 0);
    }
    GZipDecompressor d;
    {
        // The inner scope limits the refusal to this one call, so that the retry on the same
        // object afterwards gets its storage.
        MallocSeam seam(allow);
        EXPECT_FALSE(d.Decompress(p.input.data(), n));
        EXPECT_EQ(d.GetLength(), 0u);
        EXPECT_EQ(d.GetError(), 0);
        // The refused request is recorded as well, hence the extra one. An exact match also shows
        // that nothing more was asked for after the refusal.
        EXPECT_EQ(static_cast<int>(MallocSeam::Sizes().size()), allow + 1);
    }
    ASSERT_TRUE(d.Decompress(p.input.data(), n));
    ASSERT_EQ(d.GetLength(), fresh.GetLength());
    EXPECT_EQ(0, std::memcmp(d.GetData(), fresh.GetData(), d.GetLength()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecompressSeam,
    ::testing::Values(SeamCase{"gzip_first_block", ExpectedMember(B("abc")), 0},
                      SeamCase{"gzip_hinted_block", ExpectedMember(Text(100000, 1)), 0, 131072},
                      SeamCase{"gzip_past_one_mib", ExpectedMember(Text(1500000, 1)), 0, 2097152},
                      SeamCase{"zip_deflated_growth", ZipEntry(Text(100000, 1), 8), 2},
                      SeamCase{"zip_stored_block", ZipEntry(Random(5000, 1), 0), 0}),
    [](const ::testing::TestParamInfo<SeamCase>& i) { return std::string(i.param.name); });

// zlib's own storage comes from the same seam. A refused block fails the
// call as zlib's failures do: nothing held, and the next call sets the stream
// up again. The set-up refused leaves the error as it was; a refusal inside
// inflate is a failure past the header, error 0.
TEST(DecompressSeam, RefusedZlibBlockFailsAsZlibDoes) {
    const Bytes member = ExpectedMember(Text(20000, 3));
    const uint32_t n = static_cast<uint32_t>(member.size());
    GZipDecompressor fresh;
    ASSERT_TRUE(fresh.Decompress(member.data(), n));
    const int zlibBlocks = StreamBlocks();
    ASSERT_EQ(zlibBlocks, 2) << "zlib's state and window through the seam";
    for (int k = 0; k < zlibBlocks; ++k) {
        SCOPED_TRACE(k);
        GZipDecompressor d;
        EXPECT_FALSE(d.Decompress(nullptr, 0));  // error -5 beforehand
        const unsigned long failures = zidav::CoreAllocFailures();
        {
            MallocSeam seam(k);
            EXPECT_FALSE(d.Decompress(member.data(), n));
            EXPECT_EQ(d.GetLength(), 0u);
            EXPECT_EQ(d.GetData(), nullptr);
            EXPECT_EQ(d.GetError(), k == 0 ? -5 : 0);
            EXPECT_EQ(static_cast<int>(MallocSeam::Sizes().size()), k + 1);
        }
        EXPECT_GT(zidav::CoreAllocFailures(), failures);
        ASSERT_TRUE(d.Decompress(member.data(), n));
        ASSERT_EQ(d.GetLength(), fresh.GetLength());
        EXPECT_EQ(0, std::memcmp(d.GetData(), fresh.GetData(), d.GetLength()));
    }
}

}  // namespace

namespace {

// The member of content with its trailer's length replaced by isize.
Bytes WithLength(const Bytes& content, uint32_t isize) {
    Bytes m = Cat(kGzipHead, RawDeflate(content));
    PutLE32(m, Crc(content));
    PutLE32(m, isize);
    return m;
}

// The trailer's length only sizes the first block: whatever it says, the
// answers are the trailer check's, and the room it asks for stays within
// what the deflate data can give.
TEST(DecompressLengthHint, LyingLengthsGiveTheTrailerCheckAnswers) {
    const Bytes content = Text(300000, 9);
    const uint32_t n = static_cast<uint32_t>(content.size());
    const uint32_t lies[] = {0, 1, n - 1, n / 3, n + 1, 2 * n, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t isize : lies) {
        SCOPED_TRACE(isize);
        const Bytes m = WithLength(content, isize);
        GZipDecompressor d;
        {
            MallocSeam all(1 << 20);
            EXPECT_FALSE(d.Decompress(m.data(), static_cast<uint32_t>(m.size())));
            for (size_t size : MallocSeam::Sizes())
                EXPECT_LE(size, std::max<size_t>(2 * n, 1032 * m.size() + 1048576));
        }
        EXPECT_EQ(d.GetLength(), 0u);
        EXPECT_EQ(d.GetError(), 0);
        EXPECT_EQ(d.GetReason(), zidav::Reason::kLengthMismatch);
        // The same object then reads the true member.
        const Bytes truth = WithLength(content, n);
        ASSERT_TRUE(d.Decompress(truth.data(), static_cast<uint32_t>(truth.size())));
        ASSERT_EQ(d.GetLength(), n);
        EXPECT_EQ(Bytes(d.GetData(), d.GetData() + n), content);
    }
}

// A member without a trailer has deflate data where the length would be;
// it is read in full and accepted unchecked, as ever.
TEST(DecompressLengthHint, MemberWithoutTrailerStillReads) {
    for (size_t size : {size_t{1}, size_t{5000}, size_t{1500000}}) {
        SCOPED_TRACE(size);
        const Bytes content = Random(size, 4);
        const Bytes m = Cat(kGzipHead, RawDeflate(content));
        GZipDecompressor d;
        ASSERT_TRUE(d.Decompress(m.data(), static_cast<uint32_t>(m.size())));
        EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), content);
    }
}

// Outputs at and around the capacities of the growth rule: a true length
// fills its one block exactly, and no other block is asked for; an output
// past a block grows, and every byte arrives, with the checks passing.
TEST(DecompressLengthHint, OutputsAtBlockBoundaries) {
    const uint32_t kMiB = 1048576;
    for (uint32_t size : {1023u, 1024u, 1025u, 4096u, 65536u, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB}) {
        SCOPED_TRACE(size);
        const Bytes content = Text(size, 2);
        const Bytes m = ExpectedMember(content);
        GZipDecompressor d;
        {
            MallocSeam all(1 << 20);
            ASSERT_TRUE(d.Decompress(m.data(), static_cast<uint32_t>(m.size())));
            // zlib's state and window, and one block for the output.
            EXPECT_EQ(MallocSeam::Sizes().size(), 3u);
        }
        EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), content);
        // Without the hint (a zip entry) the buffer grows by half as it fills.
        const Bytes zip = ZipEntry(content, 8);
        ASSERT_TRUE(d.Decompress(zip.data(), static_cast<uint32_t>(zip.size())));
        EXPECT_EQ(Bytes(d.GetData(), d.GetData() + d.GetLength()), content);
    }
}

}  // namespace
