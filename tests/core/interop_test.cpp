// Interop with real tools: what GZipCompressor writes is read by gzip and
// Python and equals Python's zlib raw deflate in the same frame; what gzip,
// pigz, busybox, Python, zip and 7z write is read by GZipDecompressor, and
// what it must refuse is refused.
#include <gtest/gtest.h>

#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "tests/core/tool_util.h"

using namespace coretest;

namespace {

// Run as check.py with two paths, the member and its input. A failed assert ends Python with a
// nonzero status, and "ok" is printed only after the asserts held. The last one compares bytes: it
// builds a ten-byte gzip header, a raw deflate stream (window bits -15 leave out the zlib header
// and checksum) and a little-endian CRC-32 and length. A change to the compressor's header or
// level can therefore fail here although the tools still read the member.
const char kPythonCheck[] = R"PY(
import gzip, sys, zlib, struct
member = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
assert gzip.decompress(member) == data, 'gzip module disagrees'
with gzip.open(sys.argv[1], 'rb') as f:
    assert f.read() == data, 'GzipFile disagrees'
c = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)
raw = c.compress(data) + c.flush()
want = bytes([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0x0b]) + raw + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
assert member == want, 'member differs from zlib raw deflate framed alike'
print('ok')
)PY";

struct Input {
    const char* name;
    Bytes data;
};

// Sizes run from one byte to 2500000, over zeros, text and random data, so that both well
// compressed and incompressible streams are compared with zlib's. An empty input is not in the
// list.
std::vector<Input> Inputs() {
    return {{"one_byte", B("x")},
            {"one_zero_byte", Bytes(1, 0)},
            {"abc", B("abc")},
            {"text", Text(30000)},
            {"random", Random(100000)},
            {"zeros", Bytes(200000, 0)},
            {"text_big", Text(2500000, 5)},
            {"random_big", Random(1300000, 6)}};
}

// A missing tool is a failure and not a skip, so a run without the tools cannot pass unnoticed.
// The function returns void because ASSERT_TRUE needs that.
void RequireTools() {
    for (const char* t : {"gzip", "pigz", "busybox", "python3", "zip", "7z"})
        ASSERT_TRUE(Have(t)) << t << " is needed by the interop tests (tools/setup.sh installs it)";
}

class CompressorInterop : public ::testing::TestWithParam<Input> {};

TEST_P(CompressorInterop, ReadByGzipAndPythonAndEqualsZlib) {
    RequireTools();
    TempDir dir;
    const Bytes& in = GetParam().data;
    // The level -1 is the one kPythonCheck gives to zlib.compressobj. With another level the
    // content would still match, but the byte comparison would not hold in general.
    GZipCompressor c(-1, 0);
    ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
    WriteFile(dir / "m.gz", Bytes(c.GetData(), c.GetData() + c.GetLength()));
    WriteFile(dir / "in", in);
    WriteFile(dir / "check.py", B(kPythonCheck));

    RunResult r = dir.Sh("gzip -t m.gz");
    EXPECT_EQ(r.status, 0) << r.err;
    // gzip -t above checks the member only against its own trailer. Here cmp compares with the
    // input itself and fails on the first differing byte or when either side ends early.
    r = dir.Sh("gzip -dc m.gz | cmp - in");
    EXPECT_EQ(r.status, 0) << r.err;
    r = dir.Sh("python3 check.py m.gz in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Str(r.out), "ok\n");
    r = dir.Sh("pigz -t m.gz && busybox gzip -t m.gz");  // and the others agree
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, CompressorInterop, ::testing::ValuesIn(Inputs()),
                         [](const ::testing::TestParamInfo<Input>& i) {
                             // Gives names such as text_big in place of gtest's running numbers,
                             // so they must be unique in Inputs() and keep to letters, digits and
                             // underscores.
                             return std::string(i.param.name);
                         });

// A file written by a tool, what it holds, and whether it must be read.
struct Written {
    // First half of the test name; the content's name follows it, as in gzip_N_text. It must be
    // unique in kWritten and keep to letters, digits and underscores.
    const char* name;
    const char* command;            // run in a directory holding "in" and "other"
    const char* file;               // the file it writes
    bool accepted;                  // false: refused
    bool otherContent;              // the entry read holds "other" (not "in")
    // When set, Pairs() leaves out the random content: the tool would write it as a stored entry,
    // without the method the row wants refused, and the expected refusal would not follow.
    bool compressibleOnly = false;  // the tool stores what does not compress
};

// Run as write.py with a kind, and writes a file whose fixed name must match the file column in
// kWritten. The stored and deflated kinds add a second entry, so the reader must return the first
// alone. The stream kind writes to a Sink that cannot seek, so zipfile cannot go back to fill in
// the sizes and puts them in a data descriptor after the data. force_zip64 makes zipfile write
// Zip64 size fields even for small data.
const char kPyWrite[] = R"PY(
import gzip, sys, zipfile, io
data = open('in', 'rb').read()
kind = sys.argv[1]
if kind == 'gzip':
    open('py.gz', 'wb').write(gzip.compress(data))
elif kind == 'gzip_name':
    with open('pyname.gz', 'wb') as raw:
        with gzip.GzipFile(filename='in.txt', mode='wb', fileobj=raw, mtime=1234567890, compresslevel=9) as f:
            f.write(data)
elif kind in ('stored', 'deflated'):
    method = zipfile.ZIP_STORED if kind == 'stored' else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile('py_' + kind + '.zip', 'w', method) as z:
        z.writestr('in', data)
        z.writestr('second', b'second entry')
elif kind == 'stream':
    class Sink(io.RawIOBase):
        def __init__(self): self.b = bytearray()
        def writable(self): return True
        def write(self, d): self.b += d; return len(d)
    s = Sink()
    with zipfile.ZipFile(s, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('in', 'w') as f:
            f.write(data)
    open('pystream.zip', 'wb').write(bytes(s.b))
elif kind in ('zip64_stored', 'zip64_deflated'):
    method = zipfile.ZIP_STORED if kind == 'zip64_stored' else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile('py_' + kind + '.zip', 'w', method) as z:
        with z.open('in', 'w', force_zip64=True) as f:
            f.write(data)
elif kind == 'bzip2':
    with zipfile.ZipFile('pybz2.zip', 'w', zipfile.ZIP_BZIP2) as z:
        z.writestr('in', data)
)PY";

// In zip_streamed the last cat makes zip's output a pipe, so zip cannot seek back to fill in the
// header, as it can with the redirected file in zip_zip64. zip_other_first swaps the entries to
// show that the first is read, not the one named "in". truncated_gzip keeps 60 bytes: 10 of fixed
// header, 3 for the name "in" with its zero byte, and 47 of a deflate stream that is cut off.
// two_members_pigz repeats the same content, so a second member is refused even when equal to the
// first.
const Written kWritten[] = {
    {"gzip_N", "gzip -N -c in > f.gz", "f.gz", true, false},
    {"gzip_9", "gzip -9 -c in > f.gz", "f.gz", true, false},
    {"gzip_1_stdin", "gzip -1 < in > f.gz", "f.gz", true, false},
    {"pigz", "pigz -c in > f.gz", "f.gz", true, false},
    {"pigz_11", "pigz -11 -c in > f.gz", "f.gz", true, false},
    {"pigz_blocks", "pigz -b 128 -p 4 -c in > f.gz", "f.gz", true, false},
    {"busybox_gzip", "busybox gzip -c in > f.gz", "f.gz", true, false},
    {"python_gzip", "python3 write.py gzip", "py.gz", true, false},
    {"python_gzip_name", "python3 write.py gzip_name", "pyname.gz", true, false},
    {"python_zip_stored", "python3 write.py stored", "py_stored.zip", true, false},
    {"python_zip_deflated", "python3 write.py deflated", "py_deflated.zip", true, false},
    {"zip", "zip -q f.zip in other", "f.zip", true, false},
    {"zip_other_first", "zip -q f.zip other in", "f.zip", true, true},
    {"zip_stored", "zip -q -0 f.zip in", "f.zip", true, false},
    {"zip_9_extra", "zip -q -9 f.zip in", "f.zip", true, false},
    {"zip_no_extra", "zip -q -X f.zip in", "f.zip", true, false},
    {"7z_zip", "7z a -tzip f.zip in > /dev/null", "f.zip", true, false},
    {"7z_zip_stored", "7z a -tzip -mx=0 f.zip in > /dev/null", "f.zip", true, false},
    {"7z_zip_ultra", "7z a -tzip -mx=9 f.zip in > /dev/null", "f.zip", true, false},
    {"7z_gzip", "7z a -tgzip f.gz in > /dev/null", "f.gz", true, false},
    // Zip64: what zip writes for data from a pipe into a file (stored when it
    // does not compress), and what Python's zipfile writes when asked.
    {"zip_zip64_stored", "zip -q -0 - - < in > f.zip", "f.zip", true, false},
    {"zip_zip64", "zip -q - - < in > f.zip", "f.zip", true, false},
    {"python_zip64_stored", "python3 write.py zip64_stored", "py_zip64_stored.zip", true, false},
    {"python_zip64_deflated", "python3 write.py zip64_deflated", "py_zip64_deflated.zip", true,
     false},
    // Refused.
    {"two_members", "gzip -c in > f.gz && gzip -c other >> f.gz", "f.gz", false, false},
    {"two_members_pigz", "pigz -c in > f.gz && pigz -c in >> f.gz", "f.gz", false, false},
    {"trailing_bytes", "gzip -c in > f.gz && printf 'junk' >> f.gz", "f.gz", false, false},
    {"trailing_zeros", "gzip -c in > f.gz && head -c 512 /dev/zero >> f.gz", "f.gz", false, false},
    {"truncated_gzip", "gzip -c in | head -c 60 > f.gz", "f.gz", false, false},
    {"zip_data_descriptor", "zip -q -fd f.zip in", "f.zip", false, false},
    {"zip_streamed", "cat in | zip -q - - | cat > f.zip", "f.zip", false, false},
    {"python_zip_streamed", "python3 write.py stream", "pystream.zip", false, false},
    {"zip_bzip2", "zip -q -Z bzip2 f.zip in", "f.zip", false, false, true},
    {"7z_zip_bzip2", "7z a -tzip -mm=BZip2 f.zip in > /dev/null", "f.zip", false, false, true},
    {"python_zip_bzip2", "python3 write.py bzip2", "pybz2.zip", false, false},
    {"7z_zip_lzma", "7z a -tzip -mm=LZMA f.zip in > /dev/null", "f.zip", false, false, true},
    {"bzip2_file", "7z a -tbzip2 f.bz2 in > /dev/null", "f.bz2", false, false},
    {"7z_archive", "7z a -t7z f.7z in > /dev/null", "f.7z", false, false},
};

struct Content {
    const char* name;
    Bytes data;
};

using Pair = std::tuple<Written, Content>;

class DecompressorInterop : public ::testing::TestWithParam<Pair> {};

TEST_P(DecompressorInterop, ReadsOrRefuses) {
    RequireTools();
    const Written& w = std::get<0>(GetParam());
    const Bytes& content = std::get<1>(GetParam()).data;
    TempDir dir;
    const Bytes other = B("another file, listed second\n");
    WriteFile(dir / "in", content);
    WriteFile(dir / "other", other);
    WriteFile(dir / "write.py", B(kPyWrite));
    const RunResult r = dir.Sh(w.command);
    // A tool that fails must stop the test here. Otherwise a broken file would be refused by the
    // decompressor, and a row with accepted false would pass for the wrong reason.
    ASSERT_EQ(r.status, 0) << w.command << ": " << r.err;
    const Bytes file = ReadFile(dir / w.file);
    ASSERT_FALSE(file.empty()) << w.command;

    GZipDecompressor d;
    const bool ok = d.Decompress(file.data(), static_cast<uint32_t>(file.size()));
    if (w.accepted) {
        ASSERT_TRUE(ok) << w.command << " error " << d.GetError() << " head "
                        << Hex(file.data(), 12);
        const Bytes& want = w.otherContent ? other : content;
        ASSERT_EQ(d.GetLength(), want.size());
        EXPECT_TRUE(d.GetLength() == 0 || std::memcmp(d.GetData(), want.data(), want.size()) == 0);
        EXPECT_EQ(d.GetError(), 0);
    } else {
        EXPECT_FALSE(ok) << w.command << " was to be refused";
        // A refusal leaves no partial output behind, even where the fault comes after good data,
        // as with trailing_bytes.
        EXPECT_EQ(d.GetLength(), 0u);
    }
}

// Crosses each row with the three contents. A row gives text, random and big_text, and one with
// compressibleOnly gives text and big_text.
std::vector<Pair> Pairs() {
    const Content contents[] = {
        {"text", Text(40000, 3)}, {"random", Random(30000, 3)}, {"big_text", Text(1600000, 4)}};
    std::vector<Pair> ps;
    for (const Written& w : kWritten)
        for (const Content& c : contents)
            if (!w.compressibleOnly || std::string(c.name) != "random")
                ps.emplace_back(w, c);
    return ps;
}

INSTANTIATE_TEST_SUITE_P(Writers, DecompressorInterop, ::testing::ValuesIn(Pairs()),
                         [](const ::testing::TestParamInfo<Pair>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

// The refusals above must be refused for the right reason: the header of a
// data-descriptor or bzip2 entry is refused (error -5); two members and
// trailing bytes fail past the header (error 0).
TEST(DecompressorInteropReasons, ErrorValues) {
    RequireTools();
    TempDir dir;
    WriteFile(dir / "in", Text(40000, 3));
    WriteFile(dir / "other", B("other"));
    WriteFile(dir / "write.py", B(kPyWrite));
    // Error 0 does not mean success: ReadsOrRefuses expects 0 for accepted files as well, so it is
    // the return value of Decompress that tells the two apart. The files are named f.zip, the gzip
    // ones too, because the decompressor sees bytes and no name.
    const std::pair<const char*, int> cases[] = {
        {"zip -q -fd f.zip in", -5},
        {"cat in | zip -q - - | cat > f.zip", -5},
        {"zip -q -Z bzip2 f.zip in", -5},
        {"7z a -tzip -mm=BZip2 f.zip in > /dev/null", -5},
        {"gzip -c in > f.zip && gzip -c other >> f.zip", 0},
        {"gzip -c in > f.zip && printf 'junk' >> f.zip", 0},
    };
    for (const auto& c : cases) {
        // zip adds to an archive that already exists, so without the rm the entries of an earlier
        // case could still be in f.zip.
        ASSERT_EQ(dir.Sh(std::string("rm -f f.zip && ") + c.first).status, 0) << c.first;
        const Bytes file = ReadFile(dir / "f.zip");
        GZipDecompressor d;
        EXPECT_FALSE(d.Decompress(file.data(), static_cast<uint32_t>(file.size()))) << c.first;
        EXPECT_EQ(d.GetError(), c.second) << c.first;
    }
}

}  // namespace
