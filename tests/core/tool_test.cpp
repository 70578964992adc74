// The zidav tool end to end: gzip64, ungzip64, gzip, gunzip, refusals,
// usage errors and --help, run as a program.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "core/member_rules.h"
#include "core/stream_reader.h"
#include "tests/core/tool_util.h"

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
          // Zip64 entries: zip's for data from a pipe, stored and deflated.
          "zip -q -0 - - < in > f", "zip -q - - < in > f",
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

// Empty input: gzip writes a valid empty member, gzip64 an empty line (the
// module's answer to an empty text), and ungzip64 of an empty upload (or
// one of line breaks only) gives empty output.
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
    EXPECT_TRUE(r.out == ExpectedMember(Bytes())) << Hex(r.out);
    r = dir.Sh(Z("gzip < /dev/null") + " | gzip -dc | wc -c");
    EXPECT_EQ(Str(r.out), "0\n") << r.err;
    r = dir.Sh(Z("gzip < /dev/null") + " | " + Z("gunzip") + " | wc -c");
    EXPECT_EQ(Str(r.out), "0\n") << r.err;
    for (const std::string& text :
         std::vector<std::string>{"printf ''", "printf '\\r\\n\\n'", "echo", Z("gzip64 empty")}) {
        r = dir.Sh(text + " | " + Z("ungzip64"));
        EXPECT_EQ(r.status, 0) << text << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << text;
        EXPECT_TRUE(r.err.empty()) << text << ": " << r.err;
    }
}

// Every refusal: exit 1, nothing on standard output, and its own reason as
// the one line on standard error.
TEST(Tool, RefusalsTellTheirReason) {
    TempDir dir;
    WriteFile(dir / "in", Text(10000));
    WriteFile(dir / "write.py",
              B("import sys, zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',int(sys.argv[2]))\n"
                "z.writestr('in',open('in','rb').read())\nz.close()\n"));
    // Flips one byte of f at an offset from its end.
    const std::string flip =
        "printf '\\001' | dd of=f bs=1 seek=$(($(stat -c %s f) - %N)) "
        "conv=notrunc 2>/dev/null";
    struct Case {
        std::string cmd;
        std::string reason;
    };
    const Case cases[] = {
        {"printf 'plain text, not gzip' | %Z gunzip", "not gzip or zip"},
        {"%Z gunzip < /dev/null", "not gzip or zip"},
        {"printf '\\037\\213\\010\\040xxxxxxxxxx' | %Z gunzip", "reserved flag bits"},
        {"printf '\\037\\213\\007\\000xxxxxxxxxx' | %Z gunzip", "unsupported method 7"},
        {"zip -q -Z bzip2 f.zip in && %Z gunzip f.zip", "unsupported method 12"},
        {"python3 write.py f.zip 14 && %Z gunzip f.zip", "unsupported method 14"},
        {"zip -q -P secret f.zip in && %Z gunzip f.zip", "encrypted entry"},
        {"cat in | zip -q - - | %Z gunzip", "entry with a data descriptor"},
        {"gzip -c in | head -c 6 | %Z gunzip", "truncated header field"},
        {"printf '\\037\\213\\010\\010name-without-end' | %Z gunzip", "truncated header field"},
        {"gzip -c in | head -c 30 | tail -c 20 | cat <(printf '\\037\\213\\010\\000"
         "\\000\\000\\000\\000\\000\\003\\377\\377') - | %Z gunzip",
         "corrupt deflate data"},
        {"gzip -c in | head -c 100 | %Z gunzip", "truncated deflate data"},
        {"gzip -c in > f && " + flip + " && %Z gunzip f", "CRC mismatch"},
        {"zip -q -0 f.zip in && printf X | dd of=f.zip bs=1 seek=100 conv=notrunc 2>/dev/null "
         "&& %Z gunzip f.zip",
         "CRC mismatch"},
        {"gzip -c in > f && printf '\\001' | dd of=f bs=1 seek=$(($(stat -c %s f) - 1)) "
         "conv=notrunc 2>/dev/null && %Z gunzip f",
         "length mismatch"},
        {"gzip -c in > f && printf 'xy' >> f && %Z gunzip f", "trailing bytes"},
        {"gzip -c in > f && printf x >> f && %Z gunzip f", "trailing bytes"},
        {"gzip -c in > f && gzip -c in >> f && %Z gunzip f", "a second member"},
        {"gzip -c in | head -c -3 | %Z gunzip", "truncated trailer"},
        {"zip -q -0 f.zip in && head -c 200 f.zip | %Z gunzip", "truncated stored data"},
        {"printf 'TWFu=' | %Z ungzip64", "bad base64"},
        {"printf '=' | %Z ungzip64", "bad base64"},
        {"printf 'TWFuTWFu' | %Z ungzip64", "not gzip or zip"},
        // URL-safe text: the alphabet is the reason, padded or not, for a
        // member or a zip, whatever fails in what it decodes to.
        {"gzip -c in | base64 -w 0 | tr '+/' '-_' | %Z ungzip64",
         "bad base64: URL-safe alphabet (\"-\" or \"_\")"},
        {"gzip -c in | base64 -w 0 | tr '+/' '-_' | tr -d = | %Z ungzip64",
         "bad base64: URL-safe alphabet (\"-\" or \"_\")"},
        {"zip -q f.zip in && base64 f.zip | tr '+/' '-_' | %Z ungzip64",
         "bad base64: URL-safe alphabet (\"-\" or \"_\")"},
        {"python3 -c 'import base64,gzip,sys; "
         "sys.stdout.write(base64.urlsafe_b64encode(gzip.compress(open(\"in\",\"rb\").read()))"
         ".decode())' | %Z ungzip64",
         "bad base64: URL-safe alphabet (\"-\" or \"_\")"},
        {"gzip -c in | gzip -c | base64 | head -c 40 | %Z ungzip64", "truncated deflate data"},
        {"gzip -c in > f && gzip -c in >> f && base64 f | %Z ungzip64", "a second member"},
        {"%Z --max-output 9999 gunzip <(gzip -c in)", "output over the limit"},
        {"%Z --max-output 9999 ungzip64 <(gzip -c in | base64)", "output over the limit"},
        {"%Z --max-output 10 gzip in", "output over the limit"},
        {"%Z gunzip no-such-file", "no-such-file: No such file or directory"},
        {"%Z gzip64 no-such-file", "no-such-file: No such file or directory"},
        {"%Z ungzip64 .", "Is a directory"},
    };
    for (const Case& c : cases) {
        std::string cmd = c.cmd;
        for (size_t p; (p = cmd.find("%Z")) != std::string::npos;)
            cmd.replace(p, 2, Quote(kTool));
        for (size_t p; (p = cmd.find("%N")) != std::string::npos;)
            cmd.replace(p, 2, "8");
        const RunResult r = dir.Sh("rm -f f f.zip; bash -c " + Quote(cmd));
        ExpectRefusal(r, cmd);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << cmd << ": " << r.err;
        if (c.reason.find(':') == std::string::npos && c.reason.find("Is a") == std::string::npos) {
            EXPECT_EQ(r.err.rfind("zidav: refused: ", 0), 0u) << cmd << ": " << r.err;
        }
    }
}

// Accepted but not verified or not whole: a warning (exit 0), silenced by
// -q, a refusal with --strict.
TEST(Tool, Warnings) {
    TempDir dir;
    WriteFile(dir / "in", Text(5000));
    WriteFile(dir / "b.txt", B("second"));
    struct Case {
        std::string make;  // writes f
        std::string warning;
        std::string command;
        Bytes output;
    };
    const Bytes in = Text(5000);
    const Case cases[] = {
        {"gzip -c in | head -c -8 > f", "no trailer, so not verified", "gunzip", in},
        {"gzip -c in | head -c -8 | base64 > f", "no trailer, so not verified", "ungzip64", in},
        {"mkdir -p d && zip -q f.zip d && mv f.zip f", "first zip entry is a folder", "gunzip",
         Bytes()},
        {"zip -q f.zip in b.txt && mv f.zip f", "further zip entries ignored", "gunzip", in},
        {"zip -q -0 f.zip in b.txt && base64 f.zip > f", "further zip entries ignored", "ungzip64",
         in},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dir.Sh("rm -rf f f.zip d; " + c.make).status, 0) << c.make;
        RunResult r = dir.Sh(Z(c.command + " f"));
        EXPECT_EQ(r.status, 0) << c.make << ": " << r.err;
        EXPECT_TRUE(r.out == c.output) << c.make;
        EXPECT_EQ(r.err, "zidav: warning: " + c.warning + "\n") << c.make;
        r = dir.Sh(Z("-q " + c.command + " f"));
        EXPECT_EQ(r.status, 0) << c.make;
        EXPECT_TRUE(r.err.empty()) << c.make << ": " << r.err;
        EXPECT_TRUE(r.out == c.output) << c.make;
        r = dir.Sh(Z("--strict " + c.command + " f"));
        ExpectRefusal(r, c.make);
        EXPECT_EQ(r.err, "zidav: refused: " + c.warning + "\n") << c.make;
    }
    // A whole member warns of nothing.
    const RunResult r = dir.Sh("gzip -c in | " + Z("--strict gunzip") + " | cmp - in");
    EXPECT_EQ(r.status, 0) << r.err;
}

// -o writes through a temporary file beside the target: on success the file
// holds the output; a refusal leaves an existing file as it was, creates
// none, and leaves no temporary file behind.
TEST(Tool, OutputFile) {
    TempDir dir;
    const Bytes in = Text(300000);
    WriteFile(dir / "in", in);
    RunResult r = dir.Sh(Z("gzip -o out.gz in") + " && " + Z("gunzip -o out out.gz") +
                         " && cmp out in && " + Z("gzip64 --output=out.b64 < in") + " && " +
                         Z("ungzip64 -o out2 out.b64") + " && cmp out2 in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    r = dir.Sh("stat -c %a out");
    EXPECT_EQ(Str(r.out), "644\n");  // as a new file under umask 022
    WriteFile(dir / "keep", B("old contents"));
    r = dir.Sh("gzip -c in | head -c 2000 | " + Z("gunzip -o keep") + "; " +
               Z("gunzip -o new < in"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Str(ReadFile(dir / "keep")), "old contents");
    r = dir.Sh("ls -A | grep -v '^\\.\\(out\\|err\\)$'");
    EXPECT_EQ(Str(r.out), "in\nkeep\nout\nout.b64\nout.gz\nout2\n");
    r = dir.Sh(Z("gunzip -o no-such-dir/x out.gz"));
    ExpectRefusal(r, "-o into a missing folder");
    EXPECT_NE(r.err.find("no-such-dir/x"), std::string::npos) << r.err;
}

// The reason is the same however the text arrives: whole, or through a
// pipe in two writes cut where the member goes wrong before the bad "=".
TEST(Tool, ReasonWhateverTheCut) {
    TempDir dir;
    const std::string want = "zidav: refused: bad base64: \"=\" after 0 or 1 symbols of a group\n";
    for (const std::string feed :
         {"printf 'H4sIAAAAAAAAC///A='", "{ printf 'H4sIAAAAAAAAC///'; sleep 0.2; printf 'A='; }",
          "{ printf 'H4sIAAAA'; sleep 0.2; printf 'AAAAC///A='; }"}) {
        const RunResult r = dir.Sh(feed + " | " + Z("ungzip64"));
        ExpectRefusal(r, feed);
        EXPECT_EQ(r.err, want) << feed;
    }
    // So is the URL-safe alphabet, also when its mark comes after the fault.
    for (const std::string feed : {"printf 'H4sIAAAAAAAAC///AA-_=='",
                                   "{ printf 'H4sIAAAAAAAAC///'; sleep 0.2; printf 'AA-_=='; }"}) {
        const RunResult r = dir.Sh(feed + " | " + Z("ungzip64"));
        ExpectRefusal(r, feed);
        EXPECT_EQ(r.err, "zidav: refused: bad base64: URL-safe alphabet (\"-\" or \"_\")\n")
            << feed;
    }
}

// A closed standard descriptor is refused at start: the next file opened
// would take its number, so output would land in the spill file or the -o
// target, or never leave.
TEST(Tool, ClosedStandardDescriptors) {
    TempDir dir;
    ASSERT_EQ(dir.Sh("head -c 12000000 /dev/zero > zeros && gzip -c zeros > z.gz").status, 0);
    struct Case {
        const char* run;
        const char* err;  // null: standard error is the closed one
    } cases[] = {
        {"gunzip z.gz >&-", "zidav: standard output is closed\n"},
        {"gzip -o o.gz <&-", "zidav: standard input is closed\n"},
        {"--progress gunzip -o o.gz z.gz 2>&-", nullptr},
        {"ungzip64 -o o.gz < /dev/null 2>&-", nullptr},
    };
    for (const Case& c : cases) {
        const RunResult r = dir.Sh(Z(c.run));
        EXPECT_EQ(r.status, 1) << c.run;
        EXPECT_EQ(r.err, c.err != nullptr ? c.err : "") << c.run;
        EXPECT_EQ(dir.Sh("ls -A | grep -v '^\\.\\(out\\|err\\)$'").out, B("z.gz\nzeros\n"))
            << c.run;
    }
}

// -o onto what is already there: a regular file keeps its mode, a symbolic
// link keeps pointing at the file that gets the output, a FIFO or a device
// is written through (after the input is verified) and stays what it was.
TEST(Tool, OutputOntoWhatIsThere) {
    TempDir dir;
    WriteFile(dir / "in", Text(100000));
    ASSERT_EQ(dir.Sh("gzip -c in > in.gz && head -c 3000 in.gz > cut.gz && mkdir sub && "
                     "ln -s sub/target link && ln -s nowhere dangling && mkfifo fifo")
                  .status,
              0);
    struct Case {
        const char* setup;
        const char* run;    // exit 0 expected unless `refused`
        const char* check;  // a shell test that must hold afterwards
        bool refused;
    } cases[] = {
        {"printf old > kept && chmod 600 kept", "gunzip -o kept in.gz",
         "cmp kept in && test \"$(stat -c %a kept)\" = 600", false},
        {"printf old > sub/target && chmod 640 sub/target", "gunzip -o link in.gz",
         "test -L link && cmp sub/target in && test \"$(stat -c %a sub/target)\" = 640", false},
        {"true", "gunzip -o dangling in.gz", "test -L dangling && ! test -e nowhere", true},
        {"cat fifo > from-fifo & echo $! > reader", "gunzip -o fifo in.gz",
         "wait $(cat reader) 2>/dev/null; test -p fifo && cmp from-fifo in", false},
        {"cat fifo > from-fifo & echo $! > reader", "gunzip -o fifo cut.gz",
         "test -p fifo && test ! -s from-fifo", true},
        {"true", "gunzip -o /dev/null in.gz", "test -c /dev/null", false},
        {"true", "gunzip -o sub in.gz", "test -d sub", true},
    };
    for (const Case& c : cases) {
        // The reader of the FIFO ends when zidav closes it; waiting for it
        // in the same shell keeps the check after its last write.
        const RunResult r = dir.Sh(
            std::string(c.setup) + "; " + Z(c.run) + "; s=$?; " +
            "n=0; while [ -s reader ] && kill -0 $(cat reader) 2>/dev/null && [ $n -lt 200 ]; "
            "do n=$((n+1)); sleep 0.05; done; [ -s reader ] && kill $(cat reader) 2>/dev/null; " +
            c.check + " && exit $s");
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.run << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.run << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.run << ": " << r.err;
        }
        const RunResult left = dir.Sh("find . -name '.*.zidav-*'");
        EXPECT_TRUE(left.out.empty()) << c.run << ": " << Str(left.out);
        dir.Sh("rm -f reader from-fifo");
    }
}

// A run that a signal ends removes its hidden temporary file: the output
// is neither there nor half there.
TEST(Tool, SignalsRemoveTheTemporaryFile) {
    TempDir dir;
    ASSERT_EQ(dir.Sh("head -c 3000000 /dev/urandom | base64 > in && gzip -c in > in.gz && "
                     "mkfifo feed")
                  .status,
              0);
    for (const std::string sig : {"TERM", "INT", "HUP"}) {
        // Background jobs of a script start with SIGINT ignored; the tool
        // keeps what is ignored, so the job is started with the default.
        const RunResult r = dir.Sh("env --default-signal=INT " + Z("gunzip -o out < feed") +
                                   " & pid=$!; exec 3>feed; head -c 100000 in.gz >&3; "
                                   "n=0; until ls -A | grep -q '^\\.out\\.zidav-'; do n=$((n+1)); "
                                   "[ $n -lt 400 ] || break; sleep 0.05; done; "
                                   "kill -" +
                                   sig + " $pid; wait $pid; echo $?; exec 3>&-; ls -A");
        EXPECT_EQ(Str(r.out), std::to_string(128 + (sig == "TERM"  ? 15
                                                    : sig == "INT" ? 2
                                                                   : 1)) +
                                  "\n.err\n.out\nfeed\nin\nin.gz\n")
            << sig << ": " << r.err;
    }
}

// Without -o a refusal writes nothing on standard output, however much was
// decoded before it: to a pipe (held, then spilled past 8 MiB) and to a
// regular file (cut back to where it stood).
TEST(Tool, RefusalLeavesNoOutput) {
    TempDir dir;
    ASSERT_EQ(dir.Sh("head -c 30000000 /dev/zero > zeros && gzip -c zeros > z.gz && "
                     "printf '\\001' | dd of=z.gz bs=1 seek=$(($(stat -c %s z.gz) - 8)) "
                     "conv=notrunc 2>/dev/null")
                  .status,
              0);
    RunResult r = dir.Sh(Z("gunzip z.gz") + " | wc -c");
    EXPECT_EQ(Str(r.out), "0\n");
    EXPECT_NE(r.err.find("CRC mismatch"), std::string::npos) << r.err;
    r = dir.Sh("printf 'before\\n' > out && " + Z("gunzip z.gz") + " >> out; cat out");
    EXPECT_EQ(Str(r.out), "before\n");
    r = dir.Sh(Z("gunzip z.gz") + " > out2; wc -c < out2");
    EXPECT_EQ(Str(r.out), "0\n");
    // The same input whole goes through every kind of output.
    ASSERT_EQ(dir.Sh("gzip -c zeros > z.gz").status, 0);
    r = dir.Sh(Z("gunzip z.gz") + " | cmp - zeros && " + Z("gunzip z.gz") +
               " > out3 && cmp out3 zeros && " + Z("gunzip z.gz") + " > /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
}

// --max-output: exactly N bytes pass, one more is refused, with suffixes.
TEST(Tool, MaxOutput) {
    TempDir dir;
    WriteFile(dir / "in", Text(2048));
    ASSERT_EQ(dir.Sh("gzip -c in > f.gz").status, 0);
    for (const std::string n : {"2048", "2K", "2k", "1M"}) {
        const RunResult r = dir.Sh(Z("--max-output " + n + " gunzip f.gz") + " | cmp - in");
        EXPECT_EQ(r.status, 0) << n << ": " << r.err;
    }
    for (const std::string n : {"2047", "1K", "0"}) {
        const RunResult r = dir.Sh(Z("--max-output=" + n + " gunzip f.gz"));
        ExpectRefusal(r, n);
        EXPECT_EQ(r.err, "zidav: refused: output over the limit\n") << n;
    }
    for (const std::string n :
         {"", "x", "-1", "2T", "99999999999999999999", "18014398509481984K"}) {
        const RunResult r = dir.Sh(Z("gunzip --max-output '" + n + "' f.gz"));
        EXPECT_EQ(r.status, 2) << n;
    }
}

// Every write failure says so: a full device, for each command and size.
TEST(Tool, WriteFailures) {
    TempDir dir;
    WriteFile(dir / "small", B("abc"));
    WriteFile(dir / "big", Text(3000000));
    ASSERT_EQ(dir.Sh("gzip -c small > small.gz && gzip -c big > big.gz && base64 small.gz > "
                     "small.b64")
                  .status,
              0);
    for (const std::string args : {"gzip small", "gzip64 small", "gunzip small.gz",
                                   "ungzip64 small.b64", "gzip big", "gunzip big.gz"}) {
        const RunResult r = dir.Sh(Z(args) + " > /dev/full");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos)
            << args << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
    }
    RunResult r;
    for (const std::string args : {"--version", "--help"}) {
        r = dir.Sh(Z(args) + " > /dev/full");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "zidav: write error: No space left on device\n") << args;
    }
    // A reader that stops early: the pipe's end is a write failure too.
    r = dir.Sh("bash -c " +
               Quote(Z("gunzip big.gz") + " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zidav: write error: Broken pipe\n");
}

// A file-size limit (ulimit -f) ends the run as a full disk does: one line,
// exit 1, no temporary file, and nothing of the output in a file, whether
// the file is -o's, a regular standard output, or the spill of a pipe's.
TEST(Tool, FileSizeLimit) {
    TempDir dir;
    ASSERT_EQ(dir.Sh("mkdir tmp && head -c 3000000 /dev/urandom > rand && gzip -c rand > "
                     "rand.gz && head -c 12000000 /dev/zero | gzip -c > zeros.gz && "
                     "printf 'before\\n' > kept")
                  .status,
              0);
    const std::string tmp = dir / "tmp";
    struct Case {
        std::string run;  // after the limit is set, in the folder
        std::string err;
        std::string check;  // must hold afterwards
    } cases[] = {
        {"exec %Z gunzip -o T rand.gz", "zidav: T: File too large\n", "! test -e T"},
        {"exec %Z gzip -o T.gz rand", "zidav: T.gz: File too large\n", "! test -e T.gz"},
        {"exec %Z gunzip rand.gz > S", "zidav: write error: File too large\n", "! test -s S"},
        {"exec %Z gzip64 rand > S", "zidav: write error: File too large\n", "! test -s S"},
        {"exec %Z gunzip rand.gz >> kept", "zidav: write error: File too large\n",
         "test \"$(cat kept)\" = before"},
        // Past 8 MiB the output for a pipe goes to a file in TMPDIR.
        {"%Z gunzip zeros.gz | wc -c > count; exit ${PIPESTATUS[0]}",
         "zidav: temporary file in " + tmp + ": File too large\n", "test \"$(cat count)\" = 0"},
    };
    for (const Case& c : cases) {
        std::string cmd = c.run;
        for (size_t p; (p = cmd.find("%Z")) != std::string::npos;)
            cmd.replace(p, 2, Quote(kTool));
        const RunResult r =
            dir.Sh("TMPDIR=" + Quote(tmp) + " bash -c " + Quote("ulimit -f 1024; " + cmd));
        EXPECT_EQ(r.status, 1) << c.run;
        EXPECT_EQ(r.err, c.err) << c.run;
        EXPECT_EQ(dir.Sh(c.check).status, 0) << c.run << ": " << c.check;
        const RunResult left = dir.Sh("find . -name '.*.zidav-*' -o -name 'zidav-spill-*'");
        EXPECT_TRUE(left.out.empty()) << c.run << ": " << Str(left.out);
        dir.Sh("rm -f T T.gz S count");
    }
}

// Binary output is not written to a terminal unless forced; --progress
// writes its line; options end at "--".
TEST(Tool, TerminalProgressAndOptionsEnd) {
    TempDir dir;
    WriteFile(dir / "in", B("abc"));
    WriteFile(dir / "-q", B("dash"));
    RunResult r = dir.Sh("script -qec " + Quote(Z("gzip in")) + " /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(Str(r.out).find("not written to a terminal"), std::string::npos) << Str(r.out);
    r = dir.Sh("script -qec " + Quote(Z("-f gzip in") + " | wc -c") + " /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(Str(r.out).find("23"), std::string::npos) << Str(r.out);
    r = dir.Sh(Z("--progress gzip in") + " | gzip -dc");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Str(r.out), "abc");
    EXPECT_EQ(r.err, "zidav: 0.0 MiB in, 0.0 MiB out\n");
    r = dir.Sh(Z("gzip64 -- -q"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Str(r.out), ExpectedGzip64(dir, B("dash")));
}

TEST(Tool, Version) {
    TempDir dir;
    const RunResult r = dir.Sh(Z("--version"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Str(r.out).rfind("zidav 1.0.0 (zlib ", 0), 0u) << Str(r.out);
}

TEST(Tool, UsageErrors) {
    TempDir dir;
    for (const std::string args : {"", "gzip65", "gzip64 a b", "GZIP64", "--gzip64", "help", "-x",
                                   "--help x", "gzip -o", "--version gzip", "gzip --max-output"}) {
        const RunResult r = dir.Sh(Z(args) + " < /dev/null");
        EXPECT_EQ(r.status, 2) << "[" << args << "]";
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args << ": " << r.err;
    }
}

// The help is what a user learns the tool from: it names exactly the
// options the tool takes, every command, every refusal and warning the tool
// prints (the core's own texts), and the default limit; it fits a terminal.
TEST(Tool, Help) {
    TempDir dir;
    const RunResult r = dir.Sh(Z("--help"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string h = Str(r.out);
    std::string flat;  // line breaks and indents as single spaces
    for (char c : h)
        if (!(std::isspace(static_cast<unsigned char>(c)) && !flat.empty() && flat.back() == ' '))
            flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (size_t at = 0, end; at < h.size(); at = end + 1) {
        end = h.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 79u) << h.substr(at, end - at);
    }

    // Every option it names, with what it takes, is one the tool accepts.
    const std::map<std::string, std::string> accepted = {
        {"-o", " out"},    {"--output", " out"}, {"--max-output", " 1K"},
        {"-q", ""},        {"--quiet", ""},      {"--strict", ""},
        {"-f", ""},        {"--force", ""},      {"--progress", ""},
        {"--version", ""}, {"-h", ""},           {"--help", ""},
        {"--", ""}};
    std::set<std::string> named;
    const std::regex option("(^|[ ,])(--?[a-z-]*)(?=[ ,=]|$)");
    const size_t optionsAt = h.find("\nOptions:\n");
    ASSERT_NE(optionsAt, std::string::npos);
    const std::string options = h.substr(optionsAt, h.find("\n\n", optionsAt + 1) - optionsAt);
    for (std::sregex_iterator m(options.begin(), options.end(), option), e; m != e; ++m)
        if ((*m)[2].length() > 1)  // not the "-" of "4 GiB - 1"
            named.insert((*m)[2]);
    std::set<std::string> keys;
    for (const auto& [name, arg] : accepted)
        keys.insert(name);
    EXPECT_EQ(named, keys);
    for (const auto& [name, arg] : accepted) {
        const bool alone = name == "--version" || name == "-h" || name == "--help";
        const RunResult run =
            dir.Sh(Z(name + arg + (alone ? "" : " gzip64")) + " < /dev/null > /dev/null");
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }

    // Every command runs, and every line the tool can print is explained.
    for (const char* command : {"gzip64", "ungzip64", "gzip", "gunzip"}) {
        EXPECT_NE(flat.find(std::string(" ") + command + " "), std::string::npos) << command;
        // Empty input: the empty upload for ungzip64, not gzip or zip for gunzip.
        const bool refuses = std::string(command) == "gunzip";
        const RunResult run =
            dir.Sh(Z(command) + " < /dev/null > /dev/null" + (refuses ? "; test $? = 1" : ""));
        EXPECT_EQ(run.status, 0) << command;
    }
    for (int i = 1; i <= static_cast<int>(zidav::Reason::kOutputLimit); ++i) {
        const char* text = zidav::ReasonText(static_cast<zidav::Reason>(i));
        EXPECT_NE(flat.find(text), std::string::npos) << text;
    }
    EXPECT_NE(flat.find(zidav::ReasonText(zidav::Reason::kUrlSafeBase64)), std::string::npos);
    for (unsigned bit = 1; bit <= zidav::kWarnMoreEntries; bit <<= 1)
        EXPECT_NE(flat.find(zidav::WarningText(bit)), std::string::npos) << bit;
    EXPECT_NE(flat.find(std::to_string(zidav::kModuleMaxOutput)), std::string::npos);
}

}  // namespace
