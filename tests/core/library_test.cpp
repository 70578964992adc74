// libzidav through its C interface: buffers, callbacks and the decoder
// object agree; reasons, warnings, strict reading, limits and failing
// callbacks are reported; interop with Python's gzip and zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/core/test_util.h"
#include "tests/core/tool_util.h"
#include "zidav/zidav.h"

using namespace coretest;

namespace {

struct Decoded {
    int reason;
    zidav_status status;
    Bytes out;
};

// Runs zidav_decode_buffer and takes over its block: the bytes are copied into the result and the
// block is freed here, so callers own nothing of the library's. On a refusal out must have stayed
// null and d.out is empty; zidav_free then gets that null.
Decoded DecodeBuffer(int format, const Bytes& in, unsigned long long max = ZIDAV_MAX_OUTPUT,
                     unsigned flags = 0) {
    Decoded d{};
    void* out = nullptr;
    size_t len = 0;
    d.reason = zidav_decode_buffer(format, in.data(), in.size(), &out, &len, max, flags, &d.status);
    if (d.reason == ZIDAV_OK) {
        d.out.assign(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + len);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    zidav_free(out);
    return d;
}

// A source that hands out a few bytes at a time and may fail at a point.
struct Source {
    const Bytes* in;
    size_t at = 0;
    // Compared with the position before a read, not with the end of it, so the failure comes at
    // the first call that starts at or past this point. The default means no failure.
    size_t failAt = SIZE_MAX;
    // The library's read callback: 0 with *got set to 0 means the end of the input, and -1 a
    // failure.
    static int Read(void* ctx, void* buf, size_t cap, size_t* got) {
        Source* s = static_cast<Source*>(ctx);
        if (s->at >= s->failAt)
            return -1;
        // Pieces of 777 bytes do not line up with base64, where four characters make three bytes.
        // 777 is 194 groups and one character over, so successive cuts fall at each position
        // within a group.
        const size_t n = std::min({cap, s->in->size() - s->at, size_t{777}});
        if (n != 0)
            std::memcpy(buf, s->in->data() + s->at, n);
        s->at += n;
        *got = n;
        return 0;
    }
};

struct Sink {
    Bytes bytes;
    size_t failAfter = SIZE_MAX;
    static int Write(void* ctx, const void* data, size_t len) {
        Sink* s = static_cast<Sink*>(ctx);
        // The check comes before the append, so a refused piece leaves bytes as it was. With
        // failAfter 0 the first write that has any bytes fails.
        if (s->bytes.size() + len > s->failAfter)
            return 1;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        s->bytes.insert(s->bytes.end(), p, p + len);
        return 0;
    }
};

Bytes Gzip64(const Bytes& in) {
    void* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(zidav_encode_buffer(ZIDAV_GZIP64, in.data(), in.size(), &out, &len, nullptr),
              ZIDAV_OK);
    Bytes b(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + len);
    zidav_free(out);
    return b;
}

// The fixed text pins the encoding byte for byte, and ExpectedMember does so for the other inputs.
// The buffer call and the callback call must give the same bytes, although the callback call gets
// its input in small pieces.
TEST(Library, EncodesWhatTheModuleWrites) {
    EXPECT_EQ(Str(Gzip64(B("abc"))), "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
    EXPECT_TRUE(Gzip64(Bytes()).empty());
    for (const Bytes& in : {Bytes(), B("abc"), Text(200000)}) {
        void* out = nullptr;
        size_t len = 0;
        ASSERT_EQ(zidav_encode_buffer(ZIDAV_GZIP, in.data(), in.size(), &out, &len, nullptr),
                  ZIDAV_OK);
        EXPECT_TRUE(Bytes(static_cast<unsigned char*>(out),
                          static_cast<unsigned char*>(out) + len) == ExpectedMember(in));
        zidav_free(out);
        Source src{&in};
        Sink sink;
        zidav_status st;
        ASSERT_EQ(zidav_encode(ZIDAV_GZIP, &Source::Read, &src, &Sink::Write, &sink, &st),
                  ZIDAV_OK);
        EXPECT_TRUE(sink.bytes == ExpectedMember(in));
        EXPECT_EQ(st.input_len, in.size());
        EXPECT_EQ(st.output_len, sink.bytes.size());
    }
}

TEST(Library, ThreeWaysToDecodeAgree) {
    const Bytes text = Text(300000);
    for (const Bytes& upload : {Gzip64(text), Gzip64(B("x")), Gzip64(Bytes()), B("\r\n")}) {
        // What is expected is told from the upload's size. The one for "x" is 28 characters (a
        // 21-byte member), under 40, and the one for the long text is far above. An empty upload
        // and a lone line break, sizes 0 and 2, both stand for empty output.
        const Bytes want = upload.size() > 2 ? (upload.size() < 40 ? B("x") : text) : Bytes();
        const Decoded d = DecodeBuffer(ZIDAV_GZIP64, upload);
        ASSERT_EQ(d.reason, ZIDAV_OK) << zidav_reason_text(d.reason);
        EXPECT_TRUE(d.out == want);
        Source src{&upload};
        Sink sink;
        zidav_status st;
        ASSERT_EQ(zidav_decode(ZIDAV_GZIP64, &Source::Read, &src, &Sink::Write, &sink,
                               ZIDAV_MAX_OUTPUT, 0, &st),
                  ZIDAV_OK);
        EXPECT_TRUE(sink.bytes == want);
        EXPECT_EQ(st.output_len, want.size());
        EXPECT_EQ(st.input_len, upload.size());
        zidav_decoder* dec = zidav_decoder_new(ZIDAV_GZIP64, ZIDAV_MAX_OUTPUT, ZIDAV_STRICT);
        ASSERT_NE(dec, nullptr);
        Sink pieces;
        // For an empty upload the loop does not run, so finish alone has to give ZIDAV_OK.
        for (size_t at = 0; at < upload.size(); at += 1000)
            ASSERT_EQ(zidav_decoder_feed(dec, upload.data() + at,
                                         std::min<size_t>(1000, upload.size() - at), &Sink::Write,
                                         &pieces),
                      ZIDAV_OK);
        EXPECT_EQ(zidav_decoder_finish(dec, &Sink::Write, &pieces, &st), ZIDAV_OK);
        zidav_decoder_free(dec);
        EXPECT_TRUE(pieces.bytes == want);
    }
}

TEST(Library, ReasonsWarningsAndLimits) {
    const Bytes text = Text(10000);
    const Bytes m = ExpectedMember(text);
    // Both members are whole and correct; the second is refused just for being there. The reason
    // has to tell this, since status.error is 0 for it.
    Decoded d = DecodeBuffer(ZIDAV_GZIP, Cat(m, m));
    EXPECT_EQ(d.reason, ZIDAV_SECOND_MEMBER);
    EXPECT_EQ(d.status.error, 0);
    EXPECT_STREQ(zidav_reason_text(d.reason), "a second member");
    d = DecodeBuffer(ZIDAV_GZIP, B("not an upload at all"));
    EXPECT_EQ(d.reason, ZIDAV_NOT_GZIP_OR_ZIP);
    EXPECT_EQ(d.status.error, -5);
    ZipHeader bz;
    bz.method = 12;
    d = DecodeBuffer(ZIDAV_GZIP, Cat(bz.Build(), Bytes(40, 0)));
    EXPECT_EQ(d.reason, ZIDAV_UNSUPPORTED_METHOD);
    EXPECT_EQ(d.status.method, 12u);
    // Four characters already make a whole group, so the single "=" after them pads nothing.
    d = DecodeBuffer(ZIDAV_GZIP64, B("TWFu="));
    EXPECT_EQ(d.reason, ZIDAV_BAD_BASE64);

    // The last 8 bytes of a gzip member are its CRC-32 and its length, 4 bytes each. Without them
    // the text still comes out whole, with a warning that nothing verified it; ZIDAV_STRICT turns
    // that warning into a refusal.
    const Bytes noTrailer(m.begin(), m.end() - 8);
    d = DecodeBuffer(ZIDAV_GZIP, noTrailer);
    EXPECT_EQ(d.reason, ZIDAV_OK);
    EXPECT_EQ(d.status.warnings, ZIDAV_WARN_NO_TRAILER);
    EXPECT_STREQ(zidav_warning_text(ZIDAV_WARN_NO_TRAILER), "no trailer, so not verified");
    EXPECT_TRUE(d.out == text);
    d = DecodeBuffer(ZIDAV_GZIP, noTrailer, ZIDAV_MAX_OUTPUT, ZIDAV_STRICT);
    EXPECT_EQ(d.reason, ZIDAV_NO_TRAILER);

    // The limit is inclusive: 10000 bytes fit a limit of 10000 and not one of 9999.
    EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP, m, text.size()).reason, ZIDAV_OK);
    EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP, m, text.size() - 1).reason, ZIDAV_OUTPUT_LIMIT);
    EXPECT_EQ(ZIDAV_MAX_OUTPUT, 4294967295ULL);
    EXPECT_STREQ(zidav_version(), ZIDAV_VERSION);
    // The loop counts on ZIDAV_URL_SAFE_BASE64 being the highest reason. A reason added after it
    // is not covered until the bound is moved.
    for (int r = 1; r <= ZIDAV_URL_SAFE_BASE64; ++r)
        EXPECT_STRNE(zidav_reason_text(r), "unknown reason") << r;
    EXPECT_STREQ(zidav_reason_text(ZIDAV_OK), "");
    EXPECT_EQ(zidav_warning_text(8), nullptr);
}

TEST(Library, FailingCallbacksAndBadArguments) {
    const Bytes upload = Gzip64(Text(500000));
    Source src{&upload};
    // With reads of 777 bytes the seventh brings the position to 5439, and the eighth call fails.
    // Part of the upload has been taken by then, so this is a failure in midstream, not at the
    // start.
    src.failAt = 5000;
    Sink sink;
    zidav_status st;
    EXPECT_EQ(zidav_decode(ZIDAV_GZIP64, &Source::Read, &src, &Sink::Write, &sink, ZIDAV_MAX_OUTPUT,
                           0, &st),
              ZIDAV_READ_FAILED);
    EXPECT_EQ(st.reason, ZIDAV_READ_FAILED);
    Source whole{&upload};
    Sink full;
    full.failAfter = 100;
    EXPECT_EQ(zidav_decode(ZIDAV_GZIP64, &Source::Read, &whole, &Sink::Write, &full,
                           ZIDAV_MAX_OUTPUT, 0, &st),
              ZIDAV_WRITE_FAILED);
    Source again{&upload};
    Sink none;
    none.failAfter = 0;
    EXPECT_EQ(zidav_encode(ZIDAV_GZIP, &Source::Read, &again, &Sink::Write, &none, &st),
              ZIDAV_WRITE_FAILED);
    void* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(zidav_decode_buffer(7, upload.data(), upload.size(), &out, &len, 0, 0, nullptr),
              ZIDAV_BAD_ARGUMENT);
    EXPECT_EQ(zidav_decode_buffer(ZIDAV_GZIP, nullptr, 5, &out, &len, 0, 0, &st),
              ZIDAV_BAD_ARGUMENT);
    // With no decoder there is nothing to carry a reason, so an unknown format gives null. Feeding
    // a null decoder is a bad argument, and freeing one does nothing.
    EXPECT_EQ(zidav_decoder_new(9, 0, 0), nullptr);
    EXPECT_EQ(zidav_decoder_feed(nullptr, "x", 1, &Sink::Write, &sink), ZIDAV_BAD_ARGUMENT);
    zidav_decoder_free(nullptr);
}

// A decoder fed in two pieces cut at `cut`, then finished: the reason.
int FeedCut(const Bytes& upload, size_t cut, unsigned long long max) {
    zidav_decoder* dec = zidav_decoder_new(ZIDAV_GZIP64, max, 0);
    Sink sink;
    // A cut of 0 gives an empty first piece, and a cut at the size an empty second one; both are
    // allowed and must not change the reason.
    int r = zidav_decoder_feed(dec, upload.data(), cut, &Sink::Write, &sink);
    if (r == ZIDAV_OK)
        r = zidav_decoder_feed(dec, upload.data() + cut, upload.size() - cut, &Sink::Write, &sink);
    zidav_status st;
    const int finished = zidav_decoder_finish(dec, &Sink::Write, &sink, &st);
    zidav_decoder_free(dec);
    // Once a feed has refused, finish must repeat that reason. If both feeds were accepted, finish
    // may still refuse, so its value is compared with itself and passes.
    EXPECT_EQ(finished, r == ZIDAV_OK ? finished : r) << "feed and finish disagree at " << cut;
    return finished;
}

// The reason of a refusal is the same however the upload is cut: a text
// whose decoded member goes wrong before a bad "=" is refused for the text,
// as when the whole text is decoded first; near and far from the fault.
TEST(Library, ReasonDoesNotDependOnTheCut) {
    // The prefix has 13 characters, so three more fill four groups of four. A single "A" before a
    // "=" then carries 6 bits, too few for a byte, which is a bad pad; "AA==" carries 12 bits,
    // enough for one byte. The long form keeps this: 13 + 80000 + 3 is 80016, a multiple of four,
    // and "A=" follows.
    Bytes far = B("H4sIAAAAAAAAC");
    far.insert(far.end(), 80000, '/');  // 60000 bytes that no inflate takes
    far.insert(far.end(), {'/', '/', '/', 'A', '='});
    // Two faults meet in some cases, and the order between them is fixed: a bad pad outranks a
    // corrupt deflate stream, but passing the output limit outranks a bad pad after it.
    struct Case {
        const char* name;
        Bytes upload;
        int reason;
    } cases[] = {
        {"fault then bad pad", B("H4sIAAAAAAAAC///A="), ZIDAV_BAD_BASE64},
        {"fault, bad pad 60 KB on", far, ZIDAV_BAD_BASE64},
        {"fault, good pad", B("H4sIAAAAAAAAC///AA=="), ZIDAV_CORRUPT_DEFLATE},
        {"fault, no pad", B("H4sIAAAAAAAAC///"), ZIDAV_CORRUPT_DEFLATE},
        {"over the limit, junk after the pad", Cat(Gzip64(Text(5000)), B("A=")),
         ZIDAV_OUTPUT_LIMIT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP64, c.upload, 100).reason, c.reason) << c.name;
        Source src{&c.upload};
        Sink sink;
        zidav_status st;
        EXPECT_EQ(zidav_decode(ZIDAV_GZIP64, &Source::Read, &src, &Sink::Write, &sink, 100, 0, &st),
                  c.reason)
            << c.name;
        // Short uploads are cut at every position. A long one is cut each 997 characters, one more
        // than a multiple of four, so the cuts still reach each position within a base64 group.
        const size_t step = c.upload.size() > 1000 ? 997 : 1;
        for (size_t cut = 0; cut <= c.upload.size(); cut += step)
            EXPECT_EQ(FeedCut(c.upload, cut, 100), c.reason) << c.name << " cut at " << cut;
    }
}

// Base64 in the URL-safe alphabet ("-" and "_" for "+" and "/") reads as
// the module reads it, those two skipped, and what it gives fails: refused
// for its alphabet, whatever went wrong and however the text is cut. A "-"
// after the end, or one whose skipping does no harm, changes nothing; nor
// does one in an upload over the limit.
TEST(Library, UrlSafeBase64) {
    auto urlSafe = [](Bytes b) {
        for (unsigned char& c : b)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        return b;
    };
    auto unpadded = [](Bytes b) {
        while (!b.empty() && b.back() == '=')
            b.pop_back();
        return b;
    };
    auto insert = [](Bytes b, size_t at, const char* what) {
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what, what + std::strlen(what));
        return b;
    };
    const Bytes text = Text(5000);
    const Bytes upload = Gzip64(text);
    // 5000 is 0x1388, so the member's length field ends in zero bytes, and an encoding without
    // padding would end in "A".
    ASSERT_NE(upload.back(), 'A');  // padded, so that the unpadded case differs
    ASSERT_NE(urlSafe(upload), upload);
    const Bytes abc = Gzip64(B("abc"));
    // "TW-Fu=" read without its mark is "TWFu=", a bad pad, yet the mark before it decides the
    // reason; in "TWFu=-" the mark comes after the fault and does not. Putting "-" into a valid
    // text at offset 8 leaves the old text once it is skipped, so it decodes. With the limit of
    // 100 the same change is refused for the 5000 bytes of output and not for the mark.
    struct Case {
        const char* name;
        Bytes upload;
        int reason;
        unsigned long long max = ZIDAV_MAX_OUTPUT;
    } cases[] = {
        {"url-safe, padded", urlSafe(upload), ZIDAV_URL_SAFE_BASE64},
        {"url-safe, unpadded", unpadded(urlSafe(upload)), ZIDAV_URL_SAFE_BASE64},
        // Read as the module reads it, this one gives a member that ends
        // without trailer: nothing verifies it.
        {"url-safe, unverified", urlSafe(Gzip64(B("the text of a page\n"))), ZIDAV_URL_SAFE_BASE64},
        {"fault, then the marks", B("H4sIAAAAAAAAC///-_"), ZIDAV_URL_SAFE_BASE64},
        {"a mark, then a bad pad", B("TW-Fu="), ZIDAV_URL_SAFE_BASE64},
        {"not gzip, with a mark", B("QUJD_QUJD"), ZIDAV_URL_SAFE_BASE64},
        {"a bad pad, then a mark", B("TWFu=-"), ZIDAV_BAD_BASE64},
        {"marks after the pad", Cat(abc, B("--_")), ZIDAV_OK},
        {"a harmless mark", insert(abc, 8, "-"), ZIDAV_OK},
        {"over the limit, with a mark", insert(upload, 8, "-"), ZIDAV_OUTPUT_LIMIT, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP64, c.upload, c.max).reason, c.reason) << c.name;
        Source src{&c.upload};
        Sink sink;
        zidav_status st;
        EXPECT_EQ(
            zidav_decode(ZIDAV_GZIP64, &Source::Read, &src, &Sink::Write, &sink, c.max, 0, &st),
            c.reason)
            << c.name;
        for (size_t cut = 0; cut <= c.upload.size(); cut += c.upload.size() > 1000 ? 97 : 1)
            EXPECT_EQ(FeedCut(c.upload, cut, c.max), c.reason) << c.name << " cut at " << cut;
    }
    {
        // Strict reading refuses it for its alphabet too, not as "no trailer".
        const Bytes unverified = urlSafe(Gzip64(B("the text of a page\n")));
        EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP64, unverified, ZIDAV_MAX_OUTPUT, ZIDAV_STRICT).reason,
                  ZIDAV_URL_SAFE_BASE64);
    }
    EXPECT_STREQ(zidav_reason_text(ZIDAV_URL_SAFE_BASE64),
                 "bad base64: URL-safe alphabet (\"-\" or \"_\")");
    // As gzip, the same bytes are no base64 at all.
    EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP, urlSafe(upload)).reason, ZIDAV_NOT_GZIP_OR_ZIP);
}

// What a server meets at the edges of the decoder: a limit of 0 accepts
// only an empty output; input after an accepted end is refused, not lost;
// after a refused end the reason stays.
TEST(Library, LimitsAndTheEnd) {
    const Bytes abc = Gzip64(B("abc"));
    const Bytes empty = ExpectedMember(Bytes());
    // A limit of 0 is a real limit and does not mean unlimited. For the three bytes of "abc", 0
    // and 2 refuse and 3 accepts.
    struct Limit {
        const Bytes* in;
        int format;
        unsigned long long max;
        int reason;
    } limits[] = {
        {&abc, ZIDAV_GZIP64, 0, ZIDAV_OUTPUT_LIMIT},
        {&abc, ZIDAV_GZIP64, 2, ZIDAV_OUTPUT_LIMIT},
        {&abc, ZIDAV_GZIP64, 3, ZIDAV_OK},
        {&empty, ZIDAV_GZIP, 0, ZIDAV_OK},
        {&abc, ZIDAV_GZIP64, ZIDAV_MAX_OUTPUT, ZIDAV_OK},
    };
    for (const Limit& l : limits) {
        EXPECT_EQ(DecodeBuffer(l.format, *l.in, l.max).reason, l.reason) << l.max;
        Source src{l.in};
        Sink sink;
        zidav_status st;
        EXPECT_EQ(zidav_decode(l.format, &Source::Read, &src, &Sink::Write, &sink, l.max, 0, &st),
                  l.reason)
            << l.max;
        zidav_decoder* dec = zidav_decoder_new(l.format, l.max, 0);
        const int fed = zidav_decoder_feed(dec, l.in->data(), l.in->size(), &Sink::Write, &sink);
        EXPECT_EQ(fed == ZIDAV_OK ? zidav_decoder_finish(dec, &Sink::Write, &sink, &st) : fed,
                  l.reason)
            << l.max;
        zidav_decoder_free(dec);
    }

    for (const bool accepted : {true, false}) {
        zidav_decoder* dec = zidav_decoder_new(ZIDAV_GZIP64, accepted ? 3 : 2, 0);
        Sink sink;
        zidav_status st;
        zidav_decoder_feed(dec, abc.data(), abc.size(), &Sink::Write, &sink);
        const int end = zidav_decoder_finish(dec, &Sink::Write, &sink, &st);
        EXPECT_EQ(end, accepted ? ZIDAV_OK : ZIDAV_OUTPUT_LIMIT);
        EXPECT_EQ(zidav_decoder_feed(dec, abc.data(), abc.size(), &Sink::Write, &sink),
                  accepted ? ZIDAV_BAD_ARGUMENT : ZIDAV_OUTPUT_LIMIT);
        // The refused feed after an accepted end must not change the answer: a second finish still
        // returns what the first did.
        EXPECT_EQ(zidav_decoder_finish(dec, &Sink::Write, &sink, &st), end);
        zidav_decoder_free(dec);
    }
}

// Uploads made by Python's gzip and zipfile decode as the module reads them.
TEST(Library, PythonMadeUploads) {
    TempDir dir;
    WriteFile(dir / "in", Text(40000));
    // encodebytes breaks its lines after 76 characters, so a.b64 has line breaks inside the text.
    // The zip is written to a BytesIO, which can seek, so its header holds the sizes and no data
    // descriptor is needed.
    const RunResult r = dir.Sh(
        "python3 -c \"import gzip, zipfile, base64, io, sys\n"
        "d = open('in', 'rb').read()\n"
        "open('a.b64', 'wb').write(base64.encodebytes(gzip.compress(d)))\n"
        "b = io.BytesIO()\n"
        "with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z: z.writestr('in', d)\n"
        "open('b.zip', 'wb').write(b.getvalue())\"");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes in = ReadFile(dir / "in");
    Decoded d = DecodeBuffer(ZIDAV_GZIP64, ReadFile(dir / "a.b64"));
    EXPECT_EQ(d.reason, ZIDAV_OK) << zidav_reason_text(d.reason);
    EXPECT_TRUE(d.out == in);
    d = DecodeBuffer(ZIDAV_GZIP, ReadFile(dir / "b.zip"));
    EXPECT_EQ(d.reason, ZIDAV_OK) << zidav_reason_text(d.reason);
    EXPECT_EQ(d.status.warnings, 0u);
    EXPECT_TRUE(d.out == in);
}

}  // namespace

// What one call of write gets stays bounded however far a piece of input
// expands: a bomb fed in one piece, a stored zip entry fed whole.
TEST(Library, OutputArrivesInBoundedPieces) {
    struct Largest {
        size_t most = 0;
        uint64_t total = 0;
        static int Write(void* ctx, const void*, size_t len) {
            Largest* l = static_cast<Largest*>(ctx);
            l->most = std::max(l->most, len);
            l->total += len;
            return 0;
        }
    };
    // Deflate packs a run of zeros to about a thousandth of its size, so a single feed of some
    // kilobytes expands to 8388608 bytes. The random megabyte goes the other way: it is stored, so
    // the piece fed is itself large.
    const Bytes zeros(8 << 20, 0);
    const Bytes stored = Random(1 << 20);
    const struct {
        int format;
        Bytes upload;
        uint64_t size;
    } cases[] = {
        {ZIDAV_GZIP64, Gzip64(zeros), zeros.size()},
        {ZIDAV_GZIP, ExpectedMember(zeros), zeros.size()},
        {ZIDAV_GZIP, ZipEntry(stored, 0), stored.size()},
    };
    for (const auto& c : cases) {
        zidav_decoder* dec = zidav_decoder_new(c.format, ZIDAV_MAX_OUTPUT, 0);
        ASSERT_NE(dec, nullptr);
        Largest l;
        zidav_status st;
        EXPECT_EQ(zidav_decoder_feed(dec, c.upload.data(), c.upload.size(), &Largest::Write, &l),
                  ZIDAV_OK);
        EXPECT_EQ(zidav_decoder_finish(dec, &Largest::Write, &l, &st), ZIDAV_OK);
        zidav_decoder_free(dec);
        EXPECT_EQ(l.total, c.size);
        EXPECT_LE(l.most, size_t{ZIDAV_MAX_PIECE});
        const Bytes& u = c.upload;
        Source src{&u};
        // Here the input itself comes in pieces of at most 777 bytes, but deflate can expand each
        // about a thousandfold, so the bound is still needed.
        Largest whole;
        EXPECT_EQ(zidav_decode(c.format, &Source::Read, &src, &Largest::Write, &whole,
                               ZIDAV_MAX_OUTPUT, 0, &st),
                  ZIDAV_OK);
        EXPECT_LE(whole.most, size_t{ZIDAV_MAX_PIECE});
    }
}

// The buffer decoder sizes its block from the trailer's length, which is
// only a guess: a trailer that lies, line breaks and padding left off change
// nothing in the answer.
TEST(Library, TrailerLengthIsOnlyAGuess) {
    const Bytes text = Text(100000);
    const Bytes member = ExpectedMember(text);
    for (const uint32_t claimed : {0u, 1u, 99999u, 100001u, 0xFFFFFFFFu}) {
        Bytes lying = member;
        // The last four bytes are the length; the CRC-32 before them stays right, so the length
        // alone is at fault.
        lying.resize(lying.size() - 4);
        PutLE32(lying, claimed);
        EXPECT_EQ(DecodeBuffer(ZIDAV_GZIP, lying).reason, ZIDAV_LENGTH_MISMATCH);
        // The limit counts the bytes that come out, not the claim: with a claim of 0 or 1 the 1000
        // are still passed, and the limit is the reason, ahead of the wrong length.
        const Decoded d = DecodeBuffer(ZIDAV_GZIP, lying, 1000);
        EXPECT_EQ(d.reason, ZIDAV_OUTPUT_LIMIT);
    }
    Bytes broken;
    const Bytes b64 = Gzip64(text);
    for (size_t at = 0; at < b64.size(); at += 76) {
        broken.insert(broken.end(), b64.begin() + at, b64.begin() + std::min(at + 76, b64.size()));
        broken.push_back('\n');
    }
    Bytes unpadded = b64;
    while (unpadded.back() == '=')
        unpadded.pop_back();
    // Line breaks or missing padding change where the trailer's characters lie in the upload, yet
    // the output must stay the same.
    for (const Bytes& upload : {b64, broken, unpadded, Cat(B("\r\n"), b64)}) {
        const Decoded d = DecodeBuffer(ZIDAV_GZIP64, upload);
        ASSERT_EQ(d.reason, ZIDAV_OK);
        EXPECT_TRUE(d.out == text);
    }
    const Decoded none = DecodeBuffer(ZIDAV_GZIP, ExpectedMember(Bytes()));
    EXPECT_EQ(none.reason, ZIDAV_OK);
    EXPECT_TRUE(none.out.empty());
}
