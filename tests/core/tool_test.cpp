// The zidav tool end to end: gzip64, ungzip64, gzip, gunzip, refusals,
// usage errors and --help, run as a program.
#include <gtest/gtest.h>

#include "tool_util.h"

using namespace coretest;

namespace {

const std::string kTool = ZIDAV_TOOL;

std::string Z(const std::string& args) {
    return Quote(kTool) + " " + args;
}

// Base64 of the gzip member of in, by coreutils base64.
std::string ExpectedGzip64(const TempDir& dir, const Bytes& in) {
    WriteFile(dir / "expected.gz", ExpectedMember(in));
    const RunResult r = dir.Sh("base64 -w 0 expected.gz");
    EXPECT_EQ(r.status, 0);
    return Str(r.out) + "\n";
}

void ExpectRefusal(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(r.out.empty()) << what << ": stdout " << Str(r.out);
    ASSERT_FALSE(r.err.empty()) << what;
    EXPECT_EQ(r.err.back(), '\n') << what;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": more than one line: " << r.err;
}

struct Input {
    const char* name;
    Bytes data;
};

class ToolInputs : public ::testing::TestWithParam<Input> {};

TEST_P(ToolInputs, Gzip64StdinAndFile) {
    TempDir dir;
    const Bytes& in = GetParam().data;
    WriteFile(dir / "in", in);
    const std::string want = ExpectedGzip64(dir, in);
    for (const std::string args :
         {"gzip64 < in", "gzip64 in", "gzip64 - < in", "gzip64 \"$PWD/in\""}) {
        const RunResult r = dir.Sh(Z(args));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(Str(r.out), want) << args;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST_P(ToolInputs, GzipEqualsMemberAndRoundTrips) {
    TempDir dir;
    const Bytes& in = GetParam().data;
    WriteFile(dir / "in", in);
    RunResult r = dir.Sh(Z("gzip in"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == ExpectedMember(in));
    r = dir.Sh(Z("gzip < in") + " | gzip -dc | cmp - in");
    EXPECT_EQ(r.status, 0) << r.err;
    r = dir.Sh(Z("gzip < in") + " | " + Z("gunzip") + " | cmp - in");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_P(ToolInputs, Ungzip64WithLineBreaks) {
    TempDir dir;
    const Bytes& in = GetParam().data;
    WriteFile(dir / "in", in);
    WriteFile(dir / "m.gz", ExpectedMember(in));
    for (const std::string& enc : std::vector<std::string>{
             "base64 -w 0 m.gz", "base64 -w 76 m.gz", "base64 -w 76 m.gz | sed 's/$/\\r/'",
             "base64 -w 4 m.gz", "gzip -N -c in | base64 -w 76", "pigz -c in | base64",
             "rm -f f.zip && zip -q f.zip in && base64 -w 76 f.zip", Z("gzip64 in")}) {
        const RunResult r = dir.Sh(enc + " | " + Z("ungzip64") + " | cmp - in");
        EXPECT_EQ(r.status, 0) << enc << ": " << r.err;
        const RunResult f = dir.Sh(enc + " > t.b64 && " + Z("ungzip64 t.b64") + " | cmp - in");
        EXPECT_EQ(f.status, 0) << enc << ": " << f.err;
    }
}

TEST_P(ToolInputs, GunzipOfRealFiles) {
    TempDir dir;
    const Bytes& in = GetParam().data;
    WriteFile(dir / "in", in);
    for (const std::string make :
         {"gzip -N -c in > f", "pigz -c in > f", "busybox gzip -c in > f",
          "zip -q f.zip in && mv f.zip f", "zip -q -0 f.zip in && mv f.zip f",
          "7z a -tzip f.zip in > /dev/null && mv f.zip f",
          "7z a -tgzip f.gz in > /dev/null && mv f.gz f"}) {
        ASSERT_EQ(dir.Sh("rm -f f f.zip f.gz && " + make).status, 0) << make;
        RunResult r = dir.Sh(Z("gunzip f") + " | cmp - in");
        EXPECT_EQ(r.status, 0) << make << ": " << r.err;
        r = dir.Sh(Z("gunzip < f") + " > out");
        EXPECT_EQ(r.status, 0) << make << ": " << r.err;
        EXPECT_TRUE(ReadFile(dir / "out") == in) << make;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolInputs,
    ::testing::Values(Input{"one_byte", B("x")}, Input{"abc", B("abc")}, Input{"text", Text(50000)},
                      Input{"random", Random(20000)}, Input{"big_text", Text(1500000, 2)}),
    [](const ::testing::TestParamInfo<Input>& i) { return std::string(i.param.name); });

TEST(Tool, AbcGzip64) {
    TempDir dir;
    const RunResult r = dir.Sh("printf abc | " + Z("gzip64"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Str(r.out), "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=\n");
}

TEST(Tool, EmptyInput) {
    TempDir dir;
    RunResult r = dir.Sh(Z("gzip64 < /dev/null"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Str(r.out), "\n");
    r = dir.Sh(": > empty && " + Z("gzip64 empty"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Str(r.out), "\n");
    r = dir.Sh(Z("gzip < /dev/null"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST(Tool, Refusals) {
    TempDir dir;
    WriteFile(dir / "in", Text(10000));
    WriteFile(dir / "write.py",
              B("import zipfile\nz=zipfile.ZipFile('b.zip','w',zipfile.ZIP_BZIP2)\n"
                "z.writestr('in',open('in','rb').read())\nz.close()\n"));
    const char* const cases[] = {
        "printf 'plain text, not gzip' | %Z gunzip",
        "%Z gunzip < /dev/null",
        "gzip -c in > f && gzip -c in >> f && %Z gunzip f",
        "gzip -c in > f && printf x >> f && %Z gunzip f",
        "gzip -c in | head -c 100 | %Z gunzip",
        "gzip -c in > f && printf '\\001' | dd of=f bs=1 seek=$(($(stat -c %s f) - 8)) "
        "conv=notrunc 2>/dev/null && %Z gunzip f",
        "gzip -c in > f && printf '\\001' | dd of=f bs=1 seek=$(($(stat -c %s f) - 1)) "
        "conv=notrunc 2>/dev/null && %Z gunzip f",
        "zip -q -fd f.zip in && %Z gunzip f.zip",
        "cat in | zip -q - - | %Z gunzip",
        "zip -q -Z bzip2 f.zip in && %Z gunzip f.zip",
        "python3 write.py && %Z gunzip b.zip",
        "printf 'TWFu=' | %Z ungzip64",
        "printf '=' | %Z ungzip64",
        "printf 'TWFuTWFu' | %Z ungzip64",
        "gzip -c in | gzip -c | base64 | head -c 40 | %Z ungzip64",
        "gzip -c in > f && gzip -c in >> f && base64 f | %Z ungzip64",
        "%Z ungzip64 < /dev/null",
        "%Z gunzip no-such-file",
        "%Z gzip64 no-such-file",
        "%Z ungzip64 .",
    };
    for (std::string c : cases) {
        for (size_t p; (p = c.find("%Z")) != std::string::npos;)
            c.replace(p, 2, Quote(kTool));
        ExpectRefusal(dir.Sh("rm -f f f.zip b.zip; " + c), c);
    }
}

TEST(Tool, RefusalMessagesTellWhat) {
    TempDir dir;
    RunResult r = dir.Sh("printf 'plain text, not gzip' | " + Z("gunzip"));
    EXPECT_NE(r.err.find("header"), std::string::npos) << r.err;
    r = dir.Sh("printf 'TWFu=' | " + Z("ungzip64"));
    EXPECT_NE(r.err.find("base64"), std::string::npos) << r.err;
    WriteFile(dir / "in", B("abc"));
    r = dir.Sh("gzip -c in > f && printf x >> f && " + Z("gunzip f"));
    EXPECT_NE(r.err.find("trailing"), std::string::npos) << r.err;
    r = dir.Sh(Z("gunzip no-such-file"));
    EXPECT_NE(r.err.find("no-such-file"), std::string::npos) << r.err;
}

TEST(Tool, UsageErrors) {
    TempDir dir;
    for (const std::string args :
         {"", "gzip65", "gzip64 a b", "GZIP64", "--gzip64", "help", "-x", "--help x"}) {
        const RunResult r = dir.Sh(Z(args) + " < /dev/null");
        EXPECT_EQ(r.status, 2) << "[" << args << "]";
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args << ": " << r.err;
    }
}

TEST(Tool, Help) {
    TempDir dir;
    const RunResult r = dir.Sh(Z("--help"));
    EXPECT_EQ(r.status, 0);
    const std::string h = Str(r.out);
    for (const char* w : {"gzip64", "ungzip64", "gzip ", "gunzip", "Exit status", "2 usage"})
        EXPECT_NE(h.find(w), std::string::npos) << w;
    EXPECT_TRUE(r.err.empty());
}

}  // namespace
