// zidav: the module's codec on the command line, for the servers that receive
// its uploads and for checking what it writes. Streams standard input (or a
// file) to standard output (or -o FILE) in bounded memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "tools/zidav/output.h"
#include "core/upload_codec.h"
#include "zidav/zidav.h"

namespace {

using zidav::Reason;

const char kUsage[] =
    "usage: zidav [OPTIONS] gzip64|ungzip64|gzip|gunzip [FILE]\n"
    "Try 'zidav --help'.\n";

// The text repeats facts held in the code: the 8 MiB is kHoldBound, and the option names, commands
// and exit statuses are those of ParseArgs, Usage and Run. Change them together.
const char kHelp[] =
    "usage: zidav [OPTIONS] COMMAND [FILE]\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or \"-\", and writes\n"
    "standard output, streaming in bounded memory.\n"
    "\n"
    "Commands:\n"
    "  gzip64    bytes -> base64 text of their gzip member, then a newline;\n"
    "            exactly what gzip64(text, count) returns in a page, and\n"
    "            an empty line for empty input\n"
    "  ungzip64  base64 text -> the bytes of the gzip member or of the zip\n"
    "            file's first entry it encodes; as the module reads base64,\n"
    "            line breaks and other non-alphabet bytes are skipped, and\n"
    "            text with no base64 symbol (empty, or only line breaks) is\n"
    "            the module's empty upload: empty output; URL-safe text\n"
    "            (\"-\" and \"_\" for \"+\" and \"/\") is read the same way,\n"
    "            so it fails, and is refused naming its alphabet\n"
    "  gzip      bytes -> their gzip member (a valid empty member for empty\n"
    "            input)\n"
    "  gunzip    a gzip member, or a zip file -> the bytes of the member or\n"
    "            of the first entry\n"
    "\n"
    "Options:\n"
    "  -o FILE, --output FILE\n"
    "                   write FILE: through a temporary file beside it, with\n"
    "                   FILE's mode, renamed only on success, so a refusal or a\n"
    "                   signal leaves no partial output; through a symbolic link\n"
    "                   the file it names is written; a FIFO or a device is\n"
    "                   written as standard output is\n"
    "  --max-output N   refuse output of more than N bytes (a K, M or G suffix\n"
    "                   multiplies by 1024, 1024^2, 1024^3); the default is the\n"
    "                   module's own limit, 4294967295 (4 GiB - 1): a server sets\n"
    "                   what it is ready to store for one upload\n"
    "  -q, --quiet      no warnings\n"
    "  --strict         warnings become refusals (exit 1)\n"
    "  -f, --force      write gzip's binary output to a terminal\n"
    "  --progress       a progress line on standard error, even when it is not\n"
    "                   a terminal (on a terminal it comes by itself after a\n"
    "                   second)\n"
    "  --version        the version of zidav and of zlib\n"
    "  -h, --help       this text\n"
    "  --               ends the options\n"
    "\n"
    "Without -o, a refusal still writes nothing on standard output: output to\n"
    "a pipe is held (in memory up to 8 MiB, then in a temporary file under\n"
    "TMPDIR) until the input is verified; output to a regular file is cut back.\n"
    "A write failure (a full disk, or a file-size limit such as ulimit -f)\n"
    "ends the run the same way: one line, exit 1, no temporary file left, and a\n"
    "regular file on standard output cut back to what it held before.\n"
    "\n"
    "Refusals print one line \"zidav: refused: REASON\" on standard error:\n"
    "  not gzip or zip; reserved flag bits; unsupported method N; encrypted\n"
    "  entry; entry with a data descriptor; truncated header field; corrupt\n"
    "  deflate data; truncated deflate data; CRC mismatch; length mismatch;\n"
    "  trailing bytes; a second member; truncated trailer; truncated stored\n"
    "  data; bad base64: \"=\" after 0 or 1 symbols of a group; bad base64:\n"
    "  URL-safe alphabet (\"-\" or \"_\"); output over the limit.\n"
    "Warnings (exit 0; -q silences them, --strict refuses instead) print\n"
    "\"zidav: warning: WHAT\": no trailer, so not verified; first zip entry is\n"
    "a folder; further zip entries ignored.\n"
    "\n"
    "Exit status: 0 done; 1 input refused, or a read or write failure, with\n"
    "one line on standard error and nothing on standard output, or a closed\n"
    "standard input, output or error; 2 usage error.\n";

const size_t kReadSize = 256 * 1024;
// 8 MiB, or 8388608 bytes: the bound that Run hands to Output for holding output back.
const size_t kHoldBound = 8u << 20;

// What ParseArgs found. A null `input` means standard input and a null `output` standard output.
// Both point into argv, which lasts as long as the process, so nothing is copied or freed.
struct Options {
    std::string command;
    const char* input = nullptr;
    const char* output = nullptr;
    uint64_t maxOutput = zidav::kModuleMaxOutput;
    bool quiet = false;
    bool strict = false;
    bool force = false;
    bool progress = false;
};

// Prints the message, if there is one, and the short usage text; null leaves the text alone.
// Returns 2 so that callers can write "return Usage(...)".
int Usage(const char* what) {
    if (what != nullptr)
        std::fprintf(stderr, "zidav: %s\n", what);
    std::fputs(kUsage, stderr);
    return 2;
}

// The exit status of a text written to standard output: 1, with a message,
// when it could not all be written.
int Flushed() {
    // Standard output is buffered, so a full disk may show up no earlier than this flush. ferror
    // also catches a write that failed before it.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    std::fprintf(stderr, "zidav: write error: %s\n", std::strerror(errno));
    return 1;
}

// A closed descriptor 0, 1 or 2 would be the number the next open() gets,
// so that output or messages would land in the wrong file: refused at start.
bool StandardDescriptorsOpen() {
    static const char* const kNames[] = {"input", "output", "error"};
    for (int fd = 0; fd <= 2; ++fd) {
        // Asking for the descriptor's flags changes nothing and fails with EBADF when the
        // descriptor is closed. Any other error is not taken as closed.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The message needs an open standard error. When that is the closed one, the exit status
        // alone tells of the failure.
        if (fd != STDERR_FILENO && fcntl(STDERR_FILENO, F_GETFD) >= 0)
            std::fprintf(stderr, "zidav: standard %s is closed\n", kNames[fd]);
        return false;
    }
    return true;
}

// Parses N with an optional K, M or G suffix; false when it is no number.
bool ParseSize(const char* text, uint64_t& value) {
    // strtoull would take leading spaces and a sign, and turn "-1" into a huge number. Asking for
    // a digit first rules these out, and the empty string too.
    if (*text < '0' || *text > '9')
        return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old value
    // has to be removed first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    unsigned shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10;
    else if (*end == 'M' || *end == 'm')
        shift = 20;
    else if (*end == 'G' || *end == 'g')
        shift = 30;
    if (shift != 0)
        ++end;
    // Anything after the suffix is refused, such as "10KB". The second test catches overflow
    // before the shift: with G the largest number taken is 17179869183, which is UINT64_MAX >> 30.
    if (*end != '\0' || (shift != 0 && n > (UINT64_MAX >> shift)))
        return false;
    // "8M" gives 8 << 20 = 8388608. Without a suffix the shift is 0 and the number stays as it is.
    value = static_cast<uint64_t>(n) << shift;
    return true;
}

// Returns -1 when the run goes on, else the exit status.
int ParseArgs(int argc, char** argv, Options& o) {
    // Operands are collected and judged after the loop, so options may stand before, between or
    // after the command and the file.
    std::vector<const char*> operands;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" is an operand, as it stands for standard input. After "--" an argument is an
        // operand even if it starts with '-'.
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            operands.push_back(argv[i]);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
        } else if (a == "-h" || a == "--help") {
            // Asks for --help as the sole argument, so that it is not mixed into a command line
            // whose other parts would go unread.
            if (argc != 2)
                return Usage("--help takes nothing else");
            std::fputs(kHelp, stdout);
            return Flushed();
        } else if (a == "--version") {
            if (argc != 2)
                return Usage("--version takes nothing else");
            std::printf("zidav %s (zlib %s)\n", ZIDAV_VERSION, zlibVersion());
            return Flushed();
        } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
            // "--output" has 8 characters, so in the joined form '=' is at index 8 and the name
            // starts at 9. The test of a[1] keeps "-o" out; the next argument is then the name,
            // even if it starts with '-'.
            if (a[1] == '-' && a.size() > 8 && a[8] == '=') {
                o.output = argv[i] + 9;
            } else {
                if (i + 1 == argc)
                    return Usage("-o needs a file name");
                o.output = argv[++i];
            }
            if (*o.output == '\0')
                return Usage("-o needs a file name");
        } else if (a == "--max-output" || a.rfind("--max-output=", 0) == 0) {
            const char* v = nullptr;
            // Here '=' is at index 12 and the number starts at 13. With nothing after '=' the
            // number is an empty string, which ParseSize refuses; v stays null when the option is
            // the last argument.
            if (a.size() > 12 && a[12] == '=')
                v = argv[i] + 13;
            else if (i + 1 < argc)
                v = argv[++i];
            if (v == nullptr || !ParseSize(v, o.maxOutput))
                return Usage("--max-output needs a number of bytes");
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "-f" || a == "--force") {
            o.force = true;
        } else if (a == "--progress") {
            o.progress = true;
        } else {
            // The temporary string lives until the whole expression is done, so the pointer is
            // good for the length of the call.
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (operands.empty() || operands.size() > 2)
        return Usage(nullptr);
    o.command = operands[0];
    if (o.command != "gzip64" && o.command != "ungzip64" && o.command != "gzip" &&
        o.command != "gunzip")
        return Usage(("unknown command " + o.command).c_str());
    // "-" leaves the input null, which is how Run recognises standard input.
    if (operands.size() == 2 && std::strcmp(operands[1], "-") != 0)
        o.input = operands[1];
    return -1;
}

// A progress line on standard error while a long run goes on.
class Progress {
public:
    // Members are initialised in the order of their declaration, so `start` has to stay declared
    // before `last`, which is copied from it.
    explicit Progress(bool always)
        : forced(always),
          terminal(isatty(STDERR_FILENO) == 1),
          start(std::chrono::steady_clock::now()),
          last(start) {}

    void Update(uint64_t in, uint64_t out) {
        if (!forced && !terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Nothing is shown in the first second, and after that lines are at least half a second
        // apart. Calls at 0.9 s, 1.0 s, 1.3 s and 1.5 s print at 1.0 s and 1.5 s.
        if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(500))
            return;
        last = now;
        Show(in, out, false);
    }
    // Writes the final totals if progress was asked for or a line has been shown. A short run on a
    // terminal thus stays silent, and a line left open there gets its line end.
    void Done(uint64_t in, uint64_t out) {
        if (forced || shown)
            Show(in, out, true);
    }

private:
    void Show(uint64_t in, uint64_t out, bool end) {
        const double mib = 1024.0 * 1024.0;
        // On a terminal "\r" goes back to the start of the line, and the line end is held back
        // until the last call, so one line is rewritten. Elsewhere each call prints a line of its
        // own.
        std::fprintf(stderr, "%szidav: %.1f MiB in, %.1f MiB out%s", terminal ? "\r" : "",
                     static_cast<double>(in) / mib, static_cast<double>(out) / mib,
                     terminal && !end ? "" : "\n");
        shown = true;
    }

    bool forced;
    bool terminal;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
};

void Refused(Reason why, unsigned method) {
    if (why == Reason::kUnsupportedMethod)
        std::fprintf(stderr, "zidav: refused: %s %u\n", zidav::ReasonText(why), method);
    else
        std::fprintf(stderr, "zidav: refused: %s\n", zidav::ReasonText(why));
}

// Reads the input in pieces and hands each to `take`; false with a message
// on a read failure. take returns false to stop.
template <typename Take>
bool ReadPieces(int fd, const char* name, Take take, bool& stopped) {
    // There are three outcomes: false after a read error; true with `stopped` set when `take` gave
    // up; true with it clear at the end of the input. The block is used again for each read, so
    // `take` must not keep the pointer.
    std::vector<unsigned char> block(kReadSize);
    stopped = false;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A signal that arrived before any data was read is no failure; the read is simply tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "zidav: %s: %s\n", name, std::strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (!take(block.data(), static_cast<size_t>(n))) {
            stopped = true;
            return true;
        }
    }
}

int Run(const Options& o) {
    // Holds the descriptor of a named file. Standard input is not put in it, as Run did not open
    // it; `in` just borrows whichever descriptor is in use.
    zidav::UniqueFd owned;
    int in = STDIN_FILENO;
    const char* inName = "standard input";
    if (o.input != nullptr) {
        owned.reset(open(o.input, O_RDONLY));
        if (!owned) {
            std::fprintf(stderr, "zidav: %s: %s\n", o.input, std::strerror(errno));
            return 1;
        }
        // open() accepts a directory for reading and the error would come at the first read.
        // Testing here ends the run before the output is opened.
        struct stat st;
        if (fstat(owned.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "zidav: %s: %s\n", o.input, std::strerror(EISDIR));
            return 1;
        }
        in = owned.get();
        inName = o.input;
    }
    // The test concerns gzip alone, as gzip64 writes text and the other two commands give back the
    // user's own data. It comes before the output is opened, so a refusal touches nothing.
    if (o.command == "gzip" && o.output == nullptr && !o.force && isatty(STDOUT_FILENO) == 1) {
        std::fprintf(stderr,
                     "zidav: compressed data not written to a terminal (use -f to force)\n");
        return 1;
    }

    zidav::Output out(o.output, kHoldBound);
    if (!out.Open())
        return 1;
    Progress progress(o.progress);
    // The two flags stand for the four commands: gzip is neither, gzip64 is base64 alone, gunzip
    // is decoding alone and ungzip64 is both.
    const bool decoding = o.command == "gunzip" || o.command == "ungzip64";
    const bool base64 = o.command == "gzip64" || o.command == "ungzip64";
    bool stopped = false;
    uint64_t inCount = 0;

    if (decoding) {
        // The decoder is given the output limit itself, while for encoding the limit is set on the
        // output. That is why the two branches find their reasons in different places.
        zidav::UploadDecoder decoder(base64, o.maxOutput, o.strict);
        const bool read = ReadPieces(
            in, inName,
            [&](const unsigned char* data, size_t n) {
                inCount += n;
                const bool going = decoder.Feed(data, n, out);
                progress.Update(inCount, out.written());
                return going;
            },
            stopped);
        if (!read)
            return 1;
        // Finish is skipped when Feed has already refused the input, so the first reason is the
        // one reported. Commit has to wait for Finish, because some faults, such as a truncated
        // trailer, show at the end of the input.
        if (!stopped && decoder.Finish(out)) {
            if (!out.Commit())
                return 1;
            progress.Done(inCount, out.written());
            // Tests one warning bit at a time, starting at 1, so kWarnMoreEntries has to be the
            // highest bit; a warning added above it needs a new bound here. The output is
            // committed by now, so the warnings speak of a finished result.
            for (unsigned bit = 1; bit <= zidav::kWarnMoreEntries; bit <<= 1)
                if ((decoder.warnings() & bit) != 0 && !o.quiet)
                    std::fprintf(stderr, "zidav: warning: %s\n", zidav::WarningText(bit));
            return 0;
        }
        out.Discard();
        // A failed write has said so already.
        if (decoder.reason() != Reason::kWriteFailed)
            Refused(decoder.reason(), decoder.method());
        return 1;
    }

    zidav::UploadEncoder encoder(base64);
    // Set before the first piece is encoded, so that the limit covers the whole output.
    out.SetLimit(o.maxOutput);
    const bool read = ReadPieces(
        in, inName,
        [&](const unsigned char* data, size_t n) {
            inCount += n;
            const bool going = encoder.Write(data, n, out);
            progress.Update(inCount, out.written());
            return going;
        },
        stopped);
    static const unsigned char kNewline[] = {'\n'};
    // The order matters: Finish completes the member, the newline of the base64 form follows its
    // text, and Commit comes last. The first step that fails stops the chain and leads to Discard
    // below.
    if (read && !stopped && encoder.Finish(out) && (!base64 || out.Write(kNewline, 1)) &&
        out.Commit()) {
        progress.Done(inCount, out.written());
        return 0;
    }
    out.Discard();
    // Over the limit is asked first, since it too makes a write fail and needs its own message.
    // The test of `read` keeps a second message from following the one ReadPieces has printed.
    if (out.OverLimit())
        Refused(Reason::kOutputLimit, 0);
    else if (read && encoder.reason() == Reason::kNoMemory)
        std::fprintf(stderr, "zidav: %s\n", zidav::ReasonText(Reason::kNoMemory));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away is a write failure to report, not a silent end;
    // so is a file-size limit (ulimit -f): write() answers EFBIG, and the run
    // ends as on a full disk, with its message and no temporary file left.
    signal(SIGPIPE, SIG_IGN);
    // By default this signal ends the process, which would skip Discard and the message.
    signal(SIGXFSZ, SIG_IGN);
    if (!StandardDescriptorsOpen())
        return 1;
    // An exception, such as std::bad_alloc from a buffer, becomes one line and status 1. Because
    // it is caught here, the stack is unwound and the destructors of Run's locals are run before
    // the message is printed.
    try {
        Options o;
        const int status = ParseArgs(argc, argv, o);
        // ParseArgs gives -1 to go on. Status 0 comes from --help and --version, so the test has
        // to include zero.
        if (status >= 0)
            return status;
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zidav: %s\n", e.what());
        return 1;
    }
}
