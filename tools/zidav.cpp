// zidav: the module's codec on the command line, for the servers that receive
// its uploads and for checking what it writes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "gzip_compressor.h"
#include "gzip_decompressor.h"
#include "unique_handle.h"

namespace {

const char kUsage[] = "usage: zidav gzip64|ungzip64|gzip|gunzip [FILE]\n";

// The exit statuses described at the end are set in Run and main, so a change there has to be
// repeated in this text.
const char kHelp[] =
    "usage: zidav COMMAND [FILE]\n"
    "\n"
    "Reads FILE, or standard input when FILE is absent or \"-\".\n"
    "\n"
    "  gzip64    bytes -> base64 text of their gzip member, then a newline;\n"
    "            exactly what gzip64(text, count) returns in a page, and\n"
    "            an empty line for empty input\n"
    "  ungzip64  base64 text -> the bytes of the gzip member or of the zip\n"
    "            file's first entry it encodes; as the module reads base64,\n"
    "            line breaks and other non-alphabet bytes are skipped\n"
    "  gzip      bytes -> their gzip member\n"
    "  gunzip    a gzip member, or a zip file -> the bytes of the member or\n"
    "            of the first entry\n"
    "\n"
    "Exit status: 0 done; 1 input refused (bad base64, no gzip member or zip\n"
    "entry, checksum or length mismatch, input over 4 GiB - 1), with one line\n"
    "on standard error and nothing on standard output; 2 usage error.\n";

// Wraps fclose to drop its result. The files closed here were opened for reading, so no written
// data depends on it.
void CloseFile(FILE* f) {
    std::fclose(f);
}

// Reads the whole input; false with a message on failure.
bool ReadAll(const char* path, std::vector<unsigned char>& out) {
    FILE* f = stdin;
    // Owns only a file opened below. When standard input is read it stays empty, so stdin is not
    // closed on return.
    zidav::UniqueNullHandle<FILE*, &CloseFile> owned;
    if (path != nullptr && std::strcmp(path, "-") != 0) {
        f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "zidav: %s: %s\n", path, std::strerror(errno));
            return false;
        }
        owned.reset(f);
    }
    unsigned char chunk[65536];
    size_t n;
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart
    // afterwards. Otherwise a failed read would pass for a short input.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0)
        out.insert(out.end(), chunk, chunk + n);
    if (std::ferror(f)) {
        std::fprintf(stderr, "zidav: read error: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Has to run before the casts to uint32_t in Gzip, Gunzip and Run. Without it, an input of 4 GiB +
// 5 bytes would be handled as one of 5 bytes.
bool Fits32(const std::vector<unsigned char>& v) {
    if (v.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "zidav: input over 4 GiB - 1 bytes\n");
        return false;
    }
    return true;
}

// Flushing here makes an error in still buffered output count towards the exit status, instead of
// passing unnoticed at program end.
bool WriteAll(const unsigned char* data, size_t n) {
    if (n != 0 && std::fwrite(data, 1, n, stdout) != n) {
        std::fprintf(stderr, "zidav: write error\n");
        return false;
    }
    return std::fflush(stdout) == 0;
}

// Compresses the input; an empty input gives an empty member (none at all).
bool Gzip(const std::vector<unsigned char>& in, std::vector<unsigned char>& member) {
    // The member is left untouched, so callers must pass an empty vector. For gzip64 this leads to
    // text of length 0 and thus to a lone newline.
    if (in.empty())
        return true;
    GZipCompressor c(-1, 0);
    c.Compress(in.data(), static_cast<uint32_t>(in.size()));
    // A gzip member has at least a header and a trailer, so length 0 for non-empty input can only
    // mean failure.
    if (c.GetLength() == 0) {
        std::fprintf(stderr, "zidav: compression failed\n");
        return false;
    }
    member.assign(c.GetData(), c.GetData() + c.GetLength());
    return true;
}

// Tells what the decompressor refused, as far as its result says.
void ExplainRefusal(const GZipDecompressor& d) {
    // Meant for the same object right after its Decompress has failed. An error code of 0 leaves
    // several causes open, which is why the second message lists them all.
    if (d.GetError() != 0) {
        std::fprintf(stderr, "zidav: not a gzip member or zip entry (header refused)\n");
        return;
    }
    std::fprintf(
        stderr,
        "zidav: corrupt or truncated data, trailing bytes, or checksum or length mismatch\n");
}

bool Gunzip(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    GZipDecompressor d;
    if (!d.Decompress(in.data(), static_cast<uint32_t>(in.size()))) {
        ExplainRefusal(d);
        return false;
    }
    // Success with length 0 is a valid result, the member of an empty file, and leaves the output
    // empty.
    if (d.GetLength() != 0)
        out.assign(d.GetData(), d.GetData() + d.GetLength());
    return true;
}

// The result is collected in full and written only at the end, so refused input puts nothing on
// standard output. The last branch takes any other command as ungzip64 and relies on main having
// checked the name.
int Run(const std::string& cmd, const char* path) {
    std::vector<unsigned char> in;
    if (!ReadAll(path, in) || !Fits32(in))
        return 1;
    std::vector<unsigned char> out;
    if (cmd == "gzip") {
        if (!Gzip(in, out))
            return 1;
    } else if (cmd == "gunzip") {
        if (!Gunzip(in, out))
            return 1;
    } else if (cmd == "gzip64") {
        std::vector<unsigned char> member;
        if (!Gzip(in, member))
            return 1;
        const uint32_t n = static_cast<uint32_t>(member.size());
        // Four characters for each started group of three bytes: n = 5 gives 4 * (1 + 1) = 8. From
        // n = 3221225470 on, the product no longer fits in 32 bits, the case that the message
        // below names. The variable passes the capacity in and brings the text's length back.
        uint32_t textLen = 4 * (n / 3 + (n % 3 != 0));
        // The extra element keeps the buffer non-empty when n is 0. It is not part of the capacity
        // passed on.
        std::vector<char> text(static_cast<size_t>(textLen) + 1);
        if (Base64Encode(member.data(), n, text.data(), &textLen) != 0) {
            std::fprintf(stderr, "zidav: base64 text would not fit in 4 GiB\n");
            return 1;
        }
        out.assign(text.data(), text.data() + textLen);
        out.push_back('\n');
    } else {  // ungzip64
        // One byte stricter than Fits32, because len + 1 below would wrap to 0 for this size.
        if (in.size() == 0xFFFFFFFFu) {
            std::fprintf(stderr, "zidav: input over 4 GiB - 2 bytes\n");
            return 1;
        }
        const uint32_t len = static_cast<uint32_t>(in.size());
        // Base64 turns four characters into at most three bytes, so a buffer longer than the text
        // is ample: 8 characters give at most 6 bytes and get 9. The resize below then cuts it to
        // the decoded length.
        std::vector<unsigned char> bytes(static_cast<size_t>(len) + 1);
        uint32_t outLen = len + 1;
        if (Base64Decode(reinterpret_cast<const char*>(in.data()), len, bytes.data(), &outLen) !=
            0) {
            std::fprintf(stderr, "zidav: base64 refused: \"=\" after 0 or 1 symbols of a group\n");
            return 1;
        }
        bytes.resize(outLen);
        if (!Gunzip(bytes, out))
            return 1;
    }
    return WriteAll(out.data(), out.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Help is recognised only as the sole argument; after a command, "-h" is taken as a file
        // name.
        if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argc < 2 || argc > 3) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string cmd = argv[1];
        // Checked before any input is read, so a mistyped command ends with status 2 at once and
        // doesn't wait on standard input.
        if (cmd != "gzip64" && cmd != "ungzip64" && cmd != "gzip" && cmd != "gunzip") {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return Run(cmd, argc == 3 ? argv[2] : nullptr);
    } catch (const std::exception& e) {
        // Running out of memory while the vectors grow ends here, as a message and status 1.
        std::fprintf(stderr, "zidav: %s\n", e.what());
        return 1;
    }
}
